// Waiter queues (invariant 3), the wake-up walks and the two phases of every
// operation (invariant 7): a walk brings each waiter to its final state and collects
// its signal; the signals are called only after the whole operation is done.
#include <cassert>

#include "common/base/result_code.h"
#include "trans/locks/lock_internal.h"
#include "trans/settings/trans_settings.h"

namespace qx {

namespace {

// Number of FirstPhase objects alive. While it is above zero a walk is changing queues and places,
// so no lock entry point may start. A counter rather than a flag lets phases nest.
int first_phase_depth = 0;

}  // namespace

FirstPhase::FirstPhase() {
    ++first_phase_depth;
}
FirstPhase::~FirstPhase() {
    --first_phase_depth;
}
// Entry points call this first; the check is an assert, so it vanishes in builds with NDEBUG.
void check_entry_allowed() {
    assert(first_phase_depth == 0 && "lock entry point called during a wake-up walk");
}

TransactionSlot* slot_at(uint8_t index) {
    return &tran->slots[index];
}

TransactionHandle handle_of(const TransactionSlot* slot) {
    return make_handle(slot->number, slot->slot_index);
}

// The test for a positive setting comes before the cast, which would turn a negative one into a
// huge limit. With a setting of 500, a wait time of 499 stays out and 500 takes part; with 0 or
// less only unlimited waiters do.
bool takes_part_in_detection(const TransactionSlot* slot) {
    const int32_t setting = trans_settings.deadlock_wait;
    return slot->wait_time == kUnlimited ||
           (setting > 0 && slot->wait_time >= static_cast<uint32_t>(setting));
}

// Stores the slot's index together with its transaction number, so that run_wake_calls can tell a
// reused slot from the transaction meant here. A waiter without a signal function gets no call.
void add_wake_call(WakeList* wake, const TransactionSlot* slot, TransactionSignal signal,
                   ResultCode result) {
    assert(wake->count < 2 * kMaxSlots);
    if (signal.fn == nullptr || wake->count >= 2 * kMaxSlots) return;
    wake->calls[wake->count++] = WakeCall{slot->slot_index, slot->number, signal, result};
}

void run_wake_calls(WakeList* wake) {
    {
        // The phase covers the recheck only. It must end before the first signal, because a signal
        // may run lock code again, as resolved_obj_lock does.
        FirstPhase phase;
        recheck_new_holders(wake);
    }
    for (int i = 0; i < wake->count; ++i) {
        const WakeCall& call = wake->calls[i];
        // An earlier signal may have ended the transaction (or a new table may hold
        // other slots): a call whose transaction is gone is dropped.
        if (tran == nullptr || call.slot >= tran->slot_count) continue;
        const TransactionSlot* slot = slot_at(call.slot);
        if (!slot->in_use || slot->number != call.number || call.number == 0) continue;
        call.signal.fn(call.signal.data, call.result);
    }
    wake->count = 0;
}

// The queue is a ring of slot indexes in which the head's queue_previous is the tail, so appending
// needs no search. Appending 7 to the queue 2, 5 links 5 to 7 and 7 to 2, and the head stays 2.
void queue_append(uint8_t* head, TransactionSlot* slot) {
    const uint8_t own = slot->slot_index;
    if (*head == kNotQueued) {
        *head = own;
        slot->queue_next = slot->queue_previous = own;
        return;
    }
    TransactionSlot* first = slot_at(*head);
    TransactionSlot* last = slot_at(first->queue_previous);
    slot->queue_previous = last->slot_index;
    slot->queue_next = first->slot_index;
    last->queue_next = own;
    first->queue_previous = own;
}

// The slot must be in the queue of `head`. A slot that is its own successor is the only one, so
// the queue becomes empty; otherwise a leaving head passes its role to the next waiter.
void queue_remove(uint8_t* head, TransactionSlot* slot) {
    const uint8_t own = slot->slot_index;
    if (slot->queue_next == own) {
        *head = kNotQueued;
    } else {
        slot_at(slot->queue_previous)->queue_next = slot->queue_next;
        slot_at(slot->queue_next)->queue_previous = slot->queue_previous;
        if (*head == own) *head = slot->queue_next;
    }
    slot->queue_next = slot->queue_previous = kNotQueued;
}

// Copies the ring in queue order, so a walk can unlink waiters without losing its way.
int queue_snapshot(uint8_t head, uint8_t out[kMaxSlots]) {
    int count = 0;
    if (head == kNotQueued) return 0;
    uint8_t at = head;
    do {
        out[count++] = at;
        at = slot_at(at)->queue_next;
    } while (at != head && count < kMaxSlots);
    return count;
}

namespace {

// A waiter granted (or failed) by a walk leaves its queue.
void leave_queue(uint8_t* head, TransactionSlot* slot) {
    queue_remove(head, slot);
    slot->awaited_set = nullptr;
    slot->awaited_object = nullptr;
    slot->awaited_set_entry = nullptr;
}

}  // namespace

// Once a set or node is exclusively locked only its owner (which may wait there when a
// deputy gave a holding back to it) and the owner's deputy can still be granted.
namespace {

bool may_pass_exclusive(const TransactionSlot* waiter, uint8_t owner) {
    if (waiter->slot_index == owner) return true;
    const TransactionSlot* principal = live_principal(waiter);
    return principal != nullptr && principal->slot_index == owner;
}

}  // namespace

// A refused waiter is skipped, not a reason to stop, so a later one with a compatible request can
// still be granted. The mode is read anew each round because each grant may change it. Any result
// but kObjectLocked, including lack of memory, ends the wait and is reported.
void walk_set_queue(DataSet* set, WakeList* wake) {
    if (set->lock.queue_head == kNotQueued) return;
    uint8_t order[kMaxSlots];
    const int count = queue_snapshot(set->lock.queue_head, order);
    for (int i = 0; i < count; ++i) {
        TransactionSlot* waiter = slot_at(order[i]);
        if (set->lock.mode == kSetX && !may_pass_exclusive(waiter, set->lock.owner)) continue;
        const ResultCode result = slock_as_deputy(set, waiter, waiter->requested_set_mode);
        if (result == kObjectLocked) continue;
        // The set queue reports through saved_signal; slot->signal stays untouched because
        // resolved_obj_lock still needs it for the object step.
        const TransactionSignal saved = waiter->saved_signal;
        leave_queue(&set->lock.queue_head, waiter);
        waiter->saved_signal.fn = nullptr;
        add_wake_call(wake, waiter, saved, result);
        note_new_holder(wake, waiter->slot_index);
    }
}

// Works like walk_set_queue but reports through slot->signal. It never frees the node, even if the
// queue ends up empty and nobody holds it; callers run forget_object_if_free afterwards.
void walk_object_queue(DataSet* set, ObjectLockNode* node, WakeList* wake) {
    uint8_t order[kMaxSlots];
    const int count = queue_snapshot(node->queue_head, order);
    for (int i = 0; i < count; ++i) {
        TransactionSlot* waiter = slot_at(order[i]);
        if (node->mode == kObjX && !may_pass_exclusive(waiter, node->owner)) continue;
        const ResultCode result = olock_as_deputy(set, node, waiter, waiter->requested_object_mode);
        if (result == kObjectLocked) continue;
        leave_queue(&node->queue_head, waiter);
        add_wake_call(wake, waiter, waiter->signal, result);
        note_new_holder(wake, waiter->slot_index);
    }
}

// Ends a slot's wait without a grant. The slot itself gets no wake call; only waiters granted or
// failed by the walk do.
void take_out_of_queue(TransactionSlot* slot, WakeList* wake) {
    if (!is_waiting(slot)) return;
    if (auto* node = static_cast<ObjectLockNode*>(slot->awaited_object)) {
        auto* set = static_cast<DataSet*>(slot->awaited_set_entry);
        // Read before unlinking, which moves the head. The queue rule looks only at the head, so a
        // waiter leaving from further back lets nobody new pass and needs no walk.
        const bool was_head = node->queue_head == slot->slot_index;
        leave_queue(&node->queue_head, slot);
        if (was_head && node->queue_head != kNotQueued) walk_object_queue(set, node, wake);
        // The node may be freed here, so this comes after the walk and nothing touches the node
        // later.
        forget_object_if_free(set, node);
    } else if (auto* set = static_cast<DataSet*>(slot->awaited_set)) {
        const bool was_head = set->lock.queue_head == slot->slot_index;
        leave_queue(&set->lock.queue_head, slot);
        if (was_head) walk_set_queue(set, wake);
    }
    slot->saved_signal.fn = nullptr;
}

void lock_unlink_waiter(TransactionSlot* slot) {
    WakeList wake;
    {
        FirstPhase phase;
        take_out_of_queue(slot, &wake);
    }
    run_wake_calls(&wake);
}

// Second step of an object lock that had to wait for its set. `data` carries the slot index
// itself, not a pointer.
void resolved_obj_lock(void* data, ResultCode result) {
    const auto index = static_cast<uint8_t>(reinterpret_cast<uintptr_t>(data));
    if (tran == nullptr || index >= tran->slot_count) return;
    TransactionSlot* slot = slot_at(index);
    if (!slot->in_use || slot->number == 0) return;
    const TransactionSignal signal = slot->signal;
    if (result == 0) {
        DataSet* set = find_set_by_id(slot->requested_set);
        result = set != nullptr ? internal_obj_lock(slot, set, slot->requested_object,
                                                    slot->requested_object_mode, signal, true)
                                : kInternalError;
        // Result 1 means the set place already covers the object, as when slock finds the
        // requester owning the set in mode kSetX, so no object lock is requested and the caller is
        // told 0.
        if (result == kWaitAndRetry) return;  // queued on the object: nobody is told yet
    } else if (result == 1) {
        result = 0;
    }
    if (signal.fn != nullptr) signal.fn(signal.data, result);
}

}  // namespace qx
