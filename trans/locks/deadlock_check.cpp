// The blockers of a refused request, the two-level deadlock check, the victim choice
// and what happens to a victim (invariant 10).
//
// The check looks at the holders that block the request and, for each of them that
// waits itself (with a wait that takes part in detection), at the holders that block
// its pending request; the requester among those closes a cycle of two. A deputy never
// waits for its principal (it takes the holding over), and waiting for the principal
// of the requesting deputy is waiting for the deputy (the principal ends after it).
#include <algorithm>
#include <cstring>

#include "common/base/result_code.h"
#include "trans/locks/lock_internal.h"

namespace qx {

namespace {

// Appends the holders in the bitmap except the requester, whose own holding cannot block it, and
// returns the new count so that several calls can fill one array. A null bitmap stands for no
// holders of that kind.
int add_bitmap(const uint8_t* bitmap, uint8_t shown, uint8_t requester, Blocker out[], int count) {
    if (bitmap == nullptr) return count;
    for (int s = next_bit(bitmap, 0); s >= 0; s = next_bit(bitmap, s + 1)) {
        if (s != requester) out[count++] = Blocker{static_cast<uint8_t>(s), shown};
    }
    return count;
}

int add_owner(uint8_t owner, uint8_t shown, uint8_t requester, Blocker out[], int count) {
    if (owner != requester) out[count++] = Blocker{owner, shown};
    return count;
}

// Takes the text back to an earlier mark. The chain is null when only the answer of a check is
// wanted.
void cut(ChainText* chain, size_t length) {
    if (chain == nullptr) return;
    chain->length = length;
    chain->text[length] = '\0';
}

size_t mark(const ChainText* chain) {
    return chain != nullptr ? chain->length : 0;
}

// True when `a` began after `b`. 24-bit numbers wrap: numbers more than half the range
// apart are compared by their start ticks.
bool younger(const TransactionSlot* a, const TransactionSlot* b) {
    // Numbers 0x000005 and 0xFFFFF0 lie 0xFFFFEB apart, more than 0x800000, so the start ticks
    // decide and the smaller number can be the later transaction.
    const uint32_t distance = a->number > b->number ? a->number - b->number : b->number - a->number;
    if (distance > 0x800000) return static_cast<int32_t>(a->start_tick - b->start_tick) > 0;
    return a->number > b->number;
}

}  // namespace

// Lists who stands against the requested mode, judged by the mode the set is locked in; the count
// is 0 when nothing conflicts. IS holders are listed only against X, the one mode they do not go
// with.
int set_blockers(const DataSet* set, int mode, uint8_t requester, Blocker out[kMaxSlots]) {
    const SetLockState& lock = set->lock;
    int count = 0;
    switch (lock.mode) {
        case kSetIS:
            if (mode == kSetX) count = add_bitmap(lock.is_holders, kSetIS, requester, out, count);
            break;
        case kSetIX:
        case kSetS:
            // IX goes with IX and S with S, but not with each other. The main holders all share
            // lock.mode, so that is the mode shown for each.
            if (mode == kSetX || (lock.mode == kSetIX && (mode == kSetS || mode == kSetSIX)) ||
                (lock.mode == kSetS && (mode == kSetIX || mode == kSetSIX))) {
                count = add_bitmap(lock.main_holders, static_cast<uint8_t>(lock.mode), requester, out, count);
                if (mode == kSetX) count = add_bitmap(lock.is_holders, kSetIS, requester, out, count);
            }
            break;
        case kSetSIX:
            // This relies on IS being numbered below IX: a request for IS passes beside an SIX
            // owner, the stronger modes do not.
            if (mode >= kSetIX) {
                count = add_owner(lock.owner, kSetSIX, requester, out, count);
                if (mode == kSetX) count = add_bitmap(lock.is_holders, kSetIS, requester, out, count);
            }
            break;
        case kSetX:
            if (mode >= kSetIS) count = add_owner(lock.owner, kSetX, requester, out, count);
            break;
        default:
            break;
    }
    return count;
}

int object_blockers(const ObjectLockNode* node, int mode, uint8_t requester,
                    Blocker out[kMaxSlots]) {
    int count = 0;
    auto shared = [&] {
        for_each_shared_holder(node, [&](uint8_t s) {
            if (s != requester) out[count++] = Blocker{s, kObjS};
        });
    };
    switch (node->mode) {
        case kObjS:
            if (mode == kObjX) shared();
            break;
        case kObjU:
            // U goes with S but not with another U, while X must also wait for the shared holders
            // beside the U owner.
            if (mode == kObjU || mode == kObjX) count = add_owner(node->owner, kObjU, requester, out, count);
            if (mode == kObjX) shared();
            break;
        case kObjX:
            if (mode >= kObjS) count = add_owner(node->owner, kObjX, requester, out, count);
            break;
        default:
            break;
    }
    return count;
}

bool pending_of(const TransactionSlot* slot, PendingRequest* out) {
    if (!is_waiting(slot)) return false;
    // The awaited object decides which fields count: with one, the set comes from
    // awaited_set_entry, otherwise from awaited_set.
    if (slot->awaited_object != nullptr) {
        *out = PendingRequest{slot->slot_index, static_cast<DataSet*>(slot->awaited_set_entry),
                              static_cast<ObjectLockNode*>(slot->awaited_object),
                              slot->requested_object_mode};
    } else {
        *out = PendingRequest{slot->slot_index, static_cast<DataSet*>(slot->awaited_set), nullptr,
                              slot->requested_set_mode};
    }
    return out->set != nullptr;
}

// One level of the check: asks test about each blocker in turn and returns its first answer other
// than kNotQueued. With check_waiting as test the check goes one level deeper; with check_equal it
// ends there. On a find the chain keeps its lines, otherwise it is left as it was.
uint8_t detect_deadlock_set(uint8_t requesting, int mode, DataSet* set, uint8_t origin,
                            BlockerTest test, ChainText* chain) {
    const size_t start = mark(chain);
    if (chain != nullptr) set_lock_string("REQUESTS ", chain, requesting, mode, set);
    Blocker blockers[kMaxSlots];
    const int count = set_blockers(set, mode, requesting, blockers);
    for (int i = 0; i < count; ++i) {
        // A blocker already being aborted, or the requester's own principal, is not really waited
        // for and must not count towards a cycle.
        if (passes_blocker(requesting, blockers[i].slot)) continue;
        const size_t before = mark(chain);
        if (chain != nullptr) set_lock_string("HAS ", chain, blockers[i].slot, blockers[i].mode, set);
        const uint8_t found = test(origin, blockers[i].slot, chain);
        if (found != kNotQueued) return found;
        // Drops this blocker's HAS line, so that the next one follows directly on the REQUESTS
        // line.
        cut(chain, before);
    }
    cut(chain, start);
    return kNotQueued;
}

// Works as detect_deadlock_set does, over the holders of one object; the file name is used for the
// chain alone.
uint8_t detect_deadlock_obj(uint8_t requesting, int mode, const char* file_name,
                            ObjectLockNode* node, uint8_t origin, BlockerTest test,
                            ChainText* chain) {
    const size_t start = mark(chain);
    if (chain != nullptr) obj_lock_string("REQUESTS ", chain, requesting, mode, file_name, node);
    Blocker blockers[kMaxSlots];
    const int count = object_blockers(node, mode, requesting, blockers);
    for (int i = 0; i < count; ++i) {
        if (passes_blocker(requesting, blockers[i].slot)) continue;
        const size_t before = mark(chain);
        if (chain != nullptr) {
            obj_lock_string("HAS ", chain, blockers[i].slot, blockers[i].mode, file_name, node);
        }
        const uint8_t found = test(origin, blockers[i].slot, chain);
        if (found != kNotQueued) return found;
        cut(chain, before);
    }
    cut(chain, start);
    return kNotQueued;
}

// The second level. Slot 3 requests what 5 holds while 5 waits for something 3 holds: the call
// with origin 3 and blocker 5 takes the pending request of 5, finds 3 among its blockers and
// returns 5, the other party of the cycle.
uint8_t check_waiting(uint8_t origin, uint8_t blocker, ChainText* chain) {
    const TransactionSlot* slot = slot_at(blocker);
    PendingRequest pending;
    if (!takes_part_in_detection(slot) || !pending_of(slot, &pending)) return kNotQueued;
    const uint8_t found =
        pending.node != nullptr
            ? detect_deadlock_obj(blocker, pending.mode, pending.set->fdb.name, pending.node, origin,
                                  check_equal, chain)
            : detect_deadlock_set(blocker, pending.mode, pending.set, origin, check_equal, chain);
    // The 0 from check_equal only marks a find; the caller needs the slot of the waiter, so it is
    // put in its place.
    return found != kNotQueued ? blocker : kNotQueued;
}

uint8_t check_equal(uint8_t origin, uint8_t blocker, ChainText*) {
    if (origin == blocker) return 0;
    // With origin 4 the deputy of 7, a blocker 7 closes the cycle too, because 7 cannot end before
    // 4 does.
    const TransactionSlot* principal = live_principal(slot_at(origin));
    return principal != nullptr && principal->slot_index == blocker ? 0 : kNotQueued;
}

// Negative when the requester is the one to give up: priority 2 against 5 gives -3. Equal
// priorities are settled by age, the younger losing, so the result is never 0. A principal is
// judged by the values of its live deputy.
int cmp_priority(uint8_t requester, uint8_t other) {
    const TransactionSlot* mine = slot_at(stand_in(requester));
    const TransactionSlot* theirs = slot_at(stand_in(other));
    if (mine->priority != theirs->priority) return mine->priority - theirs->priority;
    return younger(mine, theirs) ? -1 : 1;
}

// Returns the slot to abort, or kNotQueued when the request closes no cycle. It only chooses and
// logs; the abort is left to the caller, and has to come afterwards because the report reads the
// locks and waits as they stand.
uint8_t resolve_deadlock(const PendingRequest& request) {
    const uint8_t other =
        request.node != nullptr
            ? detect_deadlock_obj(request.slot, request.mode, request.set->fdb.name, request.node,
                                  request.slot, check_waiting, nullptr)
            : detect_deadlock_set(request.slot, request.mode, request.set, request.slot,
                                  check_waiting, nullptr);
    if (other != kNotQueued) {
        const bool requester_loses = cmp_priority(request.slot, other) < 0;
        const uint8_t victim = requester_loses ? request.slot : other;
        log_deadlock(request.slot, request.set, request.node, request.mode, other,
                     victim == request.slot, victim);
        return victim;
    }
    // No cycle of two was found, so longer ones are searched for, including those that run through
    // queue places or a principal's wait for its deputy.
    WaitCycle cycle;
    if (!find_wait_cycle(request, &cycle)) return kNotQueued;
    // Lowest priority, then the youngest, a principal with its deputy's; the deputy is
    // chosen for its principal when the cycle runs through it.
    uint8_t chosen = cycle.slots[0];
    for (int i = 1; i < cycle.length; ++i) {
        const TransactionSlot* candidate = slot_at(stand_in(cycle.slots[i]));
        const TransactionSlot* current = slot_at(stand_in(chosen));
        if (candidate->priority < current->priority ||
            (candidate->priority == current->priority && younger(candidate, current))) {
            chosen = cycle.slots[i];
        }
    }
    const uint8_t deputy = stand_in(chosen);
    const bool deputy_on_cycle = std::find(cycle.slots, cycle.slots + cycle.length, deputy) !=
                                 cycle.slots + cycle.length;
    const uint8_t victim = deputy_on_cycle ? deputy : chosen;
    log_cycle(request, cycle, victim);
    return victim;
}

void abort_victim(uint8_t victim, WakeList* wake) {
    TransactionSlot* slot = slot_at(victim);
    // The wait and its signal are read before the slot leaves the queue. A requester that was
    // refused but not yet queued has no wait to answer, so it gets no wake call.
    const bool waited = is_waiting(slot);
    // A set wait answers through the saved pair (the resolver for an object request).
    const TransactionSignal signal = slot->awaited_object != nullptr ? slot->signal : slot->saved_signal;
    // Leaving the queue may let others through; their wake calls are collected in the same list
    // and are not made here.
    take_out_of_queue(slot, wake);
    tm_defer_abort(handle_of(slot), kDeadlock);
    if (waited) add_wake_call(wake, slot, signal, kDeadlock);
}

}  // namespace qx
