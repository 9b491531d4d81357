// trans_obj_xlock: a transaction's U or X lock on an object moves to another one (the
// rows a system transaction inserted, for the user's transaction). The target's set is
// then marked changed: the moved lock covers a change (invariant 8).
#include "common/base/result_code.h"
#include "trans/locks/lock_internal.h"
#include "trans/locks/lock_manager.h"

namespace qx {

namespace {

// Takes IX for the target past the queue (the object is locked already, nobody waits
// for the set's sake) and moves the node; a deputy of the target that waits for the
// object may then take it over (its walk).
ResultCode move_lock(DataSet* set, ObjectLockNode* node, TransactionSlot* to, TransactionSlot* from,
                     WakeList* wake) {
    const ResultCode intention = slock(set, to, kSetIX, false);
    if (intention == 1) return 0;
    if (intention != 0) return intention;
    note_new_holder(wake, to->slot_index);
    if (node == nullptr || to == from) return 0;
    SetDirectoryEntry* target_entry = own_entry(to, set->set_id);
    if (own_object(target_entry, node->object_id, set->granularity) != node &&
        !add_own_object(target_entry, node, node->object_id, set->granularity)) {
        return kTransNoMemory;
    }
    remove_own_object(own_entry(from, set->set_id), node->object_id, set->granularity);
    if (is_shared_holder(node, to->slot_index)) del_trn_from_list(node, to->slot_index);
    node->owner = to->slot_index;
    target_entry->changed = 1;
    settle_object(set, node, wake);
    return 0;
}

}  // namespace

Result32 trans_obj_xlock(TransactionHandle target, TransactionHandle source, uint32_t set_id,
                         uint32_t object_id) {
    check_entry_allowed();
    ResultCode code;
    TransactionSlot* to = tm_live_slot(target, &code);
    if (to == nullptr) return make_result(code);
    TransactionSlot* from = tm_live_slot(source, &code);
    if (from == nullptr) return make_result(code);
    DataSet* set = check_set_id(set_id, kLockSource, __LINE__);
    if (set == nullptr) return make_result(kInternalError);
    const SetDirectoryEntry* source_entry = own_entry(from, set_id);
    auto* node = source_entry != nullptr
                     ? static_cast<ObjectLockNode*>(own_object(source_entry, object_id, set->granularity))
                     : nullptr;
    // Only the owner of a U or X lock gives it away: a shared holder would stay behind
    // with no directory entry. A lock lent between a principal and its deputy stays
    // between them (the principal's directory still holds it).
    if (node != nullptr && (node->lent_from != kNotQueued ||
                            node_mode_of(node, from->slot_index) < kObjU)) {
        return make_result(kObjectLocked);
    }
    WakeList wake;
    ResultCode result;
    {
        FirstPhase phase;
        result = move_lock(set, node, to, from, &wake);
    }
    run_wake_calls(&wake);
    return make_result(result);
}

}  // namespace qx
