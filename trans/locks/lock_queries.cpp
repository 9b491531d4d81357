// What a transaction holds (set_lock, obj_lock) and the listing of every set's holders
// for the lock table of the data server (next_set_lock). Nothing here changes state.
#include "common/base/result_code.h"
#include "trans/locks/lock_internal.h"
#include "trans/locks/lock_manager.h"

namespace qx {

// The mode held travels in the same result field as an error code, so a caller has to tell the two
// apart by value.
Result32 set_lock(TransactionHandle handle, uint32_t set_id) {
    check_entry_allowed();
    ResultCode code;
    const TransactionSlot* slot = tm_live_slot(handle, &code);
    if (slot == nullptr) return make_result(code);
    const DataSet* set = check_set_id(set_id, kLockSource, __LINE__);
    if (set == nullptr) return make_result(kInternalError);
    return make_result(static_cast<ResultCode>(sgetlock(set, slot->slot_index)));
}

Result32 obj_lock(TransactionHandle handle, uint32_t set_id, uint32_t object_id) {
    check_entry_allowed();
    ResultCode code;
    TransactionSlot* slot = tm_live_slot(handle, &code);
    if (slot == nullptr) return make_result(code);
    DataSet* set = check_set_id(set_id, kLockSource, __LINE__);
    if (set == nullptr) return make_result(kInternalError);
    const int set_mode = sgetlock(set, slot->slot_index);
    // S and X on the set answer for each of its objects, so the directory lookup is skipped. SIX
    // goes on, because single objects may be held more strongly than S.
    if (set_mode == kSetS) return make_result(kObjS);
    if (set_mode == kSetX) return make_result(kObjX);
    const SetDirectoryEntry* entry = own_entry(slot, set_id);
    const auto* node =
        entry != nullptr ? static_cast<const ObjectLockNode*>(own_object(entry, object_id, set->granularity))
                         : nullptr;
    // A node lent to the deputy is the principal's only where it took a place since.
    if (node != nullptr) return make_result(static_cast<ResultCode>(node_mode_of(node, slot->slot_index)));
    // Without an own node, SIX still reads the whole set and yields S (1), while IS, IX and NoLock
    // yield 0.
    return make_result(set_mode == kSetSIX ? kObjS : 0);
}

namespace {

enum SetPlace : uint8_t { kPlaceOwner, kPlaceIs, kPlaceMain, kPlaceEnd };

// The places listed for a combined mode, in order.
SetPlace place_at(int mode, uint8_t step) {
    // Each row ends in kPlaceEnd by its third column, which stops the caller's loop. Under SIX (4)
    // the owner comes first, then the IS holders.
    static const SetPlace order[kSetModes][3] = {
        {kPlaceEnd, kPlaceEnd, kPlaceEnd},   {kPlaceIs, kPlaceEnd, kPlaceEnd},
        {kPlaceIs, kPlaceMain, kPlaceEnd},   {kPlaceIs, kPlaceMain, kPlaceEnd},
        {kPlaceOwner, kPlaceIs, kPlaceEnd},  {kPlaceOwner, kPlaceEnd, kPlaceEnd},
    };
    return mode >= 0 && mode < kSetModes && step < 3 ? order[mode][step] : kPlaceEnd;
}

// Clearing set_id lets the next index accept whichever set it finds there.
void next_index(SetLockCursor* cursor) {
    ++cursor->index;
    cursor->set_id = 0;
    cursor->step = 0;
    cursor->position = 0;
}

}  // namespace

void begin_set_lock_scan(SetLockCursor* cursor) {
    *cursor = SetLockCursor{};
}

// Yields one holder per call and keeps its place in the cursor, so the caller repeats the call
// until it returns 0, which leaves the outputs unwritten.
int next_set_lock(SetLockCursor* cursor, uint32_t* set_id, uint32_t* number, uint8_t* mode) {
    while (tran != nullptr && set_by_id != nullptr && cursor->index < max_by_id) {
        const DataSet* set = set_by_id[cursor->index].set;
        if (set == nullptr || (cursor->set_id != 0 && set->set_id != cursor->set_id)) {
            next_index(cursor);  // empty, or closed and reused since the last call
            continue;
        }
        // Remembered so that a later call notices another set at this index and moves on, instead
        // of applying the old step and position to it.
        cursor->set_id = set->set_id;
        const SetLockState& lock = set->lock;
        for (SetPlace place; (place = place_at(lock.mode, cursor->step)) != kPlaceEnd;
             ++cursor->step, cursor->position = 0) {
            int holder = -1;
            uint8_t shown = 0;
            if (place == kPlaceOwner) {
                // The owner is a single slot, not a bitmap: once slot 7 is reported, position is
                // 8, holder stays -1 and the place ends.
                if (cursor->position == 0) holder = lock.owner;
                shown = static_cast<uint8_t>(lock.mode);
            } else {
                const uint8_t* bitmap = place == kPlaceIs ? lock.is_holders : lock.main_holders;
                if (bitmap != nullptr) holder = next_bit(bitmap, cursor->position);
                // IS holders are listed as IS whatever the combined mode: under SIX the owner
                // shows 4 and the others 1.
                shown = place == kPlaceIs ? kSetIS : static_cast<uint8_t>(lock.mode);
            }
            // Ends this place, not the scan: the loop header moves to the next step and resets
            // position to 0.
            if (holder < 0 || static_cast<uint32_t>(holder) >= tran->slot_count) continue;
            // After holder 3 the next call resumes at position 4, so no holder of this place is
            // listed twice.
            cursor->position = static_cast<uint16_t>(holder + 1);
            *set_id = set->set_id;
            *number = slot_at(static_cast<uint8_t>(holder))->number;
            *mode = shown;
            return 1;
        }
        next_index(cursor);
    }
    return 0;
}

}  // namespace qx
