// Handles, begin, commit, rollback and delete of transactions. The numbered
// invariants are those of transaction_manager.h.
#include "trans/manager/transaction_manager.h"

#include <cstring>

#include "common/base/crash_point.h"
#include "common/base/result_code.h"
#include "common/log/error_registry.h"
#include "common/memory/server_memory.h"
#include "common/process/ticks_and_wait.h"
#include "trans/cache/page_cache.h"
#include "trans/ehash.h"
#include "trans/locks/lock_internal.h"
#include "trans/locks/lock_manager.h"
#include "trans/log/group_commit.h"
#include "trans/log/log_manager.h"
#include "trans/manager/activity_stamps.h"
#include "trans/ops/pending_removals.h"
#include "trans/ops/recoverable_sets.h"
#include "trans/sets/data_set.h"
#include "trans/settings/trans_settings.h"
#include "trans/support/fixed_alloc.h"
#include "trans/undo/sub_transactions.h"

namespace qx {

TransactionTable* tran = nullptr;
TransactionTable* new_trans = nullptr;
// 1 is running, 2 crashed, 3 going down and 0 stopped. is_up tests bit 0, so in state 3 live
// transactions can still be used and ended while tm_begin, which wants exactly 1, refuses new
// ones.
int rm_state = 0;
ResultCode tm_global_error = 0;
ResultCode tm_crash_error = 0;
int trn_queue_cnt = 0;
int default_granularity = 0;
TransactionSignalFn tm_signal = nullptr;
UserLogHandler user_log_signal = nullptr;
char* global_buffer = nullptr;
uint32_t last_tm_service_time = 0;
bool tm_victims_pending = false;
uint32_t tm_last_commit_lsn = kNoCommitLsn;

namespace {

// The crash code of rm_crash and its primary code, for when the registry has
// forgotten a registered crash code.
ResultCode crash_id = 0;
ResultCode crash_primary = 0;

uint32_t trn_nr = 1;

// Slots touched since the last stamp of their activity; the service stamps them with
// its tick, so a live-and-touch check reads no clock.
uint64_t touched_slots[4] = {};

// The four words hold 256 bits, enough for any uint8_t index. Index 70 is word 1 (70 >> 6), bit 6
// (70 & 63).
void mark_touched(uint8_t index) {
    touched_slots[index >> 6] |= uint64_t{1} << (index & 63);
}

void clear_touched(uint8_t index) {
    touched_slots[index >> 6] &= ~(uint64_t{1} << (index & 63));
}

bool is_up() {
    return (rm_state & 1) != 0;
}

uint32_t next_number() {
    const uint32_t number = trn_nr;
    // Numbers run from 1 to the mask and then start at 1 again; 0 is skipped because a slot number
    // of 0 means no live transaction and resolve refuses a handle with number 0.
    trn_nr = trn_nr >= kTransactionNumberMask ? 1 : trn_nr + 1;
    return number;
}

// Serial comparison of 24-bit numbers: true when `handle_nr` lies ahead of the slot's
// number, i.e. the handle names a transaction this slot never began.
bool never_begun(uint32_t handle_nr, uint32_t slot_nr) {
    // The masked difference survives the wrap. Slot 5 and handle 7 give 2, so the handle is ahead;
    // handle 3 gives 0xFFFFFE, above half the range, so it is older; slot 0xFFFFFF and handle 1
    // give 2, ahead again.
    const uint32_t distance = (handle_nr - slot_nr) & kTransactionNumberMask;
    return distance >= 1 && distance <= 0x7FFFFF;
}

// Resolution of a handle; the live slot or null with the code.
TransactionSlot* resolve(TransactionHandle handle, bool touch, ResultCode* code) {
    *code = kOk;
    // With the manager down the slots are not consulted, so even a handle whose slot is still
    // filled gets its answer from the abort ring.
    if (!is_up() || tran == nullptr) {
        *code = find_abort_info(handle);
        return nullptr;
    }
    const uint8_t index = handle_slot(handle);
    if (index >= tran->slot_count || handle_number(handle) == 0) {
        *code = kBadTransactionId;
        return nullptr;
    }
    TransactionSlot* slot = &tran->slots[index];
    if (slot->in_use && slot->number == handle_number(handle)) {
        // A victim marked by tm_defer_abort is still in its slot but answers its abort code from
        // now on. The test comes before the touch, so using such a handle does not renew its
        // activity.
        if (slot->pending_abort != 0) {
            *code = slot->pending_abort;
            return nullptr;
        }
        if (touch) mark_touched(index);
        return slot;
    }
    if (slot->number != 0 && never_begun(handle_number(handle), slot->number)) {
        *code = kBadTransactionId;
        return nullptr;
    }
    *code = find_abort_info(handle);
    return nullptr;
}

// The live slot of a handle for a setter; failures go to tm_global_error.
TransactionSlot* setter_slot(TransactionHandle handle) {
    ResultCode code;
    TransactionSlot* slot = resolve(handle, true, &code);
    if (slot == nullptr) tm_global_error = code;
    return slot;
}

bool is_queued(const TransactionSlot* slot) {
    return slot->queue_next != kNotQueued;
}

}  // namespace

// Swaps in the waiting table once no slot of the current one is in use; pointers into the old
// table die here. Code that may have freed the last slot must therefore fetch its slot through
// tran again.
void tm_adopt_new_table() {
    if (tran == nullptr || tran->in_use != 0 || new_trans == nullptr) return;
    free_trans_table(tran);
    tran = new_trans;
    new_trans = nullptr;
    fixed_pool_sizes.bitmap_bytes = tran->bitmap_bytes;
    resize_bmap_alloc();
}

namespace {

// Frees a slot (invariant 5): the slot is free before any leftover completion
// record is told (flag 1).
void free_slot(TransactionSlot* slot) {
    CompletionRecord* record = slot->completions;
    slot->completions = nullptr;
    free_save_points(slot);
    if (slot->sets != nullptr) {
        drop_set_dir(slot->sets);
        slot->sets = nullptr;
    }
    slot->in_use = 0;
    slot->number = 0;
    slot->pending_abort = 0;
    slot->rollback = TransactionSignal{};
    // While a slot is free, start_tick holds the index of the next free slot; tm_begin reads it
    // back when it pops the list.
    slot->start_tick = tran->free_head;
    tran->free_head = slot->slot_index;
    --tran->in_use;
    while (record != nullptr) {
        // The link is read before the callback runs, so the walk does not touch the record
        // afterwards.
        CompletionRecord* next = record->next;
        record->callback(record, 1);
        record = next;
    }
    tm_adopt_new_table();
}

}  // namespace

ResultCode rm_down_error() {
    if (tm_crash_error == 0) return kTmDown;
    // A registered id the registry has forgotten would read as a code of its own.
    if (tm_crash_error >= kFirstErrorId && tm_crash_error <= kLastErrorId &&
        get_error_details(tm_crash_error, nullptr) == 0) {
        return tm_crash_error == crash_id ? crash_primary : kTmDown;
    }
    return tm_crash_error;
}

void rm_crash(ResultCode code) {
    // The first crash wins: on a second call the state is already 2, so the new code is dropped.
    // The state changes before invalidate_all, so handles resolve through the ring from then on.
    if (!is_up()) return;
    rm_state = 2;
    tm_crash_error = code;
    crash_id = code;
    crash_primary = static_cast<ResultCode>(primary_error(code));
    invalidate_all();
    rm_crash_log(code);
}

void set_rm_state_for_test(int state) {
    rm_state = state;
}
void set_trn_nr_for_test(uint32_t number) {
    trn_nr = number;
}
uint32_t trn_nr_for_test() {
    return trn_nr;
}

uint32_t tm_next_number() {
    return trn_nr;
}

TransactionSlot* tm_live_slot(TransactionHandle handle, ResultCode* code) {
    return resolve(handle, true, code);
}

void tm_note_activity(TransactionSlot* slot, uint32_t now) {
    slot->activity_tick = now;
    // Without this, a mark set earlier would let the next tm_stamp_activity replace the tick given
    // here.
    clear_touched(slot->slot_index);
}

void tm_stamp_activity(uint32_t now) {
    for (int word = 0; word < 4; ++word) {
        uint64_t bits = touched_slots[word];
        touched_slots[word] = 0;
        while (bits != 0) {
            // The lowest set bit is taken and then cleared, so the loop runs once per touched
            // slot; bit 6 of word 1 gives index 70. The bound check below matters because a table
            // swap does not clear the marks.
            const int index = word * 64 + __builtin_ctzll(bits);
            bits &= bits - 1;
            if (tran != nullptr && static_cast<uint32_t>(index) < tran->slot_count) tran->slots[index].activity_tick = now;
        }
    }
}

ResultCode tm_init(TransactionSignalFn signal) {
    tm_global_error = 0;
    tm_crash_error = 0;
    global_buffer = static_cast<char*>(sql_malloc(kTransactionBufferSize));
    if (global_buffer == nullptr) return tm_global_error = kTransNoMemory;
    ResultCode code = env_init();
    if (code != 0) {
        sql_free(global_buffer);
        global_buffer = nullptr;
        return tm_global_error = code;
    }
    tm_signal = signal;
    const uint32_t granularity = trans_settings.lock_granularity;
    // Kept as an exponent: a granularity of 8192 gives 13. Zero is tested apart because
    // __builtin_ctz is undefined for it.
    default_granularity = granularity == 0 ? 0 : __builtin_ctz(granularity);
    tran = alloc_trans_table(trans_settings.max_transactions);
    int step = 0;  // how far the start came, for the unwinding
    if (tran != nullptr) {
        step = 1;
        fixed_pool_sizes.bitmap_bytes = tran->bitmap_bytes;
        if (mm_init()) {
            step = 2;
            if ((code = ds_init()) == 0) {
                step = 3;
                if ((code = cm_init()) == 0) {
                    step = 4;
                    if ((code = rm_init()) == 0) {
                        step = 5;
                    }
                }
            }
        } else {
            tm_global_error = kTransNoMemory;
        }
    }
    if (step == 5) {
        last_tm_service_time = get_ticks();
        tm_last_commit_lsn = kNoCommitLsn;
        tm_victims_pending = false;
        return kOk;
    }
    // Here code is still 0 if the table or mm_init failed; the answer is then tm_global_error, or
    // kTransNoMemory if that is 0 too. The parts that came up are stopped in reverse order, and
    // the one that failed is not exited.
    if (code != 0) tm_global_error = code;
    if (step >= 4) cm_exit();
    if (step >= 3) ds_exit();
    if (step >= 2) mm_exit();
    free_trans_table(tran);
    tran = nullptr;
    env_exit();
    sql_free(global_buffer);
    global_buffer = nullptr;
    return tm_global_error != 0 ? tm_global_error : kTransNoMemory;
}

void tm_exit() {
    rm_exit();
    cm_exit();
    ds_exit();
    drop_pending_removals();
    if (tran != nullptr) {
        for (uint32_t i = 0; i < tran->slot_count; ++i) {
            if (tran->slots[i].sets != nullptr) drop_set_dir(tran->slots[i].sets);
        }
    }
    free_trans_table(tran);
    free_trans_table(new_trans);
    tran = new_trans = nullptr;
    free_abort_info();
    mm_exit();
    env_exit();
    sql_free(global_buffer);
    global_buffer = nullptr;
    rm_state = 0;
}

ResultCode tm_begin(TransactionHandle* handle, void* data, int32_t wait, int32_t abort) {
    *handle = kNoTransaction;
    if (rm_state != 1) return rm_state == 3 ? kTmGoingDown : rm_down_error();
    if (tran == nullptr || tran->free_head == kNoTransactionSlot) return kTooManyTransactions;
    TransactionSlot* slot = &tran->slots[tran->free_head];
    // The directory is made before the slot leaves the free list, so a failed allocation leaves
    // the table unchanged.
    SetDirectory* sets = create_set_dir();
    if (sets == nullptr) return tm_global_error = kTransNoMemory;
    tran->free_head = static_cast<uint8_t>(slot->start_tick);
    ++tran->in_use;
    const uint8_t index = slot->slot_index;
    *slot = TransactionSlot{};
    slot->slot_index = index;
    slot->in_use = 1;
    slot->sets = sets;
    slot->start_tick = get_ticks();
    tm_note_activity(slot, slot->start_tick);
    slot->signal = TransactionSignal{data, tm_signal};
    // The factors turn wait 250 into 2500 ms and abort 30 into 30000 ms. The 64-bit product cannot
    // overflow, and larger results are cut to 0xFFFFFFFE: wait 429496730 gives 4294967294 where 32
    // bits would wrap to 4.
    const int64_t wait_ms = static_cast<int64_t>(wait) * 10;
    const int64_t abort_ms = static_cast<int64_t>(abort) * 1000;
    slot->wait_time = wait < 0 ? kUnlimited : static_cast<uint32_t>(wait_ms > 0xFFFFFFFE ? 0xFFFFFFFE : wait_ms);
    slot->abort_time = abort < 0 ? kUnlimited : static_cast<uint32_t>(abort_ms > 0xFFFFFFFE ? 0xFFFFFFFE : abort_ms);
    slot->number = next_number();
    slot->log_slot = kNoLogSlot;
    slot->first_position = slot->last_position = slot->last_delete_position = -1;
    slot->queue_next = slot->queue_previous = kNotQueued;
    *handle = make_handle(slot->number, index);
    return kOk;
}

void dequeue_trn(TransactionSlot* slot) {
    if (!is_queued(slot)) return;
    // No signal is called here: delete_trn copies the waiter's signal beforehand and calls it
    // itself, while tm_commit and tm_unsuspend call none.
    lock_unlink_waiter(slot);
    slot->queue_next = slot->queue_previous = kNotQueued;
    slot->awaited_set = nullptr;
    slot->awaited_object = nullptr;
    slot->saved_signal.fn = nullptr;
}

// Ends a transaction in a fixed order: rollback signal, abort code into the ring, handle made
// stale, wait left, changes undone, locks dropped, slot freed, waiter told. The undo precedes the
// lock release so that no other transaction can lock half-undone data. A caller must not use slot
// afterwards.
void delete_trn(TransactionHandle handle, TransactionSlot* slot, int notify, ResultCode code) {
    const uint32_t number = slot->number;
    const uint8_t index = slot->slot_index;
    if (slot->rollback.fn != nullptr) {
        const TransactionSignal rollback = slot->rollback;
        // Cleared before the call, so a signal that itself rolls the transaction back is not
        // called a second time.
        slot->rollback = TransactionSignal{};
        rollback.fn(rollback.data, 0);
        // The signal may have ended the transaction itself and, with the last one
        // gone, a new table may have replaced the old (invariants 4 and 6).
        if (tran == nullptr || index >= tran->slot_count) return;
        slot = &tran->slots[index];
        if (!slot->in_use || slot->number != number) return;
    }
    // The number is already 0 when invalidate_all has recorded the slot, and then no second ring
    // entry is made.
    if (slot->number != 0) {
        if (code != 0) save_abort_info(handle, code);
        slot->number = 0;
    }
    TransactionSignal waiter{};
    if (is_queued(slot)) {
        waiter = slot->signal;
        dequeue_trn(slot);
    }
    const ResultCode undo = rm_abort(slot);
    // A failed undo crashes the manager, but the slot's locks and memory are still released below.
    if (undo != 0) rm_crash(undo);
    drop_locks(slot);
    free_slot(slot);
    if (waiter.fn != nullptr && notify) waiter.fn(waiter.data, code);
}

void abort_trn(TransactionSlot* slot, ResultCode code) {
    delete_trn(make_handle(slot->number, slot->slot_index), slot, 1, code);
}

ResultCode tm_commit(TransactionHandle handle) {
    ResultCode code;
    TransactionSlot* slot = resolve(handle, true, &code);
    if (slot == nullptr) return code;
    const uint32_t number = handle_number(handle);
    const uint8_t index = handle_slot(handle);
    // A callback may end the transaction, begin another in the slot, or free the last
    // transaction and so swap in a new table (invariants 4 and 6): the slot is looked
    // up again by index after every callback.
    auto current = [&]() -> TransactionSlot* {
        return tran != nullptr && index < tran->slot_count ? &tran->slots[index] : nullptr;
    };
    auto ended = [&] {
        slot = current();
        return slot == nullptr || slot->number != number || !slot->in_use;
    };
    // A slot in use with number 0 was invalidated by a crash during the callback; it is released
    // here with no waiter signal and with code 0, which adds no ring entry. If the callback itself
    // returned 0, the ring supplies the answer.
    auto finish_ended = [&](ResultCode result) -> ResultCode {
        if (slot != nullptr && slot->in_use && slot->number == 0) delete_trn(handle, slot, 0, 0);
        return result != 0 ? result : find_abort_info(handle);
    };
    // Records run newest first, and a record is unlinked before its callback. With A, B and C
    // registered in that order, C and B get flag 0; should B fail, delete_trn leads to free_slot,
    // which tells A with flag 1, and B is not called again.
    while (slot->completions != nullptr) {
        CompletionRecord* record = slot->completions;
        slot->completions = record->next;
        const ResultCode result = record->callback(record, 0);
        if (ended()) return finish_ended(result);
        if (result != 0) {
            delete_trn(handle, slot, 1, result);
            return result;
        }
    }
    uint8_t log_slot = kNoLogSlot;
    int32_t position = -1;
    const ResultCode result = rm_commit(slot, &log_slot, &position);
    if (ended()) return finish_ended(result);
    if (result != 0) {
        delete_trn(handle, slot, 1, result);
        return result;
    }
    QX_CRASH_POINT("tm.commit.after_log");
    // The log slot goes into bit 31 and the position into the low 31 bits: slot 1, position 256
    // gives 0x80000100. kNoLogSlot is 2 and would be shifted out, so it is tested first.
    tm_last_commit_lsn = log_slot == kNoLogSlot
                             ? kNoCommitLsn
                             : static_cast<uint32_t>(log_slot) << 31 |
                                   (static_cast<uint32_t>(position) & 0x7FFFFFFF);
    dequeue_trn(slot);
    // The locks are held until rm_commit has succeeded, so other transactions cannot lock the
    // changed data before the commit stands.
    drop_locks(slot);
    slot->number = 0;
    free_slot(slot);
    return kOk;
}

void tm_rollback(TransactionHandle handle) {
    // resolve refuses a victim with a pending abort, so it is looked for here first. It is deleted
    // at once, without waiting for tm_service, and the ring gets the pending code and not
    // kTransactionAborted.
    if (is_up() && tran != nullptr && handle_slot(handle) < tran->slot_count &&
        handle_number(handle) != 0) {
        TransactionSlot* slot = &tran->slots[handle_slot(handle)];
        if (slot->in_use && slot->number == handle_number(handle) && slot->pending_abort != 0) {
            delete_trn(handle, slot, 1, slot->pending_abort);
            return;
        }
    }
    ResultCode code;
    TransactionSlot* slot = resolve(handle, false, &code);
    if (slot == nullptr) {
        tm_global_error = code;
        return;
    }
    delete_trn(handle, slot, 1, kTransactionAborted);
}

ResultCode tm_active(TransactionHandle handle) {
    ResultCode code;
    // Asking counts as activity and so puts off the abort time-out; tm_check asks without that
    // effect.
    resolve(handle, true, &code);
    return code;
}

ResultCode tm_check(TransactionHandle handle) {
    ResultCode code;
    resolve(handle, false, &code);
    return code;
}

void tm_unsuspend(TransactionHandle handle) {
    ResultCode code;
    if (TransactionSlot* slot = resolve(handle, true, &code)) dequeue_trn(slot);
}

void tm_set_wait_time(TransactionHandle handle, uint32_t ms) {
    if (TransactionSlot* slot = setter_slot(handle)) slot->wait_time = ms;
}
void tm_set_abort_time(TransactionHandle handle, uint32_t ms) {
    if (TransactionSlot* slot = setter_slot(handle)) slot->abort_time = ms;
}
void tm_set_priority(TransactionHandle handle, uint8_t priority) {
    if (TransactionSlot* slot = setter_slot(handle)) slot->priority = priority;
}
void tm_set_user_signal(TransactionHandle handle, void* data, TransactionSignalFn fn) {
    if (TransactionSlot* slot = setter_slot(handle)) slot->signal = TransactionSignal{data, fn};
}
void tm_get_user_signal(TransactionHandle handle, void** data, TransactionSignalFn* fn) {
    *data = nullptr;
    *fn = nullptr;
    if (TransactionSlot* slot = setter_slot(handle)) {
        *data = slot->signal.data;
        *fn = slot->signal.fn;
    }
}
void tm_set_rollback_signal(TransactionHandle handle, void* data, TransactionSignalFn fn) {
    if (TransactionSlot* slot = setter_slot(handle)) slot->rollback = TransactionSignal{data, fn};
}
void tm_set_log_signal(UserLogHandler fn) {
    user_log_signal = fn;
}

ResultCode tm_register_completion(CompletionRecord* record) {
    ResultCode code;
    TransactionSlot* slot = resolve(record->handle, true, &code);
    if (slot == nullptr) return code;
    // The record itself is linked, not a copy, so it must stay alive until its callback has run.
    record->next = slot->completions;
    slot->completions = record;
    return kOk;
}

ResultCode tm_defer_abort(TransactionHandle handle, ResultCode code) {
    ResultCode result;
    TransactionSlot* slot = resolve(handle, false, &result);
    if (slot == nullptr) return result;
    // The slot stays until tm_service or tm_rollback deletes it. Once a code is pending, a further
    // call fails in resolve with that code, so the first one stands.
    slot->pending_abort = code;
    tm_victims_pending = true;
    return kOk;
}

ResultCode tm_wait_durable(uint32_t lsn, void* data, CommitWaitFn fn) {
    if (lsn == kNoCommitLsn) return kOk;
    // Undoes the packing of tm_commit: 0x80000100 becomes log slot 1 and position 256.
    return log_wait_commit(static_cast<uint8_t>(lsn >> 31), static_cast<int32_t>(lsn & 0x7FFFFFFF), data,
                           fn);
}

// Makes the handles stale but frees nothing: the slots stay in use with number 0 and keep their
// locks and sets until delete_trn runs for them, as from kill_all or tm_commit.
void invalidate_all() {
    if (tran == nullptr) return;
    for (uint32_t i = 0; i < tran->slot_count; ++i) {
        TransactionSlot& slot = tran->slots[i];
        if (slot.number == 0) continue;
        save_abort_info(make_handle(slot.number, slot.slot_index), kTransactionAborted);
        slot.number = 0;
    }
}

void kill_all() {
    for (uint32_t i = 0; tran != nullptr && i < tran->slot_count; ++i) {
        TransactionSlot* slot = &tran->slots[i];
        // Testing in_use instead of number also catches the slots that invalidate_all left behind.
        // The loop reads tran anew for each slot because delete_trn may swap the table.
        if (slot->in_use) delete_trn(make_handle(slot->number, slot->slot_index), slot, 1, kTransactionAborted);
    }
}

void init_suspended_scan(SuspendedScan* scan) {
    scan->next_slot = 0;
}

void* next_suspended_user(SuspendedScan* scan) {
    while (tran != nullptr && scan->next_slot < tran->slot_count) {
        const TransactionSlot& slot = tran->slots[scan->next_slot++];
        if (slot.in_use && is_queued(&slot)) return slot.signal.data;
    }
    return nullptr;
}

}  // namespace qx
