// Token-list statements: the current instruction's token list sent to a data server
// as a StatementRecord of code 0 and sub-code 1, with its DAL-bound tokens replaced.
//
// Rules:
// 1. Values reach the server only as typed literal tokens and names only as name
//    tokens split from values (object_names.h): no value becomes statement text.
// 2. Object names (5) are resolved as variables only under the process's
//    names-from-variables option; a name-or-variable (7) is replaced by the value of a
//    data variable of that name unless the variable holds an object name, whose parts
//    are sent; a name from a value (6) is split into its parts.
// 3. A value of a type without token kind (objects, arrays, UNICODE and the like) is
//    -10905, one longer than a token holds -12126; a blob becomes a server blob of the
//    query database first (a shared literal is copied); a missing value (an error let
//    pass) is sent as a NULL VARCHAR, so no token is ever dropped. Nothing is sent
//    after an error.
// 4. The embedded values are read in place: the statement's values stay on the stack
//    for the op's common end.
#pragma once

#include <cstdint>

#include "dal/tokens/token_list.h"

namespace qx {

struct DbmsConnection;

inline constexpr uint8_t kSendMarkerStatement = 0;
inline constexpr uint8_t kSendMarkerOpenDatabase = 4;
inline constexpr uint8_t kSendMarkerCloseDatabase = 5;
inline constexpr uint8_t kSendMarkerExecute = 91;

}  // namespace qx

namespace qx::vm {

// Builds the record and hands it to send_to_dataserver; its result, or 0 after an
// error (without a connection -12152).
int send_stat(DbmsConnection* connection, uint8_t marker, uint8_t cursor_kind);
// The non-empty parts as name tokens: database "!" owner "." table "." name. 1, or 0
// without memory.
int add_names(TokenList* list, const char* database, const char* owner, const char* table,
              const char* name);
// Prepares the cursor the current instruction names (offset 0xFFFF: $cursor) into
// current.cursor and current.cursor_object. 1, or 0 after the error was raised.
int prepare_current_cursor();

}  // namespace qx::vm
