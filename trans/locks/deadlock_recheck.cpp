// Rechecks after new holdings. Only a refused request runs the deadlock checks, so a
// cycle that a grant, a return to a principal, a moved lock or a new deputy closes
// would stand unseen: such a change notes the slot, and before the operation's signals
// are called the slot's own wait (or, for a principal that waits for nothing itself,
// its deputy's) is checked as a refused request is, once per cycle found.
#include "trans/locks/lock_internal.h"

namespace qx {

void note_new_holder(WakeList* wake, uint8_t slot) {
    bitmap_set(wake->recheck, slot);
    wake->recheck_any = true;
}

void recheck_new_holders(WakeList* wake) {
    // A victim's removal may grant others (and note them): until none is left.
    while (wake->recheck_any) {
        wake->recheck_any = false;
        for (int s = 0; s < kMaxSlots; ++s) {
            if (!bitmap_has(wake->recheck, static_cast<uint8_t>(s))) continue;
            bitmap_clear(wake->recheck, static_cast<uint8_t>(s));
            if (tran == nullptr || static_cast<uint32_t>(s) >= tran->slot_count) continue;
            const TransactionSlot* slot = slot_at(static_cast<uint8_t>(s));
            if (!slot->in_use || slot->number == 0 || slot->pending_abort != 0) continue;
            // A principal that waits for nothing itself waits through its deputy.
            if (!is_waiting(slot)) {
                const uint8_t deputy = waited_deputy(slot->slot_index);
                if (deputy == kNotQueued) continue;
                slot = slot_at(deputy);
            }
            PendingRequest pending;
            if (!takes_part_in_detection(slot) || !pending_of(slot, &pending)) continue;
            const uint8_t victim = resolve_deadlock(pending);
            if (victim == kNotQueued) continue;
            abort_victim(victim, wake);
            // More than one cycle may run through the slot: it is checked again.
            if (victim != pending.slot) note_new_holder(wake, static_cast<uint8_t>(s));
        }
    }
}

bool recheck_after_grant(const TransactionSlot* slot) {
    if (!is_waiting(slot) && waited_deputy(slot->slot_index) == kNotQueued) return false;
    WakeList wake;
    note_new_holder(&wake, slot->slot_index);
    run_wake_calls(&wake);
    return true;
}

}  // namespace qx
