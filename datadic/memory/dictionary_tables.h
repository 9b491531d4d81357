// The tables of a MemoryDictionary in the open-table cache: opening and releasing a
// table through the dictionary, its files' descriptor, closing a database's idle
// tables, and the dictionary's answers to the lookups of user objects (table_names and
// find_object of datadic/ call them).
//
// 1. A table's statistics entry keeps the open table (a slot reference at
//    kStatTableHandle) while at least one use of the table is held; the release of
//    the last use and the closing of the table clear it, and an open replaces a handle
//    left by a table closed elsewhere.
// 2. The descriptor of a table is the file name of its statistics entry, the database
//    and "owner.name"; a table without an entry (a received copy) has none.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "datadic/memory/dictionary_block.h"
#include "isam/table/isam_table.h"
#include "trans/files/file_descriptor.h"

namespace qx::dd {

// The descriptor of the dictionary's table. 0, or -12237 when the dictionary has no
// such table or no file name for it.
Result32 set_dd_table(const MemoryDictionary* dictionary, int32_t table_number,
                      FileDescriptorBlock* fdb);

// Opens a table of the dictionary through the cache (one use held) with the lock
// mode; a table marked altered is opened all the same. With `row` a zeroed buffer of
// the record length is allocated (-12592, and the use released, when that fails).
// 0; -12237 for no table of the dictionary; else the cache's error, nothing held.
Result32 open_dd_table(IsamTable** table, uint8_t** row, MemoryDictionary* dictionary,
                       int32_t table_number, int lock_mode);
// Frees the buffer (may be null) and releases one use; the uses left.
int close_dd_table(uint8_t* row, MemoryDictionary* dictionary, int32_t table_number);

// Closes every idle table of the dictionary's database in the cache and clears the
// statistics entries of the tables closed.
void close_all_dic_tables(MemoryDictionary* dictionary);
// The same for a database, through its open dictionary when it has one. 0.
Result32 close_all_dd_tables(int32_t database);

// The descriptor of a user table of the database's dictionary: 0; (table << 16) |
// -12237 when the database has no dictionary; -12237 when it holds no such table.
Result32 user_table_names(int32_t database, int32_t table, FileDescriptorBlock* fdb);
// The ObjectWord of (owner, name) in the database's dictionary: 0, or -12034 when
// there is no dictionary or no such object.
Result32 find_user_object(int32_t database, const char* owner, const char* name, uint32_t* object);

}  // namespace qx::dd
