// The roots of the logical undo log and appending entries (invariants in logical_log.h).
#include <cstring>

#include "common/base/crash_point.h"
#include "common/base/result_code.h"
#include "common/memory/server_memory.h"
#include "trans/hooks/server_services.h"
#include "trans/locks/lock_manager.h"
#include "trans/log/log_holds.h"
#include "trans/log/log_slots.h"
#include "trans/log/log_writer.h"
#include "trans/logical/logical_internal.h"
#include "trans/logical/logical_log.h"
#include "trans/logical/row_undo_services.h"
#include "trans/ops/recoverable_sets.h"

namespace qx {

// Keeps a fixed array of roots, each owned by at most one transaction, and appends that
// transaction's row changes to the chain of pages hanging from its root. LogicalLogAdd finds or
// claims the root, stores the entry in the head page, then sends the same bytes to the log with
// rm_log, so both hold the same entries. LogicalLogInit must run first; before it, lookups find
// nothing and adding is refused. The lock and table helpers serve the code that later performs the
// entries, which keeps one table open in the root from entry to entry until free_root or a change
// of table closes it.
LogicalRoot* logical_roots = nullptr;

namespace {

// Zeroing is not enough: the owner and the hold have their own "none" values, and the searches for
// a free root compare the owner with kNoTransaction.
LogicalRoot free_state() {
    LogicalRoot r{};
    r.owner = kNoTransaction;
    r.hold = kNoHold;
    return r;
}

// Roots taken by an owner whose own root (its slot's) was not free: without them an
// owner's root is its own or none.
int displaced_roots = 0;

// Needs a root whose owner is already set. Were kLogicalRoots 64, an owner in slot 70 would have
// root 6 as its own, and holding any other root would count as displaced.
bool displaced(const LogicalRoot* root) {
    return root - logical_roots != handle_slot(root->owner) % kLogicalRoots;
}

// A root given back free.
void clear_root(LogicalRoot* root) {
    // The count is corrected before the root is overwritten, because displaced still reads the old
    // owner.
    if (root->owner != kNoTransaction && displaced(root)) --displaced_roots;
    *root = free_state();
}

// The slot's own root when free, else any free root.
LogicalRoot* new_root(TransactionHandle owner) {
    LogicalRoot* own = &logical_roots[handle_slot(owner) % kLogicalRoots];
    if (own->owner == kNoTransaction) return own;
    for (int i = 0; i < kLogicalRoots; ++i) {
        if (logical_roots[i].owner == kNoTransaction) return &logical_roots[i];
    }
    // With every root taken, LogicalLogAdd answers kServerNoMemory and records nothing.
    return nullptr;
}

// The log slot the transaction's records go to (the active one before its first).
int log_slot_of(const TransactionSlot* t) {
    return t->log_slot != kNoLogSlot ? t->log_slot : active_log;
}

}  // namespace

ResultCode LogicalLogInit() {
    // A repeated call leaves the existing roots and their entries alone.
    if (logical_roots != nullptr) return kOk;
    logical_roots = static_cast<LogicalRoot*>(sql_malloc(sizeof(LogicalRoot) * kLogicalRoots));
    if (logical_roots == nullptr) return kServerNoMemory;
    for (int i = 0; i < kLogicalRoots; ++i) logical_roots[i] = free_state();
    displaced_roots = 0;
    return kOk;
}

void LogicalLogDeInit() {
    if (logical_roots == nullptr) return;
    // Free roots pass through here as well; each taken one gives up its open table, pages and log
    // hold before the array goes.
    for (int i = 0; i < kLogicalRoots; ++i) free_root(&logical_roots[i]);
    sql_free(logical_roots);
    logical_roots = nullptr;
}

LogicalRoot* root_of_owner(TransactionHandle owner) {
    if (logical_roots == nullptr || handle_slot(owner) == kNoTransactionSlot) return nullptr;
    LogicalRoot* own = &logical_roots[handle_slot(owner) % kLogicalRoots];
    if (own->owner == owner) return own;
    // The scan is needed only while some root is displaced. With displaced_roots at 0, a miss on
    // the own root already proves that the owner has none.
    for (int i = 0; displaced_roots != 0 && i < kLogicalRoots; ++i) {
        if (logical_roots[i].owner == owner) return &logical_roots[i];
    }
    return nullptr;
}

LogicalRoot* root_of_process(ServerProcess* process) {
    // The process field holds the root's index plus one, so 0 means no root and 1 means
    // logical_roots[0].
    const int64_t index = server_process_field(process, kSpLogicalRoot);
    if (logical_roots == nullptr || index <= 0 || index > kLogicalRoots) return nullptr;
    LogicalRoot* root = &logical_roots[index - 1];
    return root->owner != kNoTransaction ? root : nullptr;
}

int root_index(const LogicalRoot* root) {
    return static_cast<int>(root - logical_roots);
}

void free_root(LogicalRoot* root) {
    close_open_table(&root->open_database, &root->open_table_word, &root->open_table);
    VirtualMemoryHandle page = root->head;
    while (page != 0) {
        VirtualMemoryHandle next = 0;
        int32_t count = 0;
        // The link to the next page is read before the page that holds it is freed.
        if (page_header(page, &next, &count) != 0) next = 0;
        VM_Free(page);
        page = next;
    }
    log_release(root->hold);
    // Comes last, since it wipes the head and the hold used above.
    clear_root(root);
}

int logical_root_count() {
    int n = 0;
    for (int i = 0; logical_roots != nullptr && i < kLogicalRoots; ++i) n += logical_roots[i].owner != kNoTransaction;
    return n;
}

int32_t logical_entry_count(TransactionHandle owner) {
    const LogicalRoot* root = root_of_owner(owner);
    int32_t total = 0;
    // page_header replaces page with its successor. An owner without a root gives 0, and an
    // unreadable page ends the sum with what was counted so far.
    for (VirtualMemoryHandle page = root != nullptr ? root->head : 0; page != 0;) {
        int32_t count = 0;
        if (page_header(page, &page, &count) != 0) break;
        total += count;
    }
    return total;
}

// Rows count from 1 and start after the first 512 bytes: with granule 128, rows 3 and -3 both give
// 2 * 128 + 512 = 768. The answer is -1 for row 0, a granule below 1, or a result that does not
// fit an unsigned 32-bit object number. Widening before the negation keeps the smallest int32_t
// from overflowing.
int64_t row_object(int32_t row, int32_t granule) {
    const int64_t magnitude = row < 0 ? -int64_t{row} : int64_t{row};
    const int64_t object = (magnitude - 1) * int64_t{granule} + 512;
    return magnitude < 1 || granule <= 0 || object > 0xFFFFFFFFLL ? -1 : object;
}

ResultCode undo_lock_set(TransactionHandle t, uint32_t set, int mode) {
    void* data = nullptr;
    TransactionSignalFn fn = nullptr;
    tm_get_user_signal(t, &data, &fn);
    const ResultCode code = result_primary(sql_lock_set(t, set, static_cast<SetLockMode>(mode), data, fn));
    // A primary code of 1 also counts as a granted lock, so callers need only test for 0.
    return code == 1 ? kOk : code;
}

ResultCode undo_lock_object(TransactionHandle t, uint32_t set, uint32_t object, int mode) {
    void* data = nullptr;
    TransactionSignalFn fn = nullptr;
    tm_get_user_signal(t, &data, &fn);
    const ResultCode code =
        result_primary(sql_lock_obj(t, set, object, static_cast<ObjectLockMode>(mode), data, fn));
    return code == 1 ? kOk : code;
}

ResultCode use_table(int32_t* open_database, uint32_t* open_table_word, OpenTable** open_table,
                     int32_t database, uint32_t table_word) {
    // Only the bits above the low 12 name the table: words 0x5001 and 0x5002 both mean table 5 and
    // share one open.
    if (*open_table != nullptr && *open_database == database && (*open_table_word >> 12) == (table_word >> 12)) {
        return kOk;
    }
    close_open_table(open_database, open_table_word, open_table);
    OpenTable* table = nullptr;
    const ResultCode code = row_undo_open_table(&table, database, static_cast<int32_t>(table_word >> 12));
    // The table cache may answer "in use" while giving the table: the open counts.
    if (table == nullptr) return code != 0 && code != kObjectInUse ? code : kObjectInUse;
    *open_table = table;
    *open_database = database;
    *open_table_word = table_word;
    return kOk;
}

void close_open_table(int32_t* open_database, uint32_t* open_table_word, OpenTable** open_table) {
    // The close goes by database and table number, so both must still be those of the open; they
    // are reset only afterwards.
    if (*open_table != nullptr) row_undo_close_table(*open_database, static_cast<int32_t>(*open_table_word >> 12));
    *open_table = nullptr;
    *open_database = 0;
    *open_table_word = 0;
}

ResultCode LogicalLogAdd(TransactionHandle owner, int32_t database, uint32_t table_word, int32_t row,
                         int deleted) {
    if (logical_roots == nullptr) return kServerNoMemory;
    ResultCode code = kOk;
    TransactionSlot* t = tm_live_slot(owner, &code);
    if (t == nullptr) return code;
    LogicalRoot* root = root_of_owner(owner);
    bool made = false;
    if (root == nullptr) {
        root = new_root(owner);
        if (root == nullptr) return kServerNoMemory;
        *root = free_state();
        root->owner = owner;
        // Counted only once the owner is stored, and undone by clear_root, so that root_of_owner
        // knows when to scan.
        if (displaced(root)) ++displaced_roots;
        made = true;
    }
    VirtualMemoryHandle page = root->head;
    int32_t count = 0;
    VirtualMemoryHandle next = 0;
    if (page != 0 && (code = page_header(page, &next, &count)) != 0) return code;
    // A full head page is not extended; a new page linked to it becomes the head, so the newest
    // entries come first in the chain.
    const bool fresh_page = page == 0 || count >= kEntriesPerPage;
    if (fresh_page) {
        page = new_page(root->head, &code);
        if (page == 0) {
            if (made) clear_root(root);
            return code;
        }
        count = 0;
    }
    // The sign carries the kind of change: row 7 is stored as 7 when inserted and as -7 when
    // deleted.
    const LogicalEntry entry{database, table_word, deleted && row > 0 ? -row : row};
    uint8_t bytes[kLogicalEntrySize];
    store_entry(bytes, entry);
    code = write_record(page, count, kLogicalEntrySize, bytes);
    if (code == 0) code = set_page_count(page, count + 1);
    int32_t position = -1;
    // The record is logged last, because the page steps before it can be taken back on failure.
    if (code == 0) code = rm_log(owner, static_cast<uint32_t>(database), kLogicalEntrySize, bytes, &position);
    if (code != 0) {
        // All or nothing (invariant 1): the entry leaves the page again.
        if (fresh_page) {
            // root->head still names the former page here, so dropping the new one leaves the
            // chain as it was.
            VM_Free(page);
        } else {
            set_page_count(page, count);
        }
        if (made) clear_root(root);
        return code;
    }
    QX_CRASH_POINT("llog.after_user_record");
    root->head = page;
    root->newest_position = position;
    // Looked up again because logging may have given the transaction its log slot and first
    // position. The identity is filled once, while its restart_id is still 0.
    t = tm_live_slot(owner, &code);
    if (t != nullptr && root->identity.restart_id == 0 && slot_in_use(t->log_slot)) {
        root->identity = {log_file[t->log_slot].restart_id, log_file[t->log_slot].log_number, t->first_position};
    }
    // Set once per root, with the first entry, so that a rollback of the owner reaches
    // LogicalLogEndTrans.
    if (made) tm_set_rollback_signal(owner, rollback_signal_data(current_server_process(), owner), &rollback_user_trn_signal);
    // Invariant 1: a system transaction committing in the other log slot could make its
    // change durable before the entry; the entry's slot is flushed now.
    const int64_t system = server_process_field(current_server_process(), kSpTransaction);
    if (t != nullptr && system != kNoTransaction && static_cast<TransactionHandle>(system) != owner) {
        const TransactionSlot* s = tm_live_slot(static_cast<TransactionHandle>(system), &code);
        // A system transaction without records yet is judged by the active log, where its first
        // one would go.
        if (s != nullptr && log_slot_of(s) != t->log_slot) {
            code = flush_log(t->log_slot);
            if (code != 0) return code;
        }
    }
    return kOk;
}

}  // namespace qx
