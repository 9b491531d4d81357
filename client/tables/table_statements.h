// The statements on one table as a whole: ALTER TABLE (27, through the dictionary
// link, so the client's dictionary copy is patched from the answer), REORG TABLE (28),
// BACKUP TABLE (29), CHECK TABLE (30), OPEN TABLE (31) and CLOSE TABLE (32), sent to
// the data server.
//
// Rules:
// 1. Each executor returns the connection of a foreign-brand database (the statement
//    then travels as text), else 0; a refusal raises its error and sends nothing.
// 2. ALTER TABLE needs the table's creator (an object of the system only for
//    "system"); BACKUP TABLE a DBA or the creator; REORG TABLE in an open database
//    too. The server repeats every check.
// 3. ALTER TABLE ADD: the new name must be free (-12350), the column must allow NULL
//    (-12323 for NOT NULL or a domain without NULL); RENAME: the old column must
//    exist, the new name must be free (-12350, the same name included).
// 4. OPEN TABLE without FOR sends nothing; READONLY needs SELECT (-551 with -12079),
//    UPDATE and IMPORT a modifying privilege (-551).
// 5. REORG TABLE without an alias names the table for the server to find (+144 = 1,
//    an empty owner "System"); without any connection -12152.
// 6. A refusal of ALTER TABLE by the dictionary names the column added or renamed to
//    for -601, the table for the codes naming an object (dictionary_requests.h).
#pragma once

#include <cstdint>

#include "client/ddl/checks/ddl_checks.h"

namespace qx {
struct DatabaseAlias;
struct DbmsConnection;
}  // namespace qx

namespace qx::client {

intptr_t t_alter_table_stat(const char* text);
intptr_t t_reorg_table_stat(const char* text);
intptr_t t_backup_table_stat(const char* text);
intptr_t t_check_table_stat(const char* text);
intptr_t t_open_table_stat(const char* text);
intptr_t t_close_table_stat(const char* text);

// What a table statement read: its record (null: nothing to send), the connection it
// goes to, or the foreign-brand connection to return.
struct TableRequest {
    uint8_t* record = nullptr;
    DbmsConnection* connection = nullptr;
    DatabaseAlias* alias = nullptr;  // the table's database, when resolved
    intptr_t foreign = 0;
    DdlObject table;  // ALTER TABLE's
};

// The statements read into their records, as the executors send them.
TableRequest alter_table_request();
TableRequest reorg_table_request();
TableRequest open_table_request();

// Skips the two keywords, resolves the table (kind 1, the privileges asked) and makes
// the 60-byte record with database id and ObjectWord; with creator_check the user must
// be a DBA or the table's creator.
TableRequest use_table(uint8_t code, uint32_t privilege, bool creator_check);

// The ALTER TABLE records of the actions, or null after the error.
uint8_t* append_column(DatabaseAlias* alias, uint32_t table);
uint8_t* drop_column(DatabaseAlias* alias, uint32_t table);
uint8_t* rename_column(DatabaseAlias* alias, uint32_t table);

// OPEN TABLE's modes: sharing 2 (PROTECTED, SHARED or none) or 3 (EXCLUSIVE); access
// 1 READONLY, 2 UPDATE or none, 3 IMPORT.
uint8_t shared_mode();
uint8_t access_mode();

}  // namespace qx::client
