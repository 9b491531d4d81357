// Lock requests: sql_lock_set, sql_lock_obj and its second step on the object.
//
// A request is tried by its transition; a refusal either ends it (-10105), or, when
// the requester's wait takes part in detection, runs the deadlock checks, or queues
// it (-12890) to be answered by a wake-up walk, the time-out pass or a deadlock.
//
// A request reads the clock only when it begins to wait: the wait's start, which the
// time-out pass measures, is also the transaction's last activity, so that its abort
// time counts from the request. A granted or refused request does not touch the
// transaction (the row reads around it do).
#include "common/base/result_code.h"
#include "common/process/ticks_and_wait.h"
#include "trans/locks/lock_internal.h"
#include "trans/locks/lock_manager.h"
#include "trans/manager/activity_stamps.h"

namespace qx {

namespace {

enum class DeadlockOutcome { kNone, kRequesterIsVictim, kOtherAborted };

// Runs the checks for a refused request; a victim other than the requester is taken
// out of its queue and deferred (invariant 10), after which the request is tried again.
DeadlockOutcome handle_deadlock(const PendingRequest& request) {
    uint8_t victim;
    {
        FirstPhase phase;
        victim = resolve_deadlock(request);
    }
    if (victim == kNotQueued) return DeadlockOutcome::kNone;
    if (victim == request.slot) {
        tm_defer_abort(handle_of(slot_at(victim)), kDeadlock);
        return DeadlockOutcome::kRequesterIsVictim;
    }
    WakeList wake;
    {
        FirstPhase phase;
        abort_victim(victim, &wake);
    }
    run_wake_calls(&wake);
    return DeadlockOutcome::kOtherAborted;
}

// The requester's slot, without the touch of tm_live_slot (see above); again after
// signals ran, which may end transactions.
TransactionSlot* requester_slot(TransactionHandle handle, ResultCode* code) {
    *code = tm_check(handle);
    return *code == 0 ? slot_at(handle_slot(handle)) : nullptr;
}

void begin_wait(TransactionSlot* slot) {
    slot->lock_wait_start = get_ticks();
    tm_note_activity(slot, slot->lock_wait_start);
}

void queue_on_set(TransactionSlot* slot, DataSet* set, int mode, TransactionSignal signal,
                  TransactionSignal saved) {
    slot->signal = signal;
    slot->saved_signal = saved;
    slot->requested_set_mode = static_cast<uint8_t>(mode);
    slot->requested_set = set->set_id;
    slot->awaited_set = set;
    slot->awaited_object = nullptr;
    slot->awaited_set_entry = nullptr;
    begin_wait(slot);
    queue_append(&set->lock.queue_head, slot);
}

// The set part of a request, up to its queueing: the transition's result, -10105,
// -913, or -12890 once queued with the saved pair. *signalled is set when signals ran
// on the way (a recheck, a deadlock victim), after which the requester may have ended.
ResultCode request_set(TransactionHandle handle, TransactionSlot* slot, DataSet* set, int mode,
                       TransactionSignal signal, TransactionSignal saved, bool* signalled) {
    for (int round = 0;; ++round) {
        ResultCode result;
        {
            FirstPhase phase;
            result = slock_as_deputy(set, slot, mode);
        }
        if ((result == 0 || result == 1) && recheck_after_grant(slot)) *signalled = true;
        if (result != kObjectLocked) return result;
        // A transaction waits in one queue at a time (invariant 3).
        if (slot->wait_time == 0 || signal.fn == nullptr || is_waiting(slot)) return kObjectLocked;
        if (takes_part_in_detection(slot) && round < kMaxSlots) {
            const PendingRequest request{slot->slot_index, set, nullptr, static_cast<uint8_t>(mode)};
            const DeadlockOutcome outcome = handle_deadlock(request);
            if (outcome == DeadlockOutcome::kRequesterIsVictim) return kDeadlock;
            if (outcome == DeadlockOutcome::kOtherAborted) {
                *signalled = true;
                ResultCode code;
                if ((slot = requester_slot(handle, &code)) == nullptr) return code;
                continue;
            }
        }
        queue_on_set(slot, set, mode, signal, saved);
        return kWaitAndRetry;
    }
}

}  // namespace

Result32 sql_lock_set(TransactionHandle handle, uint32_t set_id, SetLockMode mode, void* data,
                      TransactionSignalFn fn) {
    check_entry_allowed();
    ResultCode code;
    TransactionSlot* slot = requester_slot(handle, &code);
    if (slot == nullptr) return make_result(code);
    DataSet* set = check_set_id(set_id, kLockSource, __LINE__);
    if (set == nullptr || static_cast<int>(mode) >= kSetModes) return make_result(kInternalError);
    const TransactionSignal signal{data, fn};
    bool signalled = false;
    return make_result(request_set(handle, slot, set, static_cast<int>(mode), signal, signal, &signalled));
}

Result32 sql_lock_obj(TransactionHandle handle, uint32_t set_id, uint32_t object_id,
                      ObjectLockMode mode, void* data, TransactionSignalFn fn) {
    check_entry_allowed();
    ResultCode code;
    TransactionSlot* slot = requester_slot(handle, &code);
    if (slot == nullptr) return make_result(code);
    DataSet* set = check_set_id(set_id, kLockSource, __LINE__);
    const int object_mode = static_cast<int>(mode);
    if (set == nullptr || object_mode >= kObjModes) return make_result(kInternalError);
    if (object_mode == 0) return make_result(0);
    const int intention = object_mode == kObjS ? kSetIS : kSetIX;
    const TransactionSignal signal{data, fn};
    // Should the set lock have to wait, the resolver takes the request on to the object.
    const TransactionSignal resolver{reinterpret_cast<void*>(static_cast<uintptr_t>(slot->slot_index)),
                                     &resolved_obj_lock};
    slot->requested_object_mode = static_cast<uint8_t>(object_mode);
    slot->requested_object = object_id;
    bool signalled = false;
    // A row read under the set lock the transaction holds skips the set request.
    ResultCode result = static_cast<ResultCode>(held_intention(set, slot->slot_index, intention));
    if (result >= 0) {
        signalled = recheck_after_grant(slot);
    } else {
        result = request_set(handle, slot, set, intention, signal, resolver, &signalled);
    }
    if (result == 1) return make_result(0);  // the set lock covers the object
    if (result != 0) return make_result(result);
    // The slot resolved above holds unless signals ran since (the usual grant runs none).
    if (signalled && (slot = requester_slot(handle, &code)) == nullptr) return make_result(code);
    return make_result(internal_obj_lock(slot, set, object_id, object_mode, signal, false));
}

ResultCode internal_obj_lock(TransactionSlot* slot, DataSet* set, uint32_t object_id, int mode,
                             TransactionSignal signal, bool second_step) {
    const TransactionHandle handle = handle_of(slot);
    for (int round = 0;; ++round) {
        ResultCode result;
        ObjectLockNode* node;
        {
            FirstPhase phase;
            node = get_object(set, object_id, &result);
            if (node == nullptr) return result;
            result = olock_as_deputy(set, node, slot, mode);
            // A request that ends here leaves no empty node behind.
            if (result != kObjectLocked || signal.fn == nullptr || is_waiting(slot)) {
                forget_object_if_free(set, node);
            }
        }
        if (result == 0) recheck_after_grant(slot);
        if (result != kObjectLocked) return result;
        if (signal.fn == nullptr || is_waiting(slot)) return kObjectLocked;
        if (takes_part_in_detection(slot) && round < kMaxSlots) {
            const PendingRequest request{slot->slot_index, set, node, static_cast<uint8_t>(mode)};
            const DeadlockOutcome outcome = handle_deadlock(request);
            if (outcome == DeadlockOutcome::kRequesterIsVictim) return kDeadlock;
            if (outcome == DeadlockOutcome::kOtherAborted) {
                ResultCode code;
                if ((slot = requester_slot(handle, &code)) == nullptr) return code;
                continue;
            }
        }
        slot->signal = signal;
        slot->requested_object_mode = static_cast<uint8_t>(mode);
        slot->requested_object = object_id;
        slot->requested_set = set->set_id;
        slot->awaited_object = node;
        slot->awaited_set = set;
        slot->awaited_set_entry = set;
        if (!second_step) begin_wait(slot);
        queue_append(&node->queue_head, slot);
        return kWaitAndRetry;
    }
}

}  // namespace qx
