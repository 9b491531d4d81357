// OPEN, CLOSE and DESCRIBE DATABASES on the data server, and logging a user out.
//
// 1. An OPEN is counted (the user's row: one access more, last access now) in the
//    process's transaction; a later failure of the same OPEN rolls the count back with
//    it, frees the copy, the block and its statistics area and installs nothing.
// 2. A log-out lowers the count of the row the access counted: found by login name,
//    case ignored, whole (a level-1 session without a row: row 1); never below 0.
// 3. DESCRIBE DATABASES checks its body (row size, column numbers and offsets) before
//    writing anything and changes no access count.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "common/base/session_block.h"

namespace qx {
struct DictionaryConnection;
}

namespace qx::dd {

struct OpenDatabaseEntry;

// The first half of OPEN DATABASE: the request's answer (type 6) composed for the
// session's user by dd_user_open_answer (header, and the privilege list unless it
// has the DBA byte).
Result32 ds_open_database();
// OPEN DATABASE: ds_open_database, then the answer installed on the request's
// dictionary connection; the answer stays for sending.
Result32 ds_open_db();
// Test switch: while on, the server-heap copy of an OPEN answer fails as without
// memory (-12596).
void set_open_copy_failure(bool on);
// CLOSE DATABASE (body: i32 database id), as the dispatch's operation.
Result32 ds_close_db(uint8_t* body, size_t length, int kind);
// Lowers the access count of the session's row in the database.
Result32 user_log_out(int32_t database, const ConnectionSessionBlock* session);
// A dropped connection: every database open on it logged out and closed.
ResultCode ds_close_all_dbs(DictionaryConnection* connection, const ConnectionSessionBlock* session);
// DESCRIBE DATABASES: the request's answer, a page of type 4 or an error answer.
Result32 ds_describe_databases();

}  // namespace qx::dd
