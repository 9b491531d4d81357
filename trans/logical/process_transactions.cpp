// The process's transactions around the logical undo log: switching between the user's
// and the system transaction, sub-transactions with their rollback points, and the end
// of the user's transaction, which hands its row locks to the undo transaction
// (invariants 4 and 5 in logical_log.h).
#include <cstring>

#include "common/base/result_code.h"
#include "trans/hooks/server_services.h"
#include "trans/locks/lock_manager.h"
#include "trans/log/log_holds.h"
#include "trans/log/log_slots.h"
#include "trans/logical/logical_internal.h"
#include "trans/logical/logical_log.h"
#include "trans/logical/row_undo_services.h"
#include "trans/undo/sub_transactions.h"

namespace qx {

namespace {

TransactionHandle field_handle(ServerProcess* process, ServerProcessField field) {
    return static_cast<TransactionHandle>(server_process_field(process, field));
}

void* process_data(ServerProcess* process) {
    return reinterpret_cast<void*>(uintptr_t{process_to_cursor(process)});
}

}  // namespace

// The undo transaction of the root's walk, begun when there is none: infinite wait,
// priority 3, a deputy of a live owner, and in undo mode a marking transaction
// (log_holds.h).
ResultCode begin_undo(ServerProcess* process, LogicalRoot* root, TransactionHandle* undo) {
    *undo = field_handle(process, kSpUndoTransaction);
    if (*undo != kNoTransaction && tm_check(*undo) == 0) return kOk;
    TransactionHandle t = kNoTransaction;
    ResultCode code = tm_begin(&t, process_data(process), -1, kUndoAbortSeconds);
    if (code != 0) return code;
    tm_set_priority(t, kUndoPriority);
    if (tm_check(root->owner) == 0) code = result_primary(lock_set_deputy(t, root->owner));
    if (code == 0 && root->mode == 0) code = log_hold_marking(t);
    if (code != 0) {
        tm_rollback(t);
        return code;
    }
    set_server_process_field(process, kSpUndoTransaction, t);
    *undo = t;
    return kOk;
}

void user_trans(ServerProcess* process) {
    const int64_t current = server_process_field(process, kSpTransaction);
    const int64_t other = server_process_field(process, kSpOtherTransaction);
    set_server_process_field(process, kSpTransaction, other);
    set_server_process_field(process, kSpOtherTransaction, current);
    const int64_t flags = server_process_field(process, kSpFlags);
    int64_t swapped = flags & ~(kCurrentBySystemTrans | kOtherBySystemTrans);
    if (flags & kCurrentBySystemTrans) swapped |= kOtherBySystemTrans;
    if (flags & kOtherBySystemTrans) swapped |= kCurrentBySystemTrans;
    set_server_process_field(process, kSpFlags, swapped);
}

ResultCode system_trans(ServerProcess* process, int* begun) {
    *begun = 0;
    user_trans(process);
    if (field_handle(process, kSpTransaction) != kNoTransaction) return kOk;
    TransactionHandle t = kNoTransaction;
    const ResultCode code =
        tm_begin(&t, process_data(process), static_cast<int32_t>(server_process_field(process, kSpWaitTime)),
                 static_cast<int32_t>(server_process_field(process, kSpAbortTime)));
    if (code != 0) {
        set_server_process_field(process, kSpError, code);
        return code;
    }
    set_server_process_field(process, kSpTransaction, t);
    set_server_process_field(process, kSpFlags, server_process_field(process, kSpFlags) | kCurrentBySystemTrans);
    *begun = 1;
    return kOk;
}

ResultCode LLogStartSubTrans(ServerProcess* process) {
    const TransactionHandle current = field_handle(process, kSpTransaction);
    if (current == kNoTransaction || (server_process_field(process, kSpFlags) & kCurrentBySystemTrans) != 0) {
        return kOk;
    }
    uint16_t level = 0;
    const ResultCode code = tm_begin_sub(current, &level);
    if (code != 0) return code;
    set_server_process_field(process, kSpSubTransaction, level);
    if (LogicalRoot* root = root_of_owner(current)) {
        int32_t count = 0;
        VirtualMemoryHandle next = 0;
        if (root->head != 0 && page_header(root->head, &next, &count) != 0) count = 0;
        root->has_point = true;
        root->point_page = root->head;
        root->point_count = count;
        root->point_position = root->newest_position;
    }
    return kOk;
}

ResultCode LLogRollbackSubTrans(ServerProcess* process) {
    const TransactionHandle current = field_handle(process, kSpTransaction);
    if (current == kNoTransaction) return kOk;
    const ResultCode code =
        tm_rollback_sub(current, static_cast<uint16_t>(server_process_field(process, kSpSubTransaction)));
    set_server_process_field(process, kSpSubTransaction, 0);
    if (code != 0) return code;
    if (LogicalRoot* root = root_of_owner(current)) {
        set_server_process_field(process, kSpLogicalRoot, root_index(root) + 1);
        root->mode = 0;
    }
    return kOk;
}

namespace {

// Hands the owner's row locks (and S, SIX or X set locks) to the undo transaction
// before the owner's locks drop (invariant 5).
ResultCode move_xlocks(ServerProcess* process, LogicalRoot* root) {
    close_open_table(&root->open_database, &root->open_table_word, &root->open_table);
    ResultCode code = kOk;
    for (VirtualMemoryHandle page = root->head; page != 0 && code == 0;) {
        VirtualMemoryHandle next = 0;
        int32_t count = 0;
        if ((code = page_header(page, &next, &count)) != 0) break;
        for (int32_t i = 0; i < count && code == 0; ++i) {
            uint8_t bytes[kLogicalEntrySize];
            if ((code = read_record(page, i, kLogicalEntrySize, bytes)) != 0) break;
            const LogicalEntry entry = load_entry(bytes);
            TransactionHandle undo = kNoTransaction;
            if ((code = begin_undo(process, root, &undo)) != 0) break;
            // The table is opened with the undo transaction current.
            const int64_t current = server_process_field(process, kSpTransaction);
            set_server_process_field(process, kSpTransaction, undo);
            code = use_table(&root->open_database, &root->open_table_word, &root->open_table, entry.database,
                             entry.table_word);
            set_server_process_field(process, kSpTransaction, current);
            if (code != 0) break;
            uint32_t data_set = 0;
            uint32_t index_set = 0;
            int32_t granule = 0;
            if ((code = row_undo_table_files(root->open_table, &data_set, &index_set, &granule)) != 0) break;
            const int64_t object = row_object(entry.row, granule);
            if (object < 0) {
                code = kBadRecordHeader;
                break;
            }
            if (result_primary(set_lock(root->owner, data_set)) >= kSetS) {
                code = result_primary(lock_take_over(undo, data_set, -1));
                if (code != 0) break;
            }
            code = result_primary(trans_obj_xlock(undo, root->owner, data_set, static_cast<uint32_t>(object)));
        }
        page = next;
    }
    close_open_table(&root->open_database, &root->open_table_word, &root->open_table);
    return code;
}

// Invariant 7: until the finish of a committing owner has run, the checkpoints of its
// log start at or before its first record, so that recovery replays its entries.
// Without a free hold, a crash before the finish may leave the deleted records taken.
void hold_for_finish(LogicalRoot* root, TransactionHandle owner) {
    if (root->hold != kNoHold) return;
    ResultCode code = kOk;
    const TransactionSlot* t = tm_live_slot(owner, &code);
    if (t == nullptr || !slot_in_use(t->log_slot) || t->first_position < 0) return;
    root->hold = log_hold_start(t->log_slot, t->first_position, &code);
}

}  // namespace

ResultCode LogicalLogEndTrans(ServerProcess* process, int mode) {
    const TransactionHandle current = field_handle(process, kSpTransaction);
    if (current == kNoTransaction || field_handle(process, kSpUndoTransaction) != kNoTransaction) return kOk;
    LogicalRoot* root = root_of_owner(current);
    if (root == nullptr) return kOk;
    set_server_process_field(process, kSpLogicalRoot, root_index(root) + 1);
    root->mode = mode;
    if (mode != 0) {
        hold_for_finish(root, current);
        return kOk;
    }
    set_server_process_field(process, kSpSubTransaction, 0);
    root->has_point = false;
    root->point_page = 0;
    root->point_count = 0;
    root->point_position = 0;
    ResultCode code = kOk;
    const TransactionSlot* t = tm_live_slot(current, &code);
    if (t == nullptr) return code;
    if (slot_in_use(t->log_slot)) {
        root->identity = {log_file[t->log_slot].restart_id, log_file[t->log_slot].log_number, t->first_position};
        // Invariant 4: the owner's log stays in reach until its undo commits.
        if (root->hold == kNoHold) {
            root->hold = log_hold(t->log_slot, t->first_position, &code);
            if (root->hold == kNoHold) return code;
        }
    }
    return move_xlocks(process, root);
}

void* rollback_signal_data(const ServerProcess* process, TransactionHandle owner) {
    return reinterpret_cast<void*>(uintptr_t{owner} << 32 | process_to_cursor(process));
}

void rollback_user_trn_signal(void* data, ResultCode) {
    const uintptr_t bits = reinterpret_cast<uintptr_t>(data);
    ServerProcess* process = cursor_to_process(static_cast<uint32_t>(bits));
    const auto owner = static_cast<TransactionHandle>(bits >> 32);
    if (process == nullptr || root_of_owner(owner) == nullptr) return;
    // The process may be in a system transaction of the owner's statement, or between
    // statements with none: the owner is current while its end is prepared.
    const int64_t current = server_process_field(process, kSpTransaction);
    set_server_process_field(process, kSpTransaction, owner);
    const ResultCode code = LogicalLogEndTrans(process, 0);
    set_server_process_field(process, kSpTransaction, current);
    if (code != 0) set_server_process_field(process, kSpError, code);
    if (server_process_field(process, kSpLogicalRoot) != 0) undo_pending(process);
}

}  // namespace qx
