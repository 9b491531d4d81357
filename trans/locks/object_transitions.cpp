// Object transitions (olock), the release of a place (ounlock) and the nodes' life in
// their set's object directory (invariant 5).
//
// Rows of olock, by node mode x requested mode ("enter" adds the node to the
// requester's own object directory for the set):
//   0 | 1      holders = own, enter, mode 1
//   0 | 2, 3   enter, owner = own, mode = requested
//   1 | 1      a holder: nothing; else queue rule, enter, add to the holders
//   1 | 2      a holder leaves the holders, else queue rule and enter; owner = own, mode 2
//   1 | 3      own the only holder: owner = own, mode 3; else -10105
//   2 | 1      the owner: nothing; else as 1 | 1
//   2 | 2      the owner: 0; else -10105
//   2 | 3      the owner and no shared holders: mode 3; else -10105
//   3 | any    the owner: 0; else -10105
#include "common/base/result_code.h"
#include "trans/locks/lock_internal.h"
#include "trans/support/fixed_alloc.h"

namespace qx {

void* own_object(const SetDirectoryEntry* entry, uint32_t object_id, int shift) {
    return entry->objects != nullptr ? find_node(entry->objects, object_id, shift) : nullptr;
}

bool add_own_object(SetDirectoryEntry* entry, void* node, uint32_t object_id, int shift) {
    if (entry->objects == nullptr && (entry->objects = create_ehash_dir(nullptr, nullptr)) == nullptr) return false;
    return add_node(&entry->objects, node, object_id, shift, nullptr, nullptr) != 0;
}

void remove_own_object(SetDirectoryEntry* entry, uint32_t object_id, int shift) {
    if (entry->objects != nullptr) del_node(entry->objects, object_id, shift, nullptr);
}

namespace {

bool queue_refuses(const ObjectLockNode* node, uint8_t own, bool queue_rule) {
    return queue_rule && node->queue_head != kNotQueued && node->queue_head != own;
}

// Adds the node to the slot's own directory for the set unless it is there (a lent
// node stays in its principal's directory). `listed` false spares the search where the
// node can be in no directory: nobody holds it and it is not lent (invariants 5, 9).
bool enter_object(DataSet* set, ObjectLockNode* node, TransactionSlot* slot, bool listed = true) {
    SetDirectoryEntry* entry = own_entry(slot, set->set_id);
    if (entry == nullptr) return false;
    if (listed && own_object(entry, node->object_id, set->granularity) == node) return true;
    return add_own_object(entry, node, node->object_id, set->granularity);
}

void leave_object(DataSet* set, ObjectLockNode* node, TransactionSlot* slot) {
    if (SetDirectoryEntry* entry = own_entry(slot, set->set_id)) {
        if (own_object(entry, node->object_id, set->granularity) == node) {
            remove_own_object(entry, node->object_id, set->granularity);
        }
    }
}

ResultCode add_shared(DataSet* set, ObjectLockNode* node, TransactionSlot* slot, bool queue_rule) {
    const uint8_t own = slot->slot_index;
    if (is_shared_holder(node, own)) return 0;
    if (queue_refuses(node, own, queue_rule)) return kObjectLocked;
    if (!enter_object(set, node, slot)) return kTransNoMemory;
    if (add_trn_to_list(node, own) != 0) {
        leave_object(set, node, slot);
        return kTransNoMemory;
    }
    return 0;
}

}  // namespace

EhashDirectory** set_objects(const DataSet* set) {
    return &set_by_id[set->set_id & 0xFFFF].objects;
}

ObjectLockNode* find_object(DataSet* set, uint32_t object_id) {
    return static_cast<ObjectLockNode*>(find_node(*set_objects(set), object_id, set->granularity));
}

ObjectLockNode* get_object(DataSet* set, uint32_t object_id, ResultCode* code) {
    *code = 0;
    if (ObjectLockNode* node = find_object(set, object_id)) return node;
    auto* node = static_cast<ObjectLockNode*>(alloc_obj());
    if (node == nullptr) {
        *code = kTransNoMemory;
        return nullptr;
    }
    *node = ObjectLockNode{};
    node->object_id = object_id;
    node->queue_head = kNotQueued;
    node->lent_from = kNotQueued;
    node->lent_to = kNotQueued;
    if (!add_node(set_objects(set), node, object_id, set->granularity, nullptr, nullptr)) {
        free_obj(node);
        *code = kTransNoMemory;
        return nullptr;
    }
    return node;
}

void forget_object_if_free(DataSet* set, ObjectLockNode* node) {
    if (node->mode != 0 || node->queue_head != kNotQueued) return;
    del_node(*set_objects(set), node->object_id, set->granularity, nullptr);
    free_obj(node);
}

ResultCode olock(DataSet* set, ObjectLockNode* node, TransactionSlot* slot, int mode,
                 bool queue_rule) {
    const uint8_t own = slot->slot_index;
    if (mode == 0) return 0;
    const bool owner = (node->mode == kObjU || node->mode == kObjX) && node->owner == own;
    switch (node->mode) {
        case 0:
            if (!enter_object(set, node, slot, node->lent_from != kNotQueued)) return kTransNoMemory;
            if (mode == kObjS) {
                node->inline_holders[0] = own;
                node->shared_count = 1;
            } else {
                node->owner = own;
            }
            node->mode = static_cast<uint8_t>(mode);
            return 0;
        case kObjS:
            if (mode == kObjS) return add_shared(set, node, slot, queue_rule);
            if (mode == kObjU) {
                if (is_shared_holder(node, own)) {
                    del_trn_from_list(node, own);
                } else {
                    if (queue_refuses(node, own, queue_rule)) return kObjectLocked;
                    if (!enter_object(set, node, slot)) return kTransNoMemory;
                }
                node->owner = own;
                node->mode = kObjU;
                return 0;
            }
            if (node->shared_count == 1 && is_shared_holder(node, own)) {
                node->shared_count = 0;
                node->owner = own;
                node->mode = kObjX;
                return 0;
            }
            return kObjectLocked;
        case kObjU:
            if (mode == kObjS) return owner ? 0 : add_shared(set, node, slot, queue_rule);
            if (mode == kObjU) return owner ? 0 : kObjectLocked;
            if (owner && node->shared_count == 0) {
                node->mode = kObjX;
                return 0;
            }
            return kObjectLocked;
        case kObjX:
            return owner ? 0 : kObjectLocked;
        default:
            return kObjectLocked;
    }
}

int node_mode_of(const ObjectLockNode* node, uint8_t slot) {
    if ((node->mode == kObjU || node->mode == kObjX) && node->owner == slot) return node->mode;
    if ((node->mode == kObjS || node->mode == kObjU) && is_shared_holder(node, slot)) return kObjS;
    return 0;
}

bool ounlock_state(ObjectLockNode* node, uint8_t slot) {
    switch (node_mode_of(node, slot)) {
        case kObjX:
            node->mode = 0;
            return true;
        case kObjU:
            node->mode = node->shared_count > 0 ? kObjS : 0;
            return true;
        case kObjS:
            del_trn_from_list(node, slot);
            if (node->mode == kObjS && node->shared_count == 0) node->mode = 0;
            return true;
        default:
            return false;
    }
}

void move_node_place(ObjectLockNode* node, uint8_t from, uint8_t to) {
    const int from_mode = node_mode_of(node, from);
    const int to_mode = node_mode_of(node, to);
    if (from_mode == 0) return;
    if (from_mode == kObjU || from_mode == kObjX) {
        if (to_mode == kObjS) del_trn_from_list(node, to);
        node->owner = to;
        return;
    }
    if (to_mode != 0) {
        del_trn_from_list(node, from);  // the owner's or holder's place of `to` stays
        return;
    }
    replace_in_list(node, from, to);
}

void settle_object(DataSet* set, ObjectLockNode* node, WakeList* wake) {
    if (node->queue_head != kNotQueued) walk_object_queue(set, node, wake);
    forget_object_if_free(set, node);
}

}  // namespace qx
