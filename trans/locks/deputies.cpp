// The deputy relation: a transaction that works for another one (a statement's undo
// for its user transaction) takes over the other's holdings instead of waiting for
// them, and gives them back when it lets them go (invariant 9).
//
// Marks, always in pairs while the principal lives:
//   object: node.lent_from / lent_mode name the principal and its mode, lent_to the
//           deputy (other shared holders may share the node); the node stays
//           in the principal's object directory and is also in the deputy's;
//   set:    the principal's entry is `lent`; the deputy's entry has taken_mode and
//           taken_from.
// A return restores the principal's mode exactly; a bitmap is reserved first so that
// it cannot fail for memory (without one the deputy's whole place moves over, which
// is stronger and still safe).
#include "common/base/result_code.h"
#include "trans/locks/lock_internal.h"
#include "trans/locks/lock_manager.h"

namespace qx {

namespace {

// Slots whose principal field is set; while 0 nobody is a deputy (a fast path).
int deputy_fields_set = 0;

bool all_blockers_are(const Blocker blockers[], int count, uint8_t slot) {
    if (count == 0) return false;
    for (int i = 0; i < count; ++i) {
        if (blockers[i].slot != slot) return false;
    }
    return true;
}

// Moves the principal's set place to the deputy: 0, -10105 (the deputy holds a set
// lock taken from another principal), -12589.
ResultCode take_set(DataSet* set, TransactionSlot* deputy, TransactionSlot* principal) {
    const int mode = sgetlock(set, principal->slot_index);
    if (mode == 0) return 0;
    SetDirectoryEntry* entry = own_entry(deputy, set->set_id);
    if (entry != nullptr && entry->taken_mode != 0 && entry->taken_from != principal->slot_index) {
        return kObjectLocked;
    }
    if (enter_set(deputy, set) == nullptr) return kTransNoMemory;
    SetDirectoryEntry* lender = own_entry(principal, set->set_id);
    move_set_place(set, principal->slot_index, deputy->slot_index);
    entry = own_entry(deputy, set->set_id);
    entry->taken_mode = static_cast<uint8_t>(entry->taken_mode != 0 ? combine_set_modes(entry->taken_mode, mode) : mode);
    entry->taken_from = principal->slot_index;
    if (lender != nullptr) lender->lent = 1;
    return 0;
}

// Moves the principal's place on the node to the deputy (which holds the set's
// intention lock): 0, -10105, -12589.
ResultCode take_object(DataSet* set, ObjectLockNode* node, TransactionSlot* deputy,
                       TransactionSlot* principal) {
    const int mode = node_mode_of(node, principal->slot_index);
    if (mode == 0) return 0;
    if (node->lent_from != kNotQueued && node->lent_from != principal->slot_index) return kObjectLocked;
    SetDirectoryEntry* entry = own_entry(deputy, set->set_id);
    if (entry == nullptr) return kObjectLocked;
    if (own_object(entry, node->object_id, set->granularity) != node &&
        !add_own_object(entry, node, node->object_id, set->granularity)) {
        return kTransNoMemory;
    }
    node->lent_mode = static_cast<uint8_t>(node->lent_from == principal->slot_index && node->lent_mode > mode
                                               ? node->lent_mode
                                               : mode);
    node->lent_from = principal->slot_index;
    node->lent_to = deputy->slot_index;
    move_node_place(node, principal->slot_index, deputy->slot_index);
    return 0;
}

// Whether the deputy holds anything it took from its principal.
bool holds_taken(TransactionSlot* deputy) {
    if (deputy->sets == nullptr) return false;
    const SetDirectoryEntry* entries = set_dir_entries(deputy->sets);
    bool found = false;
    for (int i = 0; i < deputy->sets->count && !found; ++i) {
        found = entries[i].taken_mode != 0;
        if (found || entries[i].objects == nullptr) continue;
        EhashScan scan;
        begin_ehash_scan(&scan, entries[i].objects);
        for (EhashLeaf* leaf = next_ehash_leaf(&scan); leaf != nullptr && !found; leaf = next_ehash_leaf(&scan)) {
            for (int k = 0; k < leaf->count && !found; ++k) {
                found = static_cast<const ObjectLockNode*>(leaf->entries[k])->lent_to == deputy->slot_index;
            }
        }
        end_ehash_scan(&scan);
    }
    return found;
}

// lock_take_over's move: the set place (object_id -1) or one object with the intention
// lock it needs.
ResultCode take_over(DataSet* set, TransactionSlot* deputy, TransactionSlot* principal,
                     int64_t object_id) {
    if (object_id < 0) return take_set(set, deputy, principal);
    ObjectLockNode* node = find_object(set, static_cast<uint32_t>(object_id));
    if (node == nullptr) return 0;
    const int mode = node_mode_of(node, principal->slot_index);
    if (mode == 0) return 0;
    // The deputy's intention lock, past the queue; taken from the principal if need be.
    const ResultCode intention = slock_as_deputy(set, deputy, mode == kObjS ? kSetIS : kSetIX, false);
    if (intention != 0 && intention != 1) return intention;
    return take_object(set, node, deputy, principal);
}

// Walks the queue the slot waits in.
void retry_queue_of(TransactionSlot* slot, WakeList* wake) {
    if (auto* node = static_cast<ObjectLockNode*>(slot->awaited_object)) {
        walk_object_queue(static_cast<DataSet*>(slot->awaited_set_entry), node, wake);
    } else if (auto* set = static_cast<DataSet*>(slot->awaited_set)) {
        walk_set_queue(set, wake);
    }
}

}  // namespace

TransactionSlot* live_principal(const TransactionSlot* slot) {
    if (deputy_fields_set == 0 || handle_number(slot->principal) == 0 || tran == nullptr) return nullptr;
    const uint8_t index = handle_slot(slot->principal);
    if (index >= tran->slot_count) return nullptr;
    TransactionSlot* principal = slot_at(index);
    return principal->in_use && principal->number == handle_number(slot->principal) ? principal : nullptr;
}

TransactionSlot* live_deputy(const TransactionSlot* slot) {
    if (deputy_fields_set == 0 || slot->number == 0) return nullptr;
    for (uint32_t i = 0; i < tran->slot_count; ++i) {
        TransactionSlot* candidate = slot_at(static_cast<uint8_t>(i));
        if (candidate->in_use && candidate->number != 0 && live_principal(candidate) == slot) return candidate;
    }
    return nullptr;
}

uint8_t waited_deputy(uint8_t slot) {
    if (deputy_fields_set == 0) return kNotQueued;
    const TransactionSlot* own = slot_at(slot);
    if (own->pending_abort != 0) return kNotQueued;
    const TransactionSlot* deputy = live_deputy(own);
    return deputy != nullptr && deputy->pending_abort == 0 ? deputy->slot_index : kNotQueued;
}

uint8_t stand_in(uint8_t slot) {
    const uint8_t deputy = waited_deputy(slot);
    return deputy != kNotQueued ? deputy : slot;
}

bool passes_blocker(uint8_t requesting, uint8_t blocker) {
    if (slot_at(blocker)->pending_abort != 0) return true;
    const TransactionSlot* principal = live_principal(slot_at(requesting));
    return principal != nullptr && principal->slot_index == blocker;
}

ResultCode slock_as_deputy(DataSet* set, TransactionSlot* slot, int mode, bool queue_rule) {
    const ResultCode result = slock(set, slot, mode, queue_rule);
    if (result != kObjectLocked) return result;
    TransactionSlot* principal = live_principal(slot);
    if (principal == nullptr) return result;
    Blocker blockers[kMaxSlots];
    const int count = set_blockers(set, mode, slot->slot_index, blockers);
    if (!all_blockers_are(blockers, count, principal->slot_index)) return result;
    const ResultCode taken = take_set(set, slot, principal);
    return taken != 0 ? taken : slock(set, slot, mode, queue_rule);
}

ResultCode olock_as_deputy(DataSet* set, ObjectLockNode* node, TransactionSlot* slot, int mode) {
    const ResultCode result = olock(set, node, slot, mode);
    if (result != kObjectLocked) return result;
    TransactionSlot* principal = live_principal(slot);
    if (principal == nullptr) return result;
    Blocker blockers[kMaxSlots];
    const int count = object_blockers(node, mode, slot->slot_index, blockers);
    if (!all_blockers_are(blockers, count, principal->slot_index)) return result;
    const ResultCode taken = take_object(set, node, slot, principal);
    return taken != 0 ? taken : olock(set, node, slot, mode);
}

void return_object(DataSet* set, ObjectLockNode* node, TransactionSlot* deputy, WakeList* wake) {
    TransactionSlot* principal = slot_at(node->lent_from);
    const int mode = node->lent_mode;
    BitmapReserve reserve;
    if (!reserve.ok()) {
        move_node_place(node, deputy->slot_index, principal->slot_index);
    } else {
        ounlock_state(node, deputy->slot_index);
        // Compatible by construction: the deputy held at least this much.
        olock(set, node, principal, mode, false);
    }
    node->lent_from = kNotQueued;
    node->lent_to = kNotQueued;
    node->lent_mode = 0;
    note_new_holder(wake, principal->slot_index);
}

void return_set(DataSet* set, TransactionSlot* deputy, SetDirectoryEntry* entry, WakeList* wake) {
    TransactionSlot* principal = slot_at(entry->taken_from);
    const int mode = entry->taken_mode;
    entry->taken_mode = 0;
    BitmapReserve reserve;
    if (!reserve.ok()) {
        move_set_place(set, deputy->slot_index, principal->slot_index);
    } else {
        sunlock_state(set, deputy->slot_index);
        slock(set, principal, mode, false);
    }
    if (SetDirectoryEntry* lender = own_entry(principal, set->set_id)) lender->lent = 0;
    note_new_holder(wake, principal->slot_index);
}

void forget_lent_set(DataSet* set, uint8_t principal) {
    for (uint32_t i = 0; i < tran->slot_count; ++i) {
        TransactionSlot* slot = slot_at(static_cast<uint8_t>(i));
        if (!slot->in_use) continue;
        SetDirectoryEntry* entry = own_entry(slot, set->set_id);
        if (entry != nullptr && entry->taken_mode != 0 && entry->taken_from == principal) {
            entry->taken_mode = 0;
            return;
        }
    }
}

void end_deputy_relation(TransactionSlot* slot) {
    if (handle_number(slot->principal) == 0) return;
    slot->principal = 0;
    --deputy_fields_set;
}

Result32 lock_set_deputy(TransactionHandle deputy, TransactionHandle principal) {
    check_entry_allowed();
    ResultCode code;
    TransactionSlot* own = tm_live_slot(deputy, &code);
    if (own == nullptr) return make_result(code);
    if (principal == kNoTransaction || handle_number(principal) == 0) {
        // What it took goes back only when its locks are dropped.
        if (holds_taken(own)) return make_result(kObjectLocked);
        end_deputy_relation(own);
        return make_result(0);
    }
    TransactionSlot* other = tm_live_slot(principal, &code);
    if (other == nullptr) return make_result(code);
    if (other == own || live_principal(other) != nullptr || live_deputy(own) != nullptr) {
        return make_result(kBadTransactionId);
    }
    const TransactionSlot* current = live_principal(own);
    const TransactionSlot* existing = live_deputy(other);
    if ((current != nullptr && current != other) || (existing != nullptr && existing != own)) {
        return make_result(kBadTransactionId);
    }
    if (handle_number(own->principal) == 0) ++deputy_fields_set;
    own->principal = principal;
    WakeList wake;
    {
        FirstPhase phase;
        // A deputy that waits already may be waiting for its principal alone.
        if (is_waiting(own)) retry_queue_of(own, &wake);
        // The principal now waits for the deputy: that may close a cycle.
        note_new_holder(&wake, other->slot_index);
    }
    run_wake_calls(&wake);
    return make_result(0);
}

Result32 lock_take_over(TransactionHandle deputy, uint32_t set_id, int64_t object_id) {
    check_entry_allowed();
    ResultCode code;
    TransactionSlot* own = tm_live_slot(deputy, &code);
    if (own == nullptr) return make_result(code);
    DataSet* set = check_set_id(set_id, kLockSource, __LINE__);
    if (set == nullptr) return make_result(kInternalError);
    TransactionSlot* principal = live_principal(own);
    if (principal == nullptr) return make_result(0);
    WakeList wake;
    ResultCode result;
    {
        FirstPhase phase;
        result = take_over(set, own, principal, object_id);
        // Should the deputy wait elsewhere, what it took may close a cycle.
        if (result == 0) note_new_holder(&wake, own->slot_index);
    }
    run_wake_calls(&wake);
    return make_result(result);
}

}  // namespace qx
