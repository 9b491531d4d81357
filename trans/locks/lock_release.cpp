// Releases: unlock_set, unlock_obj, drop_weak_slocks and drop_locks. Each runs its
// state changes and walks first and calls the collected signals after (invariant 7);
// on a changed set the locks that cover changes stay (invariant 8); what a deputy took
// goes back to its principal, what a principal lent stays with the deputy (invariant 9).
#include "common/base/result_code.h"
#include "trans/locks/lock_internal.h"
#include "trans/locks/lock_manager.h"
#include "trans/support/fixed_alloc.h"

namespace qx {

namespace {

// Nodes a release walk freed, still in their set's directory. They leave it together
// after the walk, last first: the walk meets them in key order, and taking the lowest
// key out of a leaf first would move the rest of the leaf at every node. Nothing looks
// them up meanwhile: they are free with empty queues, and the walk's grants touch only
// the nodes whose queues they serve.
// With `sweep`, the set's directory holds no node but the releasing transaction's
// (invariant 5: its own directory's nodes are all there, and the counts are equal): the
// freed nodes are not kept here, one pass over the directory takes them out at the end.
struct FreedNodes {
    static constexpr int kRoom = 128;
    bool sweep = false;
    int count = 0;
    ObjectLockNode* nodes[kRoom];
};

int free_node(void* node, void*) {
    free_obj(node);
    return 0;
}

// Keeps a node that is held or awaited; frees one that is neither (invariant 5).
int keep_busy_node(void* entry, void*) {
    auto* node = static_cast<ObjectLockNode*>(entry);
    if (node->mode != 0 || node->queue_head != kNotQueued) return 1;
    free_obj(node);
    return 0;
}

// When the freed nodes are all the set's directory holds (a reader alone on its rows),
// the directory is emptied leaf by leaf instead of searched node by node.
void forget_freed(DataSet* set, FreedNodes* freed) {
    EhashDirectory* objects = *set_objects(set);
    if (freed->sweep) {
        ehash_retain(objects, &keep_busy_node, nullptr);
        return;
    }
    if (freed->count == objects->entry_count) {
        ehash_retain(objects, &free_node, nullptr);
        freed->count = 0;
        return;
    }
    while (freed->count > 0) forget_object_if_free(set, freed->nodes[--freed->count]);
}

struct NodeRelease {
    DataSet* set;
    uint8_t own;
    bool keep_changed;
    WakeList* wake;
    FreedNodes* freed;  // null: a node freed goes at once
};

bool covers_change(int object_mode) {
    return object_mode == kObjU || object_mode == kObjX;
}

// Whether a node stays in the transaction's own directory.
bool keeps_node(const ObjectLockNode* node, const NodeRelease& release) {
    if (!release.keep_changed) return false;
    if (node->lent_from == release.own && covers_change(node->lent_mode)) return true;
    return covers_change(node_mode_of(node, release.own));
}

// Lets a node go: a lent one stays with the deputy as its own (a place the principal
// took on it since is released), a taken one goes back to the principal, any other is
// released; then its walk, or it is freed.
void let_go(ObjectLockNode* node, const NodeRelease& release) {
    if (node->lent_from == release.own) {
        node->lent_from = kNotQueued;
        node->lent_to = kNotQueued;
        node->lent_mode = 0;
        if (node_mode_of(node, release.own) == 0) return;
    }
    if (node->lent_to == release.own) {
        return_object(release.set, node, slot_at(release.own), release.wake);
    } else {
        ounlock_state(node, release.own);
    }
    FreedNodes* freed = release.freed;
    if (freed == nullptr || node->queue_head != kNotQueued || node->mode != 0) {
        settle_object(release.set, node, release.wake);
        return;
    }
    if (freed->sweep) return;
    if (freed->count == FreedNodes::kRoom) forget_freed(release.set, freed);
    freed->nodes[freed->count++] = node;
}

// One node of the transaction's own directory: 1 keeps it there, 0 lets it go.
int release_node(void* entry, void* context) {
    auto* node = static_cast<ObjectLockNode*>(entry);
    const auto* release = static_cast<const NodeRelease*>(context);
    if (keeps_node(node, *release)) return 1;
    let_go(node, *release);
    return 0;
}

}  // namespace

void release_set(TransactionSlot* slot, uint32_t set_id, bool keep_changed, WakeList* wake) {
    SetDirectoryEntry* entry = own_entry(slot, set_id);
    if (entry == nullptr) return;
    DataSet* set = find_set_by_id(set_id);
    if (set == nullptr || set != entry->set) {
        // The set is gone: nothing of its state can be touched, only the entry goes.
        log_bad_set_id(set_id, kLockSource, __LINE__, 0);
        drop_ehash_dir(entry->objects, nullptr);
        del_set(nullptr, slot->sets, set_id);
        return;
    }
    if (is_waiting(slot) && slot->awaited_set == set) take_out_of_queue(slot, wake);
    const bool keep = keep_changed && entry->changed != 0;
    FreedNodes freed;
    freed.sweep = entry->objects != nullptr && entry->objects->entry_count > FreedNodes::kRoom &&
                  (*set_objects(set))->entry_count == entry->objects->entry_count;
    NodeRelease release{set, slot->slot_index, keep, wake, &freed};
    const int32_t kept = entry->objects != nullptr ? ehash_retain(entry->objects, &release_node, &release) : 0;
    forget_freed(set, &freed);
    entry = own_entry(slot, set_id);
    const int mode = sgetlock(set, slot->slot_index);
    if (kept > 0 || (keep && (mode == kSetIX || mode == kSetSIX || mode == kSetX))) return;
    if (entry->lent != 0) {
        if (keep) return;
        forget_lent_set(set, slot->slot_index);
        entry->lent = 0;
    }
    if (entry->taken_mode != 0) {
        return_set(set, slot, entry, wake);
    } else {
        sunlock_state(set, slot->slot_index);
    }
    drop_ehash_dir(entry->objects, nullptr);
    del_set(nullptr, slot->sets, set_id);
    settle_set(set, wake);
}

void drop_weak_set(TransactionSlot* slot, DataSet* set, WakeList* wake) {
    const int combined = set->lock.mode;
    if (combined != kSetIS && combined != kSetIX) return;
    if ((*set_objects(set))->entry_count != 0) return;
    release_set(slot, set->set_id, true, wake);
}

void unlock_set(TransactionHandle handle, uint32_t set_id) {
    check_entry_allowed();
    ResultCode code;
    TransactionSlot* slot = tm_live_slot(handle, &code);
    if (slot == nullptr) {
        tm_global_error = code;
        return;
    }
    WakeList wake;
    {
        FirstPhase phase;
        release_set(slot, set_id, true, &wake);
    }
    run_wake_calls(&wake);
}

void unlock_obj(TransactionHandle handle, uint32_t set_id, uint32_t object_id) {
    check_entry_allowed();
    ResultCode code;
    TransactionSlot* slot = tm_live_slot(handle, &code);
    if (slot == nullptr) {
        tm_global_error = code;
        return;
    }
    SetDirectoryEntry* entry = own_entry(slot, set_id);
    if (entry == nullptr) return;
    DataSet* set = check_set_id(set_id, kLockSource, __LINE__);
    if (set == nullptr) return;
    auto* node = static_cast<ObjectLockNode*>(own_object(entry, object_id, set->granularity));
    if (node == nullptr) return;
    WakeList wake;
    {
        FirstPhase phase;
        const NodeRelease release{set, slot->slot_index, entry->changed != 0, &wake, nullptr};
        if (!keeps_node(node, release)) {
            remove_own_object(entry, object_id, set->granularity);
            let_go(node, release);
        }
        drop_weak_set(slot, set, &wake);
    }
    run_wake_calls(&wake);
}

void drop_weak_slocks(TransactionHandle handle, SetSlot* entry) {
    check_entry_allowed();
    ResultCode code;
    TransactionSlot* slot = tm_live_slot(handle, &code);
    if (slot == nullptr || entry == nullptr || entry->set == nullptr) return;
    WakeList wake;
    {
        FirstPhase phase;
        drop_weak_set(slot, entry->set, &wake);
    }
    run_wake_calls(&wake);
}

void drop_locks(TransactionSlot* slot) {
    check_entry_allowed();
    if (slot->sets == nullptr) {
        end_deputy_relation(slot);
        return;
    }
    WakeList wake;
    {
        FirstPhase phase;
        // In set-id order: each release takes the first entry out.
        while (slot->sets->count > 0) release_set(slot, set_dir_entries(slot->sets)[0].set_id, false, &wake);
        drop_set_dir(slot->sets);
        slot->sets = nullptr;
        end_deputy_relation(slot);
    }
    run_wake_calls(&wake);
}

Result32 lock_note_change(TransactionHandle handle, uint32_t set_id) {
    check_entry_allowed();
    ResultCode code;
    TransactionSlot* slot = tm_live_slot(handle, &code);
    if (slot == nullptr) return make_result(code);
    if (SetDirectoryEntry* entry = own_entry(slot, set_id)) entry->changed = 1;
    return make_result(0);
}

}  // namespace qx
