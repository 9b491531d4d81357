// What the files of the logical undo log share: the roots, the pages of entries in the
// page store, the done-mark layout and the row operations.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "common/memory/page_store.h"
#include "trans/logical/logical_log.h"
#include "trans/manager/transaction_manager.h"

namespace qx {

struct OpenTable;
struct ServerProcess;

// One entry: 12 bytes, little-endian, the same in pages and in log records.
struct LogicalEntry {
    int32_t database;     // +0
    uint32_t table_word;  // +4 table number in the high 20 bits
    int32_t row;          // +8 negative: deleted (index entries removed); positive: inserted
};
void store_entry(uint8_t* at, const LogicalEntry& entry);
LogicalEntry load_entry(const uint8_t* at);

// Done-mark (kind 0, kDoneMarkSize bytes, little-endian): the owner's identity, then
// the entries at positions p with low < p <= high are done.
inline constexpr int kMarkRestartId = 0;
inline constexpr int kMarkLogNumber = 4;
inline constexpr int kMarkFirst = 8;
inline constexpr int kMarkLow = 12;
inline constexpr int kMarkHigh = 16;
void store_done_mark(uint8_t* at, const LogIdentity& owner, int32_t low, int32_t high);

// Pages: 2048 bytes of the page store, +0 the next page's handle (0 none), +4 the number
// of records, then records of `stride` bytes.
inline constexpr int kPageNext = 0;
inline constexpr int kPageCount = 4;
inline constexpr int kPageRecords = 8;
inline int32_t page_capacity(int32_t stride) {
    return (kLogicalPageSize - kPageRecords) / stride;
}
// A new empty page linked to next; 0 with *code.
VirtualMemoryHandle new_page(VirtualMemoryHandle next, ResultCode* code);
// The page's link and count; 0 or the page store's error.
ResultCode page_header(VirtualMemoryHandle page, VirtualMemoryHandle* next, int32_t* count);
ResultCode set_page_link(VirtualMemoryHandle page, VirtualMemoryHandle next);
ResultCode set_page_count(VirtualMemoryHandle page, int32_t count);
ResultCode read_record(VirtualMemoryHandle page, int32_t index, int32_t stride, uint8_t* out);
ResultCode write_record(VirtualMemoryHandle page, int32_t index, int32_t stride, const uint8_t* in);
// The page store's last error as a code (kServerNoMemory when it has none).
ResultCode page_store_error();

// One root per owner (logical_log.h for its states).
struct LogicalRoot {
    TransactionHandle owner;  // kNoTransaction: free
    LogIdentity identity;     // the owner's log and first record; restart id 0 until known
    int32_t open_database;
    uint32_t open_table_word;
    OpenTable* open_table;
    VirtualMemoryHandle head;  // the newest page; each links to the next older one
    bool has_point;            // a rollback point of the current sub-transaction
    VirtualMemoryHandle point_page;
    int32_t point_count;
    int32_t point_position;   // the newest entry's position then (0 none)
    int32_t mode;             // 0 undo, else finish
    int32_t newest_position;  // log position of the newest entry's record
    // The walk in progress (invariant 2).
    bool walking;
    VirtualMemoryHandle cursor_page;
    int32_t cursor_count;
    int32_t low;
    int32_t high;
    int hold;  // the owner's log hold (log_holds.h), kNoHold none
};

extern LogicalRoot* logical_roots;  // [kLogicalRoots], null before LogicalLogInit

LogicalRoot* root_of_owner(TransactionHandle owner);
LogicalRoot* root_of_process(ServerProcess* process);
int root_index(const LogicalRoot* root);
// Frees the root's pages and makes it free.
void free_root(LogicalRoot* root);

// The undo transaction of the process, begun for the root's walk when there is none.
ResultCode begin_undo(ServerProcess* process, LogicalRoot* root, TransactionHandle* undo);

// Lock requests of the undo on behalf of the process: 0 granted or covered,
// kWaitAndRetry queued (the process is woken through the transaction's signal), else
// the failure.
ResultCode undo_lock_set(TransactionHandle t, uint32_t set, int mode);
ResultCode undo_lock_object(TransactionHandle t, uint32_t set, uint32_t object, int mode);
// (row - 1) x granule + 512, or -1 when it does not fit 32 bits (invariant 6).
int64_t row_object(int32_t row, int32_t granule);

// The table of the entry open in the root: reuses the open one, else closes it and
// opens the entry's table through the table cache. kObjectInUse with a table counts.
ResultCode use_table(int32_t* open_database, uint32_t* open_table_word, OpenTable** open_table,
                     int32_t database, uint32_t table_word);
void close_open_table(int32_t* open_database, uint32_t* open_table_word, OpenTable** open_table);

// Row operations of the undo and of recovery, through the current process's
// transaction t (waits only where the transaction allows).
ResultCode undo_delete_row(TransactionHandle t, OpenTable* table, int32_t row, bool recovery);
ResultCode undo_insert_index(TransactionHandle t, OpenTable* table, int32_t row, bool recovery);
ResultCode finish_free_row(TransactionHandle t, OpenTable* table, int32_t row);

}  // namespace qx
