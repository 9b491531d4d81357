// CREATE TABLE (25), DROP TABLE (26) and ALTER TABLE (27) on the data server: the
// rows of SysObjects, SysTables, SysColumns and SysColumnComps and the table's files.
//
// 1. Every check runs before the first write (the shared rules): a refused statement
//    leaves rows, files and the dictionary as they were.
// 2. A new table's files are created in the statement's transaction, so a rollback
//    removes them; a dropped table's files go at commit, and its blobs return to the
//    free store within the transaction.
// 3. DROP TABLE closes the table in the open-table cache before it changes anything;
//    a table another process holds is refused ((use count << 16) | -12033). A rolled
//    back drop leaves the table closed, and the cache opens it again when asked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "datadic/memory/dictionary_block.h"

namespace qx {
struct ServerProcess;
}

namespace qx::dd {

struct DictionaryStatement;

Result32 dd_create_table(uint8_t* body, size_t length, int kind);
Result32 dd_drop_table(uint8_t* body, size_t length, int kind);
Result32 dd_alter_table(uint8_t* body, size_t length, int kind);

// -12235 when a foreign key of another table references the table, else 0.
Result32 foreign_key(MemoryDictionary* dictionary, int32_t table_id);
// Every index, and every key, of the table record with their rows.
Result32 drop_index(const MemoryDictionary* dictionary, DicAddress table);
Result32 drop_key(const MemoryDictionary* dictionary, DicAddress table);
// The blobs every row of a table with blob columns refers to, deleted in the
// process's transaction.
Result32 drop_blobs(ServerProcess* process, int32_t database, int32_t table_id, DicAddress table);

}  // namespace qx::dd
