// The row producers of the server's processes, the transactions, the sets and their
// locks, the statistics and the query plans.
#include <cstring>
#include <initializer_list>

#include "common/base/codes.h"
#include "common/memory/page_store.h"
#include "common/memory/server_memory.h"
#include "common/process/ticks_and_wait.h"
#include "common/time/clock.h"
#include "common/time/timestamp.h"
#include "datadic/access/accessor.h"
#include "datadic/cache/table_cache.h"
#include "datadic/connections/connection_records.h"
#include "server/core/server_global.h"
#include "server/core/server_life.h"
#include "server/devices/server_locations.h"
#include "server/plans/query_plans.h"
#include "server/plans/statement_names.h"
#include "server/processes/process_steps.h"
#include "server/processes/process_table.h"
#include "server/programs/command_program.h"
#include "server/virtual/virtual_tables.h"
#include "trans/cache/page_cache.h"
#include "trans/devices/device_manager.h"
#include "trans/locks/lock_manager.h"
#include "trans/locks/lock_modes.h"
#include "trans/log/log_slots.h"
#include "trans/manager/activity_stamps.h"
#include "trans/manager/transaction_manager.h"
#include "trans/sets/data_set.h"
#include "trans/settings/trans_settings.h"

namespace qx {
namespace {

// Column keys.
enum Column : int {
    // One key can mean different things in different tables: kLockModeText carries the file type
    // in SysFilesRow and a lock mode in SysFileLocksRow, and kDone and kTotal are progress for a
    // process but time limits for a transaction.
    kId = 1, kName = 2, kFileDescription = 10, kLogNumber = 11, kPlanText = 12, kDatabaseId = 13,
    kPlanRelation = 14, kStarted = 15, kGroup = 18, kDevice = 23, kMedium = 24, kLockModeText = 28,
    kStateText = 48, kPlanColumns = 54, kConnection = 59, kErrorCode = 60, kTicks = 61,
    kStatementName = 62, kHeir = 63, kOwner = 64, kDone = 65, kTotal = 66, kIdle = 67,
    kWaited = 68, kAwaitedSet = 69, kAwaitedObject = 70, kAwaitedMode = 71, kPurpose = 72,
    kLogging = 73, kSetLock = 74, kHolderNumber = 75, kExclusiveHolder = 76, kCaching = 77,
    kCached = 78, kProcessWaiting = 80, kPlanKind = 87, kPlanRows = 88, kPlanRowLength = 89,
    kDirty = 121,
};

constexpr int kManagerRunning = 1;
// Reported as figure 90, so that a reader of the statistics can turn the tick counts into seconds.
constexpr uint32_t kTicksPerSecond = 1000;

VirtualScanState* state_of(VirtualTableScan* scan) {
    return static_cast<VirtualScanState*>(scan->state);
}

dd::SystemTableAccessor* row_of(VirtualTableScan* scan) {
    return state_of(scan)->accessor;
}

// A mark of 1 is what makes the column null.
void set_null(dd::SystemTableAccessor* a, int key) {
    dd::set_mark_col(a, key, 1);
}

// Takes 64 bits so that callers can pass unsigned counters and sums unchanged; clamp_figure brings
// the value into the range of an integer column.
void set_figure(dd::SystemTableAccessor* a, int key, int64_t value) {
    dd::set_int_col(a, key, clamp_figure(value));
}

void set_ticks_time(dd::SystemTableAccessor* a, int key, uint32_t ticks) {
    dd::set_datetime_col(a, key, ticks_to_datetime(ticks));
}

// The ServerProcess serial a transaction's signal names: a process waiting for it, or
// the process of the command program that holds it; 0 none.
uint32_t owning_serial(const TransactionSlot& slot) {
    // The signal's data pointer carries a number rather than an address, hence the cast through
    // uintptr_t down to 32 bits.
    const auto data = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(slot.signal.data));
    const ServerProcess* process = nullptr;
    // The signal function tells how to read the number: as a process cursor or as a program id.
    // With any other function the number has no known meaning and the serial stays 0.
    if (slot.signal.fn == server_process_signal) {
        process = server_cursor_to_process(data);
    } else if (slot.signal.fn == transaction_manager_done) {
        process = program_to_process(static_cast<int32_t>(data));
    }
    return process != nullptr ? process->serial : 0;
}

bool slot_used(const TransactionSlot& slot) {
    return slot.in_use != 0;
}

// Both parts are needed: callers go on to read through tran or to scan the locks once this is
// true.
bool manager_running() {
    return rm_state == kManagerRunning && tran != nullptr;
}

}  // namespace

// Takes and returns a slot index, not a serial. Freed slots leave gaps in the table, which are
// passed over, and a negative from starts at 0.
int32_t next_sp(int32_t from) {
    for (int32_t i = from < 0 ? 0 : from; i < server_global.process_capacity; ++i) {
        if (server_global.process_table != nullptr && server_global.process_table[i] != nullptr) return i;
    }
    return -1;
}

// Without a running manager the answer is -1, so SysTransactionsRow ends before it touches tran.
int32_t next_trn(int32_t from) {
    if (!manager_running()) return -1;
    for (int32_t i = from < 0 ? 0 : from; i < static_cast<int32_t>(tran->slot_count); ++i) {
        if (slot_used(tran->slots[i])) return i;
    }
    return -1;
}

ResultCode SysProcessesRow(VirtualTableScan* scan) {
    VirtualScanState* state = state_of(scan);
    const int32_t slot = next_sp(state->position);
    if (slot < 0) return kEndOfData;
    // Saved as an index, so the scan tolerates changes between rows: a process that ends is
    // skipped, while one that starts in a slot already passed is not listed. After slot 4 the
    // search goes on at 5.
    state->position = slot + 1;
    const ServerProcess* p = server_global.process_table[slot];
    dd::SystemTableAccessor* a = row_of(scan);
    dd::set_int_col(a, kId, static_cast<int32_t>(p->serial));
    dd::set_int_col(a, kConnection, static_cast<int32_t>(p->connection));
    set_ticks_time(a, kStarted, static_cast<uint32_t>(p->start_ticks));
    dd::set_str_col(a, kStateText, ProcessState(p->state, p->run_status, p->load_status));
    dd::set_int_col(a, kErrorCode, result_primary(static_cast<Result32>(p->error)));
    // A process in the empty state has no statement whose code could be read, so the name is
    // passed as null.
    dd::set_str_col(a, kStatementName,
                    p->state != kStateEmpty ? server_statement_name(process_statement_code(p)) : nullptr);
    dd::set_int_col(a, kTicks, p->ticks_used);
    dd::set_null_int_col(a, kHeir, static_cast<int32_t>(p->statistics_heir));
    uint32_t done = 0;
    uint32_t total = 0;
    process_progress(p, &done, &total);
    // A total of 0 means that no progress is known; both columns are then null rather than showing
    // 0 of 0.
    if (total != 0) {
        set_figure(a, kDone, done);
        set_figure(a, kTotal, total);
    } else {
        set_null(a, kDone);
        set_null(a, kTotal);
    }
    set_null(a, kProcessWaiting);
    return 0;
}

ResultCode SysTransactionsRow(VirtualTableScan* scan) {
    VirtualScanState* state = state_of(scan);
    const int32_t index = next_trn(state->position);
    if (index < 0) return kEndOfData;
    state->position = index + 1;
    const TransactionSlot& t = tran->slots[index];
    dd::SystemTableAccessor* a = row_of(scan);
    // One reading serves the whole row, so idle and waited times are measured against the same
    // moment.
    const uint32_t now = get_ticks();
    // Must run before activity_tick is read for the idle time below.
    tm_stamp_activity(now);
    // Membership in a lock queue is the sign of waiting; it decides the state text and whether the
    // four columns on the awaited lock are filled.
    const bool waiting = t.queue_next != kNotQueued;
    dd::set_int_col(a, kId, static_cast<int32_t>(t.number));
    dd::set_null_int_col(a, kOwner, static_cast<int32_t>(owning_serial(t)));
    set_ticks_time(a, kStarted, t.start_tick);
    dd::set_str_col(a, kStateText, TransactionState(waiting, t.pending_abort != 0, t.number != 0));
    set_null(a, kErrorCode);
    // The bound is tested first, as log_slot is used as an index into log_file and a transaction
    // may hold no valid slot.
    if (t.log_slot < kLogSlots && slot_in_use(t.log_slot)) {
        dd::set_int_col(a, kLogNumber, log_file[t.log_slot].restart_id);
    } else {
        set_null(a, kLogNumber);
    }
    // An unlimited wait is shown as null here, but an unlimited abort time below as -1. Limits of
    // 5000 and unlimited thus appear as 5000 and -1.
    if (t.wait_time == kUnlimited) {
        set_null(a, kDone);
    } else {
        set_figure(a, kDone, t.wait_time);
    }
    set_figure(a, kTotal, t.abort_time == kUnlimited ? -1 : static_cast<int64_t>(t.abort_time));
    set_figure(a, kIdle, elapsed_ticks(now, t.activity_tick));
    if (waiting) {
        set_figure(a, kWaited, elapsed_ticks(now, t.lock_wait_start));
        set_figure(a, kAwaitedSet, t.requested_set);
        set_figure(a, kAwaitedObject, t.requested_object);
        // A request is for a whole set or for one object in it. A non-zero set mode marks the
        // first kind; otherwise the object mode is the one being waited for.
        dd::set_str_col(a, kAwaitedMode, t.requested_set_mode != 0 ? SetLockType(t.requested_set_mode)
                                                                   : ObjLockType(t.requested_object_mode));
    } else {
        // The columns are set to null explicitly, so a transaction that waits for nothing shows no
        // values in them.
        for (const int key : {kWaited, kAwaitedSet, kAwaitedObject, kAwaitedMode}) set_null(a, key);
    }
    return 0;
}

ResultCode SysFilesRow(VirtualTableScan* scan) {
    VirtualScanState* state = state_of(scan);
    // words[0] holds the id of the last set listed and next_set continues from it, so no pointer
    // to a set is kept between calls.
    const DataSet* d = next_set(state->words[0]);
    if (d == nullptr) return kEndOfData;
    state->words[0] = d->set_id;
    const FileDescriptorBlock& f = d->fdb;
    dd::SystemTableAccessor* a = row_of(scan);
    // One byte longer than the field and zeroed, so a name that fills the field is still
    // terminated.
    char name[kFdbNameSize + 1] = {};
    std::memcpy(name, f.name, kFdbNameSize);
    dd::set_int_col(a, kId, static_cast<int32_t>(d->set_id));
    dd::set_str_col(a, kName, name);
    dd::set_int_col(a, kDevice, f.device);
    dd::set_int_col(a, kMedium, f.medium);
    dd::set_str_col(a, kLockModeText, file_type_text(f.type));
    dd::set_str_col(a, kPurpose, purpose_text(f.purpose));
    // The database id is shown only for data, index and blob files in current storage. A log file,
    // or a data file with another purpose, gets null.
    const bool stored = f.type == kFileData || f.type == kFileIndex || f.type == kFileBlob;
    if (f.purpose == kCurrentStorage && stored) {
        dd::set_int_col(a, kDatabaseId, f.database);
    } else {
        set_null(a, kDatabaseId);
    }
    set_null(a, kGroup);
    set_null(a, kFileDescription);
    // For a log file the descriptor's group field is its log number.
    if (f.type == kFileLog) {
        dd::set_int_col(a, kLogNumber, f.group);
    } else {
        set_null(a, kLogNumber);
    }
    // 1 needs both: the set is logged and its logging is not suspended at the moment.
    dd::set_int_col(a, kLogging, d->logged != 0 && d->logging_suspended == 0 ? 1 : 0);
    dd::set_str_col(a, kSetLock, SetLockType(d->lock.mode));
    // Only under these two modes is a single holder shown. Under other modes the column is null.
    const bool exclusive = d->lock.mode == kSetSIX || d->lock.mode == kSetX;
    // The owner is an index into the transaction slots, checked against their count before use;
    // the column shows the transaction's number instead of that index.
    if (exclusive && tran != nullptr && d->lock.owner < tran->slot_count) {
        dd::set_int_col(a, kExclusiveHolder, static_cast<int32_t>(tran->slots[d->lock.owner].number));
    } else {
        set_null(a, kExclusiveHolder);
    }
    const bool sequential = d->cache_method == kCacheSequential;
    dd::set_str_col(a, kCaching, virtual_text(VirtualText::kCaching, sequential ? 1 : 0));
    uint32_t cached = 0;
    uint32_t dirty = 0;
    // Sequential sets are not counted, so both figures stay 0 for them.
    if (!sequential) CountRecordsCached(d, &cached, &dirty);
    set_figure(a, kCached, cached);
    set_figure(a, kDirty, dirty);
    return 0;
}

// The lock manager's cursor is taken apart into the scan's words after each call and put together
// again at the next, so a scan can stop between any two locks.
ResultCode SysFileLocksRow(VirtualTableScan* scan) {
    if (!manager_running()) return kEndOfData;
    VirtualScanState* state = state_of(scan);
    // words 0 to 3: the cursor; word 4: begun.
    SetLockCursor cursor{};
    // A separate word marks the first call, so the cursor is set up by begin_set_lock_scan once
    // and the zeros of a fresh state are never taken for a saved position.
    if (state->words[4] == 0) {
        begin_set_lock_scan(&cursor);
        state->words[4] = 1;
    } else {
        cursor.index = static_cast<int32_t>(state->words[0]);
        cursor.set_id = state->words[1];
        cursor.step = static_cast<uint8_t>(state->words[2]);
        cursor.position = static_cast<uint16_t>(state->words[3]);
    }
    uint32_t set_id = 0;
    uint32_t number = 0;
    uint8_t mode = 0;
    // The cursor is saved before the result is looked at, so the end position is kept as well.
    const int found = next_set_lock(&cursor, &set_id, &number, &mode);
    state->words[0] = static_cast<uint32_t>(cursor.index);
    state->words[1] = cursor.set_id;
    state->words[2] = cursor.step;
    state->words[3] = cursor.position;
    if (found == 0) return kEndOfData;
    dd::SystemTableAccessor* a = row_of(scan);
    dd::set_int_col(a, kAwaitedSet, static_cast<int32_t>(set_id));
    dd::set_int_col(a, kHolderNumber, static_cast<int32_t>(number));
    dd::set_str_col(a, kLockModeText, SetLockType(mode));
    return 0;
}

// Reports the end on the first call: this table has no rows.
ResultCode SysRecordLocksRow(VirtualTableScan*) {
    return kEndOfData;
}

ResultCode SysStatisticsRow(VirtualTableScan* scan) {
    VirtualScanState* state = state_of(scan);
    // The table has one row; position serves as a flag that it has been given.
    if (state->position != 0) return kEndOfData;
    state->position = 1;
    dd::SystemTableAccessor* a = row_of(scan);
    DateTime now;
    timestamp(&now);
    dd::set_datetime_col(a, 85, now);
    const ServerGlobal& g = server_global;
    // Figure 109 is built from this: the first block has its own size and the others the growth
    // size. With 4 blocks at most, growth of 100 and a first block of 50, it is 3 * 100 + 50 =
    // 350.
    const SqlMemoryFigures heap = sqlmem_figures();
    const VirtualMemoryStatistics vm = VM_Statistics();
    // Guards figure 107, the one value here read through tran; it is 0 while the manager is not
    // running.
    const bool running = manager_running();
    // Pairs of column key and value. Sums and products are widened to 64 bits before the
    // arithmetic, so they cannot wrap at 32 bits; set_figure clamps them afterwards.
    const int64_t figures[][2] = {
        {90, kTicksPerSecond},
        {91, static_cast<int64_t>(g.busy_ticks)},
        {92, g.connection_count},
        {93, static_cast<int64_t>(g.statement_bytes)},
        {94, static_cast<int64_t>(g.answer_bytes)},
        {95, dev_stat.bytes_read},
        {96, dev_stat.bytes_written},
        {97, dev_stat.opens},
        {98, dev_stat.files_open},
        {99, dd::open_table_count()},
        {100, dd::dd_connections().open_count},
        {101, static_cast<int64_t>(g.statements_prepared)},
        {102, static_cast<int64_t>(g.list_a.count) + g.list_b.count},
        {103, g.process_serial},
        {104, g.processes_in_use},
        {105, g.run_length},
        {106, tm_next_number()},
        {107, running ? tran->in_use : 0},
        {108, trn_queue_cnt},
        {109, (static_cast<int64_t>(heap.max_blocks) - 1) * heap.grow_block_size + init_block_size()},
        {110, sql_size_map.bytes_in_use},
        {111, vm.limit},
        {112, vm.resident},
        {113, vm.swap_size},
        {114, vm.pages_read},
        {115, vm.pages_written},
        {116, vm.dereferenced},
        {117, trans_settings.cache_size},
        {118, static_cast<int64_t>(cache_allocated) + cache_dir_mem_use},
        {119, cache_hit},
        {120, cache_miss},
    };
    for (const auto& f : figures) set_figure(a, static_cast<int>(f[0]), f[1]);
    // These columns have no figure, so they are set to null instead of 0.
    for (const int key : {86, 122, 123, 124, 125, 126, 127}) set_null(a, key);
    return 0;
}

ResultCode SysQueryPlansRewind(VirtualTableScan* scan) {
    VirtualScanState* state = state_of(scan);
    const ServerProcess* p = server_global.current_process;
    // The serial is kept instead of the pointer, since the process may end between two rows. 0
    // stands for no process and makes the scan end at once.
    state->words[0] = p != nullptr ? p->serial : 0;
    state->words[1] = p != nullptr ? p->connection : 0;
    return 0;
}

ResultCode SysQueryPlansRow(VirtualTableScan* scan) {
    VirtualScanState* state = state_of(scan);
    // Looked up for every row; when the process no longer exists, the scan simply ends.
    const ServerProcess* p = state->words[0] != 0 ? process_by_serial(state->words[0]) : nullptr;
    if (p == nullptr) return kEndOfData;
    const PlanRow* row = p->query_plan;
    // The plan is a linked list, walked from its head for each row: position 2 follows two links
    // and reaches the third row. No pointer into the list is kept, so a plan that has become
    // shorter ends the scan.
    for (int32_t i = 0; i < state->position && row != nullptr; ++i) row = row->next;
    if (row == nullptr) return kEndOfData;
    ++state->position;
    dd::SystemTableAccessor* a = row_of(scan);
    // Both texts are fixed-width fields, copied into zeroed buffers one byte longer so that they
    // are terminated.
    char relation[sizeof row->relation_id + 1] = {};
    std::memcpy(relation, row->relation_id, sizeof row->relation_id);
    char text[kPlanDescriptionSize + 1] = {};
    std::memcpy(text, row->description, kPlanDescriptionSize);
    // The connection comes from the rewind, not from the process found now.
    dd::set_int_col(a, kConnection, static_cast<int32_t>(state->words[1]));
    dd::set_str_col(a, kPlanRelation, relation);
    dd::set_int_col(a, kPlanKind, row->relation_kind);
    dd::set_str_col(a, kPlanText, text);
    dd::set_int_col(a, kPlanRows, row->rows);
    dd::set_int_col(a, kPlanRowLength, row->row_length);
    dd::set_int_col(a, kPlanColumns, row->columns);
    return 0;
}

}  // namespace qx
