// Database aliases of a DAL session: made by OPEN DATABASE, dropped by CLOSE DATABASE
// (or the answers), made the default by USE DATABASE. The record and its name lookup
// are the runtime's (dal/names/database_alias.h); the operations that call the request
// layer are here.
//
// Rules:
// 1. Client ids come from one counter per program run: from 1, skipping 0, so that an
//    answer finds its alias again even across sessions.
// 2. Dropping the default makes the newest remaining alias the default; dropping the
//    interpreter's query alias puts the default in its place.
// 3. A connection's abort-time cap is the smallest non-zero abort time of its aliases
//    (0: no cap).
// 4. The conversion table of an alias is determined once (resolved flag); names equal
//    without regard to case need none.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "dal/names/database_alias.h"

namespace qx::client {

// 0xF060D0F8: an answer or blob whose alias is gone (-12040 "Unknown database" with
// the secondary -4000).
inline constexpr Result32 kUnknownAliasResult = make_result(kUnknownDatabase, -4000);

// A new alias at the front of the running session's list with the next client id; a
// name in use raises -12035 with the alias as item, except "default_db" (null, no
// error). Null also after -10112.
DatabaseAlias* add_database_alias(const char* alias, const char* database, DbmsConnection* connection);
// Unlinks and frees the alias (rule 2); the connection's cap is recomputed.
void drop_database_alias(DalProcess* process, DatabaseAlias* alias);
void drop_all_database_aliases(DalProcess* process, DbmsConnection* connection);
// The alias of the process with that client id (0 finds nothing), or null. The blob
// transfer finds an answer's database through it.
DatabaseAlias* find_database_by_client_id(const DalProcess* process, uint32_t client_id);
DatabaseAlias* find_database_alias_by_id(const DalProcess* process, const DbmsConnection* connection,
                                         uint32_t server_database_id);
// The session's default; the connection sends the server id with its next request.
void set_default_database(DatabaseAlias* alias);
// Rule 3.
void update_conn_abortime(DbmsConnection* connection);
// The character set of the alias (at the OPEN DATABASE answer).
void set_database_charset(DatabaseAlias* alias);
const char* get_database_charset(uint32_t client_id);
// Rule 4: 1 with *table (counted by the alias; null when none is needed), 0 after a
// failure of the Unicode layer was raised (class 1, its item).
int use_database_conv_table(DatabaseAlias* alias, ConversionTable** table);
int get_database_conv_table(uint32_t client_id, ConversionTable** table);
// Every table of the running session goes; their resolved flags are cleared.
void release_conversion_tables();
// The character-set name a database description reports (empty when none).
void ret_charset(const uint8_t* description, char* out, size_t size);
// The next client id (rule 1).
uint32_t next_client_id();

}  // namespace qx::client
