// The open-table cache: every table the data server touches is opened through it, so
// that a table used by many statements has its files opened once. Opening a cached
// table counts a use and sets the caller's locks; releasing it counts a use less and
// leaves the files open. Idle tables are closed when many are idle or memory runs
// short.
//
// States of a slot:
//
//   free --open--> in use (count > 0) --last release--> idle (count 0) --evict/forget--> free
//                        ^                                   |
//                        +--------------open-----------------+
//
// Invariants:
// 1. At most one slot in use per (database, table number); in_use counts the slots
//    whose in-use bits are set, idle those of them with use count 0.
// 2. A slot being opened carries use count 1, so an eviction triggered while its files
//    open never chooses it; a failed open frees it and leaves every count as it was.
// 3. Slots are found by index: no slot address is kept across a call that may grow
//    the array (an open may).
// 4. Eviction without force closes at most one table, and only when more than 128
//    tables are idle and more than 64 slots are in use.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "isam/table/isam_table.h"
#include "trans/files/file_descriptor.h"

namespace qx::dd {

inline constexpr uint32_t kCacheGrowth = 32;
inline constexpr uint32_t kIdleLimit = 128;
inline constexpr uint32_t kInUseLimit = 64;

struct TableCacheSlot {
    uint32_t database;
    uint32_t word;       // in-use flag 1 in the low 12 bits, the table number above
    uint16_t use_count;
    uint16_t altered;
    uint32_t released;   // wall-clock seconds of the last release
    IsamTable* table;
};

struct IsamTableCache {
    uint32_t capacity = 0;  // slots allocated
    uint32_t in_use = 0;    // tables open
    uint32_t idle = 0;      // tables open with use count 0
    TableCacheSlot* slots = nullptr;
    bool purge_registered = false;
};

extern IsamTableCache isam_cache;

// Opens the table (or counts a use of the cached one) and sets the lock mode on both
// files. 0; -12033 when the table is marked altered (the use is counted all the same);
// else the error, with no use held.
Result32 open_table(IsamTable** table, int32_t database, int32_t table_number, int lock_mode);
// The same with the descriptor of a table not yet cached given (null: as open_table
// describes it).
Result32 open_described_table(IsamTable** table, int32_t database, int32_t table_number, int lock_mode,
                              const FileDescriptorBlock* fdb);
// Releases one use; the uses left (0 when not cached).
int close_table(int32_t database, int32_t table_number);
// Closes an idle table; its use count (0 when closed or not cached).
int forget_table(int32_t database, int32_t table_number);
// Closes every idle table of the database; the number closed.
int forget_database_tables(int32_t database);
// The cached table, open or idle; null when not cached.
IsamTable* cached_table(int32_t database, int32_t table_number);
void set_table_altered(int32_t database, int32_t table_number, int flag);
uint32_t open_table_count();
// With force every idle table is closed, without at most one (invariant 4); 1 when a
// table was closed.
int service_isam_cache(int force);
// Enters the cache's purge of idle tables into the server memory manager's point
// (open_table_cache): the data server's open does, and the first table opened does
// when no server opened the cache. exit_isam_cache takes it back.
void start_isam_cache();
// Closes every cached table whatever its use count and frees the cache.
void exit_isam_cache();

// The caller's lock mode on the data file, then the index file; nothing for mode 0.
Result32 lock_isam_files(IsamTable* table, int lock_mode);
// The file name of a user table from its database's SysTables row; -12237 when the
// table has no row.
Result32 find_table_names(int32_t database, int32_t table_number, FileDescriptorBlock* fdb);

}  // namespace qx::dd
