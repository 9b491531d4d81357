// Performing a root's entries: the walk with its cursor, and the end of the undo
// transaction (invariants 2 to 4 in logical_log.h).
#include "common/base/crash_point.h"
#include "common/base/result_code.h"
#include "common/process/ticks_and_wait.h"
#include "trans/hooks/server_services.h"
#include "trans/log/log_holds.h"
#include "trans/logical/logical_internal.h"
#include "trans/logical/logical_log.h"
#include "trans/ops/recoverable_sets.h"

namespace qx {

namespace {

// Performs what a root's owner still owes, newest entry first, with the undo transaction made the
// process's current one around each row operation. LogicalLogExecute moves the cursor from the
// head page towards older pages; whatever ends its loop, close_trans_table gets the code and
// settles the undo transaction. The pages shrink only after a commit, or when no undo transaction
// was begun. The walk's state lives in the root, so after kWaitAndRetry or kSliceUsedUp the next
// call goes on at the cursor.
TransactionHandle field_handle(ServerProcess* process, ServerProcessField field) {
    return static_cast<TransactionHandle>(server_process_field(process, field));
}

// The signed difference survives a wrap of the tick counter: deadline 0xFFFFFFF0 and ticks 0x10
// give 32, so the slice is over. Without a deadline it never is.
bool slice_over() {
    uint32_t deadline = 0;
    return time_slice_deadline(&deadline) && static_cast<int32_t>(get_ticks() - deadline) > 0;
}

void start_walk(LogicalRoot* root) {
    root->walking = true;
    root->cursor_page = root->head;
    root->cursor_count = 0;
    VirtualMemoryHandle next = 0;
    if (root->head != 0 && page_header(root->head, &next, &root->cursor_count) != 0) root->cursor_count = 0;
    root->high = root->newest_position;
    // Both ends are fixed here for the done-mark: with the point at position 40 and the newest
    // entry at 100, the mark covers 41 to 100. Without a point the range starts at 0.
    root->low = root->mode == 0 && root->has_point ? root->point_position : 0;
}

// cursor_count is the number of entries not yet performed on the cursor page, so equality with the
// point's count means that just the entries older than the point are left. A finish never stops
// early.
bool at_point(const LogicalRoot* root) {
    return root->mode == 0 && root->has_point && root->cursor_page == root->point_page &&
           root->cursor_count == root->point_count;
}

// Takes the performed entries off the pages: every page newer than the cursor's, and
// the cursor page down to its count.
ResultCode remove_performed(LogicalRoot* root) {
    VirtualMemoryHandle page = root->head;
    while (page != 0 && page != root->cursor_page) {
        VirtualMemoryHandle next = 0;
        int32_t count = 0;
        const ResultCode code = page_header(page, &next, &count);
        if (code != 0) return code;
        VM_Free(page);
        page = next;
    }
    root->head = page;
    if (page == 0) return kOk;
    // A partly performed page keeps its older records: with the cursor at 120 of 170, records 0 to
    // 119 stay.
    if (root->cursor_count > 0) return set_page_count(page, root->cursor_count);
    VirtualMemoryHandle next = 0;
    int32_t count = 0;
    const ResultCode code = page_header(page, &next, &count);
    if (code != 0) return code;
    VM_Free(page);
    root->head = next;
    // The cursor has to leave the freed page too, since a walk that goes on after a used-up slice
    // starts from it.
    root->cursor_page = next;
    if (next != 0 && page_header(next, &page, &root->cursor_count) != 0) root->cursor_count = 0;
    return kOk;
}

// Does not end the transaction: it gives back the marking hold and clears the process's field, so
// the callers commit or roll back first.
void drop_undo(ServerProcess* process, TransactionHandle undo) {
    log_release_marking(undo);
    set_server_process_field(process, kSpUndoTransaction, kNoTransaction);
}

// The end of the undo transaction (close_trans_table): commit on success or a used-up
// slice (with the done-mark first when the undo's walk ended), keep it while a lock is
// awaited, roll it back on anything else; the pages follow only a commit.
ResultCode close_trans_table(ServerProcess* process, LogicalRoot* root, ResultCode code) {
    close_open_table(&root->open_database, &root->open_table_word, &root->open_table);
    const TransactionHandle undo = field_handle(process, kSpUndoTransaction);
    // The undo transaction stays in the process's field and the cursor still counts the entry that
    // waits, so the next call tries that same entry again.
    if (code == kWaitAndRetry) return code;
    const bool ended = code == 0;
    if (undo != kNoTransaction) {
        if (code == 0 || code == kSliceUsedUp) {
            ResultCode end = kOk;
            if (root->mode == 0 && ended) {
                uint8_t mark[kDoneMarkSize];
                store_done_mark(mark, root->identity, root->low, root->high);
                int32_t position = -1;
                // Logged under the undo transaction itself, so the mark takes effect only together
                // with the row changes it vouches for.
                end = rm_log(undo, 0, kDoneMarkSize, mark, &position);
                QX_CRASH_POINT("llog.after_done_mark");
            }
            if (end == 0) {
                end = tm_commit(undo);
            } else {
                tm_rollback(undo);
            }
            drop_undo(process, undo);
            if (end != 0) {
                // The pages are untouched at this point; clearing walking makes the next call
                // start again at the head.
                root->walking = false;
                return end;
            }
            QX_CRASH_POINT("llog.after_system_commit");
        } else {
            tm_rollback(undo);
            drop_undo(process, undo);
            root->walking = false;
            return code;
        }
    } else if (code != 0 && code != kSliceUsedUp) {
        root->walking = false;
        return code;
    }
    const ResultCode removed = remove_performed(root);
    if (removed != 0) {
        root->walking = false;
        return removed;
    }
    // walking stays true, and the shortened pages already agree with the cursor.
    if (!ended) return code;
    root->walking = false;
    if (root->mode == 0) {
        log_release(root->hold);
        root->hold = kNoHold;
    }
    // After a statement's rollback, entries older than the point may remain, and the root must
    // live on for them.
    if (root->head == 0) free_root(root);
    return kOk;
}

}  // namespace

ResultCode LogicalLogExecute(ServerProcess* process) {
    LogicalRoot* root = root_of_process(process);
    if (root == nullptr) return kOk;
    const TransactionHandle current = field_handle(process, kSpTransaction);
    // A statement's rollback runs while its user transaction is current; the undo of
    // an ended owner runs whatever the process runs now.
    if (current != kNoTransaction && current != root->owner && tm_check(root->owner) == 0) return kOk;
    const TransactionHandle stale = field_handle(process, kSpUndoTransaction);
    if (stale != kNoTransaction && tm_check(stale) != 0) {
        // The undo was rolled back (a deadlock victim, -12686): everything again.
        drop_undo(process, stale);
        root->walking = false;
    }
    close_open_table(&root->open_database, &root->open_table_word, &root->open_table);
    if (!root->walking) start_walk(root);
    ResultCode code = kOk;
    while (root->cursor_page != 0 && !at_point(root)) {
        if (root->cursor_count == 0) {
            VirtualMemoryHandle next = 0;
            int32_t count = 0;
            if ((code = page_header(root->cursor_page, &next, &count)) != 0) break;
            root->cursor_page = next;
            root->cursor_count = 0;
            // The older page's link is read into next only as scratch; the count is what matters.
            // The loop then tests at_point again before reading a record, because the point may
            // lie exactly at the end of this older page.
            if (next != 0 && (code = page_header(next, &next, &root->cursor_count)) != 0) break;
            continue;
        }
        uint8_t bytes[kLogicalEntrySize];
        // Records are appended upwards and performed downwards: a count of 3 reads index 2.
        if ((code = read_record(root->cursor_page, root->cursor_count - 1, kLogicalEntrySize, bytes)) != 0) break;
        const LogicalEntry entry = load_entry(bytes);
        if (root->mode != 0 && entry.row > 0) {  // an insert that stands: nothing to finish
            --root->cursor_count;
            continue;
        }
        TransactionHandle undo = kNoTransaction;
        if ((code = begin_undo(process, root, &undo)) != 0) break;
        set_server_process_field(process, kSpTransaction, undo);
        code = use_table(&root->open_database, &root->open_table_word, &root->open_table, entry.database,
                         entry.table_word);
        if (code == 0) {
            if (root->mode != 0) {
                code = finish_free_row(undo, root->open_table, entry.row);
            } else if (entry.row > 0) {
                code = undo_delete_row(undo, root->open_table, entry.row, false);
            } else {
                code = undo_insert_index(undo, root->open_table, entry.row, false);
            }
        }
        // Restored before the code is looked at, so a failed or waiting row operation also leaves
        // the caller's transaction current.
        set_server_process_field(process, kSpTransaction, current);
        if (code != 0) break;
        // Counted off only after success; an entry that failed or waits stays under the cursor.
        --root->cursor_count;
        QX_CRASH_POINT("llog.mid_undo");
        // Tested after the entry is counted off, so a finish gets at least one entry further even
        // when its slice is already over. An undo is not cut by the slice here.
        if (root->mode != 0 && slice_over()) {
            code = kSliceUsedUp;
            break;
        }
    }
    return close_trans_table(process, root, code);
}

}  // namespace qx
