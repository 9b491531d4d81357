// Set transitions (slock), the mode a slot holds (sgetlock), the release of a place
// (sunlock) and the moves of places between a principal and its deputy.
//
// Rows of slock, by combined mode x requested mode ("own" is the requester, "enter"
// adds the set to its set directory; the queue rule is invariant 4):
//   0  | 1        IS bitmap, enter, own bit, mode 1
//   0  | 2, 3     main bitmap, enter, own bit, mode = requested
//   0  | 4, 5     enter, owner = own, mode = requested
//   1  | 1        own IS bit: nothing; else queue rule, enter, add own IS bit
//   1  | 2, 3     main bitmap with own bit; own IS bit moves, else queue rule and enter
//   1  | 4        own IS bit moves, else queue rule and enter; owner = own, mode 4
//   1  | 5        the only IS holder is own: owner = own, mode 5; else -10105
//   2  | 1        own IX or IS bit: nothing; else queue rule, enter, add own IS bit
//   2  | 2        own IX bit: nothing; own IS bit moves, else queue rule and enter
//   2  | 3, 4     own IX bit and main count 1: owner = own, mode 4; else -10105
//   2  | 5        no IS holders, own IX the only main holder: mode 5; else -10105
//   3  | 1        own S bit: 1; else as 2 | 1
//   3  | 2, 4     own S bit and main count 1: owner = own, mode 4; else -10105
//   3  | 3        own S bit: nothing; else as 2 | 2
//   3  | 5        no IS holders, own S the only main holder: mode 5; else -10105
//   4  | 1        owner: 1; own IS bit: nothing; else queue rule, enter, add own IS bit
//   4  | 2, 3, 4  owner: 0; else -10105
//   4  | 5        owner and no IS holders: mode 5; else -10105
//   5  | any      owner: 1; else -10105
// Requested mode 0 gives 0 and changes nothing. A refusal or -12589 leaves the state
// as it was.
#include "common/base/result_code.h"
#include "trans/locks/lock_internal.h"

namespace qx {

namespace {

bool queue_refuses(const DataSet* set, uint8_t own, bool queue_rule) {
    return queue_rule && set->lock.queue_head != kNotQueued && set->lock.queue_head != own;
}

// Drops a slot's IS bit; the bitmap goes at count 0.
void drop_is_bit(SetLockState& lock, uint8_t own) {
    bitmap_clear(lock.is_holders, own);
    if (--lock.is_count == 0) {
        give_bitmap(lock.is_holders);
        lock.is_holders = nullptr;
    }
}

void drop_main_bit(SetLockState& lock, uint8_t own) {
    bitmap_clear(lock.main_holders, own);
    if (--lock.main_count == 0) {
        give_bitmap(lock.main_holders);
        lock.main_holders = nullptr;
    }
}

// A new IS holder (the queue rule already passed).
ResultCode add_is_holder(DataSet* set, TransactionSlot* slot) {
    SetLockState& lock = set->lock;
    uint8_t* fresh = nullptr;
    if (lock.is_holders == nullptr && (fresh = take_bitmap()) == nullptr) return kTransNoMemory;
    if (enter_set(slot, set) == nullptr) {
        if (fresh != nullptr) give_bitmap(fresh);
        return kTransNoMemory;
    }
    if (fresh != nullptr) lock.is_holders = fresh;
    bitmap_set(lock.is_holders, slot->slot_index);
    ++lock.is_count;
    return 0;
}

// A new IX or S holder beside others of the same mode.
ResultCode add_main_holder(DataSet* set, TransactionSlot* slot, bool queue_rule) {
    SetLockState& lock = set->lock;
    const uint8_t own = slot->slot_index;
    if (bitmap_has(lock.is_holders, own)) {
        drop_is_bit(lock, own);
    } else {
        if (queue_refuses(set, own, queue_rule)) return kObjectLocked;
        if (enter_set(slot, set) == nullptr) return kTransNoMemory;
    }
    bitmap_set(lock.main_holders, own);
    ++lock.main_count;
    return 0;
}

// The first main holder of an IS-mode (or free) set, in mode 2 or 3.
ResultCode first_main_holder(DataSet* set, TransactionSlot* slot, int mode, bool queue_rule) {
    SetLockState& lock = set->lock;
    const uint8_t own = slot->slot_index;
    const bool own_is = bitmap_has(lock.is_holders, own);
    if (!own_is && lock.mode != 0 && queue_refuses(set, own, queue_rule)) return kObjectLocked;
    uint8_t* fresh = take_bitmap();
    if (fresh == nullptr) return kTransNoMemory;
    if (!own_is && enter_set(slot, set) == nullptr) {
        give_bitmap(fresh);
        return kTransNoMemory;
    }
    if (own_is) drop_is_bit(lock, own);
    bitmap_set(fresh, own);
    lock.main_holders = fresh;
    lock.main_count = 1;
    lock.mode = static_cast<int8_t>(mode);
    return 0;
}

// The sole main holder becomes the owner in mode 4 or 5.
void main_to_owner(SetLockState& lock, uint8_t own, int mode) {
    drop_main_bit(lock, own);
    lock.owner = own;
    lock.mode = static_cast<int8_t>(mode);
}

}  // namespace

SetDirectoryEntry* own_entry(TransactionSlot* slot, uint32_t set_id) {
    return slot->sets != nullptr ? find_set(slot->sets, set_id) : nullptr;
}

SetDirectoryEntry* enter_set(TransactionSlot* slot, DataSet* set) {
    if (slot->sets == nullptr) return nullptr;
    if (SetDirectoryEntry* entry = find_set(slot->sets, set->set_id)) return entry;
    if (!add_set(&slot->sets, set, set->set_id)) return nullptr;
    return find_set(slot->sets, set->set_id);
}

ResultCode slock(DataSet* set, TransactionSlot* slot, int mode, bool queue_rule) {
    SetLockState& lock = set->lock;
    const uint8_t own = slot->slot_index;
    if (mode == 0) return 0;
    const bool own_is = bitmap_has(lock.is_holders, own);
    const bool own_main = bitmap_has(lock.main_holders, own);
    const bool own_owner = (lock.mode == kSetSIX || lock.mode == kSetX) && lock.owner == own;
    switch (lock.mode) {
        case 0:
            if (mode == kSetIS) {
                uint8_t* fresh = take_bitmap();
                if (fresh == nullptr) return kTransNoMemory;
                if (enter_set(slot, set) == nullptr) {
                    give_bitmap(fresh);
                    return kTransNoMemory;
                }
                bitmap_set(fresh, own);
                lock.is_holders = fresh;
                lock.is_count = 1;
                lock.mode = kSetIS;
                return 0;
            }
            if (mode == kSetIX || mode == kSetS) return first_main_holder(set, slot, mode, queue_rule);
            if (enter_set(slot, set) == nullptr) return kTransNoMemory;
            lock.owner = own;
            lock.mode = static_cast<int8_t>(mode);
            return 0;
        case kSetIS:
            if (mode == kSetIS) {
                if (own_is) return 0;
                if (queue_refuses(set, own, queue_rule)) return kObjectLocked;
                return add_is_holder(set, slot);
            }
            if (mode == kSetIX || mode == kSetS) return first_main_holder(set, slot, mode, queue_rule);
            if (mode == kSetSIX) {
                if (own_is) {
                    drop_is_bit(lock, own);
                } else {
                    if (queue_refuses(set, own, queue_rule)) return kObjectLocked;
                    if (enter_set(slot, set) == nullptr) return kTransNoMemory;
                }
                lock.owner = own;
                lock.mode = kSetSIX;
                return 0;
            }
            if (lock.is_count == 1 && own_is) {
                drop_is_bit(lock, own);
                lock.owner = own;
                lock.mode = kSetX;
                return 0;
            }
            return kObjectLocked;
        case kSetIX:
        case kSetS:
            if (mode == kSetIS) {
                if (own_main) return lock.mode == kSetS ? 1 : 0;
                if (own_is) return 0;
                if (queue_refuses(set, own, queue_rule)) return kObjectLocked;
                return add_is_holder(set, slot);
            }
            if (mode == lock.mode) {
                if (own_main) return 0;
                return add_main_holder(set, slot, queue_rule);
            }
            if (mode == kSetX) {
                if (lock.is_count == 0 && lock.main_count == 1 && own_main) {
                    main_to_owner(lock, own, kSetX);
                    return 0;
                }
                return kObjectLocked;
            }
            // IX asks S or SIX, S asks IX or SIX: the sole main holder goes to SIX.
            if (own_main && lock.main_count == 1) {
                main_to_owner(lock, own, kSetSIX);
                return 0;
            }
            return kObjectLocked;
        case kSetSIX:
            if (mode == kSetIS) {
                if (own_owner) return 1;
                if (own_is) return 0;
                if (queue_refuses(set, own, queue_rule)) return kObjectLocked;
                return add_is_holder(set, slot);
            }
            if (mode == kSetX) {
                if (own_owner && lock.is_count == 0) {
                    lock.mode = kSetX;
                    return 0;
                }
                return kObjectLocked;
            }
            return own_owner ? 0 : kObjectLocked;
        case kSetX:
            return own_owner ? 1 : kObjectLocked;
        default:
            return kObjectLocked;
    }
}

int held_intention(const DataSet* set, uint8_t slot, int mode) {
    const int held = sgetlock(set, slot);
    if (mode == kSetIS) {
        if (held == kSetIS || held == kSetIX) return 0;
        return held == kSetS || held == kSetSIX || held == kSetX ? 1 : -1;
    }
    if (mode == kSetIX) {
        if (held == kSetIX || held == kSetSIX) return 0;
        return held == kSetX ? 1 : -1;
    }
    return -1;
}

int sgetlock(const DataSet* set, uint8_t slot) {
    const SetLockState& lock = set->lock;
    switch (lock.mode) {
        case kSetIS:
            return bitmap_has(lock.is_holders, slot) ? kSetIS : 0;
        case kSetIX:
        case kSetS:
            if (bitmap_has(lock.is_holders, slot)) return kSetIS;
            return bitmap_has(lock.main_holders, slot) ? lock.mode : 0;
        case kSetSIX:
            if (lock.owner == slot) return kSetSIX;
            return bitmap_has(lock.is_holders, slot) ? kSetIS : 0;
        case kSetX:
            return lock.owner == slot ? kSetX : 0;
        default:
            return 0;
    }
}

bool sunlock_state(DataSet* set, uint8_t slot) {
    SetLockState& lock = set->lock;
    switch (lock.mode) {
        case kSetIS:
            if (!bitmap_has(lock.is_holders, slot)) return false;
            drop_is_bit(lock, slot);
            if (lock.is_count == 0) lock.mode = 0;
            return true;
        case kSetIX:
        case kSetS:
        case kSetSIX:
            if (lock.mode != kSetSIX && bitmap_has(lock.main_holders, slot)) {
                drop_main_bit(lock, slot);
                if (lock.main_count == 0) lock.mode = lock.is_count > 0 ? kSetIS : 0;
                return true;
            }
            if (lock.mode == kSetSIX && lock.owner == slot) {
                lock.mode = lock.is_count > 0 ? kSetIS : 0;
                return true;
            }
            if (!bitmap_has(lock.is_holders, slot)) return false;
            drop_is_bit(lock, slot);
            return true;
        case kSetX:
            if (lock.owner != slot) return false;
            lock.mode = 0;
            return true;
        default:
            return false;
    }
}

void move_set_place(DataSet* set, uint8_t from, uint8_t to) {
    SetLockState& lock = set->lock;
    const int from_mode = sgetlock(set, from);
    const int to_mode = sgetlock(set, to);
    if (from_mode == 0) return;
    if (from_mode == kSetSIX || from_mode == kSetX) {
        if (to_mode == kSetIS) drop_is_bit(lock, to);
        lock.owner = to;
        return;
    }
    if (from_mode == kSetIS) {
        if (to_mode != 0 && to_mode != kSetIS) {
            drop_is_bit(lock, from);  // the stronger place of `to` stays
        } else if (to_mode == kSetIS) {
            drop_is_bit(lock, from);
        } else {
            bitmap_clear(lock.is_holders, from);
            bitmap_set(lock.is_holders, to);
        }
        return;
    }
    // A main place (IX or S).
    if (to_mode == from_mode) {
        drop_main_bit(lock, from);
        return;
    }
    if (to_mode == kSetIS) drop_is_bit(lock, to);
    bitmap_clear(lock.main_holders, from);
    bitmap_set(lock.main_holders, to);
}

void settle_set(DataSet* set, WakeList* wake) {
    // Pending granularity: top bit set means none.
    if (set->lock.mode == 0 && (set->pending_granularity & 0x80) == 0) change_set_granularity(set);
    walk_set_queue(set, wake);
}

}  // namespace qx
