// What the files of the lock manager share. Invariant numbers are those of
// lock_manager.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "trans/ehash.h"
#include "trans/locks/lock_modes.h"
#include "trans/locks/object_lock_node.h"
#include "trans/manager/transaction_manager.h"
#include "trans/sets/data_set.h"

namespace qx {

// The source name in bad-set-id lines.
inline constexpr const char* kLockSource = "trans/lockmgr";
inline constexpr int kMaxSlots = 256;

// ---- Slots and handles ---------------------------------------------------------
TransactionSlot* slot_at(uint8_t index);
TransactionHandle handle_of(const TransactionSlot* slot);
inline bool is_waiting(const TransactionSlot* slot) {
    return slot->queue_previous != kNotQueued;
}
// Wait -1, or at least the deadlock setting when that is not 0 (item 516).
bool takes_part_in_detection(const TransactionSlot* slot);

// ---- First-phase guard (invariant 7) -------------------------------------------
class FirstPhase {
  public:
    FirstPhase();
    ~FirstPhase();
    FirstPhase(const FirstPhase&) = delete;
    FirstPhase& operator=(const FirstPhase&) = delete;
};
// Asserts in debug builds that no walk's first phase is running.
void check_entry_allowed();

// ---- Signals collected in a first phase and called after it --------------------
struct WakeCall {
    uint8_t slot;
    uint32_t number;  // the call is dropped when the slot no longer runs this transaction
    TransactionSignal signal;
    ResultCode result;
};
struct WakeList {
    int count = 0;
    WakeCall calls[2 * kMaxSlots];
    // Slots that got holdings others may now wait for (note_new_holder).
    bool recheck_any = false;
    uint8_t recheck[kMaxSlots / 8] = {};
};
void add_wake_call(WakeList* wake, const TransactionSlot* slot, TransactionSignal signal,
                   ResultCode result);
// The end of the first phase (the deadlock checks of note_new_holder, which may add
// calls), then the second phase: the collected signals.
void run_wake_calls(WakeList* wake);

// ---- Holder bitmaps (holder_bitmaps.cpp) -----------------------------------------
inline bool bitmap_has(const uint8_t* bitmap, uint8_t slot) {
    return bitmap != nullptr && (bitmap[slot >> 3] >> (slot & 7) & 1) != 0;
}
inline void bitmap_set(uint8_t* bitmap, uint8_t slot) {
    bitmap[slot >> 3] = static_cast<uint8_t>(bitmap[slot >> 3] | 1u << (slot & 7));
}
inline void bitmap_clear(uint8_t* bitmap, uint8_t slot) {
    bitmap[slot >> 3] = static_cast<uint8_t>(bitmap[slot >> 3] & ~(1u << (slot & 7)));
}
int bitmap_bytes();
// A bitmap from the reserve, else from the pool; null when the pool fails.
uint8_t* take_bitmap();
// Back to the pool; it must be all zero (invariant 2).
void give_bitmap(uint8_t* bitmap);
// The next slot at or after `from` whose bit is set, or -1.
int next_bit(const uint8_t* bitmap, int from);
int popcount(const uint8_t* bitmap);
// A bitmap kept aside so that a deputy's return cannot fail for memory.
class BitmapReserve {
  public:
    BitmapReserve();  // ok() false when the pool had none
    ~BitmapReserve();  // an unused reserve goes back
    BitmapReserve(const BitmapReserve&) = delete;
    BitmapReserve& operator=(const BitmapReserve&) = delete;
    bool ok() const { return ok_; }

  private:
    bool ok_;
};

// Shared holders of a node.
bool is_shared_holder(const ObjectLockNode* node, uint8_t slot);
// Adds a holder; a fifth needs a bitmap (take_bitmap), else -12589 with nothing changed.
ResultCode add_trn_to_list(ObjectLockNode* node, uint8_t slot);
void del_trn_from_list(ObjectLockNode* node, uint8_t slot);
// Replaces one holder by another that is not a holder, in place.
void replace_in_list(ObjectLockNode* node, uint8_t from, uint8_t to);
// Calls fn(slot) for every shared holder: inline in list order, else by slot.
template <typename Fn>
void for_each_shared_holder(const ObjectLockNode* node, Fn fn) {
    if (node->shared_count <= kInlineHolders) {
        for (int i = 0; i < node->shared_count; ++i) fn(node->inline_holders[i]);
        return;
    }
    for (int s = next_bit(node->holder_bitmap, 0); s >= 0; s = next_bit(node->holder_bitmap, s + 1)) {
        fn(static_cast<uint8_t>(s));
    }
}

// ---- A transaction's own objects of a set (object_transitions.cpp) -----------------
// The entry's object directory is made with its first object (add_set makes none), so
// a set locked without object locks costs no directory; null holds no object.
void* own_object(const SetDirectoryEntry* entry, uint32_t object_id, int shift);
// false when no memory can be had.
bool add_own_object(SetDirectoryEntry* entry, void* node, uint32_t object_id, int shift);
void remove_own_object(SetDirectoryEntry* entry, uint32_t object_id, int shift);

// ---- Set transitions (set_transitions.cpp) ---------------------------------------
// The transaction's entry for the set, made when missing; null when that fails.
SetDirectoryEntry* enter_set(TransactionSlot* slot, DataSet* set);
SetDirectoryEntry* own_entry(TransactionSlot* slot, uint32_t set_id);
// 0, 1, -10105 or -12589 (the state unchanged on the last two). Without the queue rule
// when queue_rule is false.
ResultCode slock(DataSet* set, TransactionSlot* slot, int mode, bool queue_rule = true);
// What slock answers an IS or IX request of a slot whose set lock grants it as it
// stands (0, or 1 where it covers the objects), with nothing changed; -1 otherwise.
int held_intention(const DataSet* set, uint8_t slot, int mode);
// The mode the slot holds on the set (0 none).
int sgetlock(const DataSet* set, uint8_t slot);
// Takes the slot's place out of the state; false when it held none. Nothing more.
bool sunlock_state(DataSet* set, uint8_t slot);
// Moves `from`'s place to `to`, merging with what `to` holds (the stronger place
// stays); allocates nothing.
void move_set_place(DataSet* set, uint8_t from, uint8_t to);
// After a release: the pending granularity once the set is free, then the walk.
void settle_set(DataSet* set, WakeList* wake);

// ---- Object transitions (object_transitions.cpp) ----------------------------------
EhashDirectory** set_objects(const DataSet* set);
ObjectLockNode* find_object(DataSet* set, uint32_t object_id);
// Finds or makes the node; null with *code -12589.
ObjectLockNode* get_object(DataSet* set, uint32_t object_id, ResultCode* code);
// A free node with nobody waiting leaves the set's directory and goes back.
void forget_object_if_free(DataSet* set, ObjectLockNode* node);
// 0, -10105 or -12589 (unchanged). Enters the node into the slot's own directory.
ResultCode olock(DataSet* set, ObjectLockNode* node, TransactionSlot* slot, int mode,
                 bool queue_rule = true);
// The slot's place: 0 none, 1 shared holder, 2 or 3 owner.
int node_mode_of(const ObjectLockNode* node, uint8_t slot);
bool ounlock_state(ObjectLockNode* node, uint8_t slot);
void move_node_place(ObjectLockNode* node, uint8_t from, uint8_t to);
// After a release: the node is freed, or its walk runs.
void settle_object(DataSet* set, ObjectLockNode* node, WakeList* wake);

// ---- Queues and walks (wait_queues.cpp) --------------------------------------------
void queue_append(uint8_t* head, TransactionSlot* slot);
void queue_remove(uint8_t* head, TransactionSlot* slot);
// The queue from head to tail; the count.
int queue_snapshot(uint8_t head, uint8_t out[kMaxSlots]);
void walk_set_queue(DataSet* set, WakeList* wake);
void walk_object_queue(DataSet* set, ObjectLockNode* node, WakeList* wake);
// Takes a waiter out of its queue as the manager's dequeue does (fields cleared); a
// new head gets its walk. The set of an object wait is remembered in awaited_set_entry.
void take_out_of_queue(TransactionSlot* slot, WakeList* wake);
// The manager's dequeue hook.
void lock_unlink_waiter(TransactionSlot* slot);
// The saved pair of a set wait made for an object request.
void resolved_obj_lock(void* data, ResultCode result);

// ---- Requests (lock_requests.cpp) ---------------------------------------------------
ResultCode internal_obj_lock(TransactionSlot* slot, DataSet* set, uint32_t object_id, int mode,
                             TransactionSignal signal, bool second_step);

// ---- Deputies (deputies.cpp) ---------------------------------------------------------
TransactionSlot* live_principal(const TransactionSlot* slot);
TransactionSlot* live_deputy(const TransactionSlot* slot);
// Deadlock detection sees a principal whose deputy lives (and is no victim yet) as
// waiting for that deputy; the deputy stands in for it in the victim choice.
uint8_t waited_deputy(uint8_t slot);  // kNotQueued none
uint8_t stand_in(uint8_t slot);
// A blocker a request does not really wait for: the requester's own principal (taken
// over instead) or a victim already chosen (its locks go at the next service).
bool passes_blocker(uint8_t requesting, uint8_t blocker);
// slock / olock with the deputy's rule: refused only by its principal, the principal's
// holding moves over and the request is applied again.
ResultCode slock_as_deputy(DataSet* set, TransactionSlot* slot, int mode, bool queue_rule = true);
ResultCode olock_as_deputy(DataSet* set, ObjectLockNode* node, TransactionSlot* slot, int mode);
// A deputy's release of a node it took: back to the principal (marks cleared).
void return_object(DataSet* set, ObjectLockNode* node, TransactionSlot* deputy, WakeList* wake);
// A deputy's release of a set lock it took (entry's taken_mode): back to the principal.
void return_set(DataSet* set, TransactionSlot* deputy, SetDirectoryEntry* entry, WakeList* wake);
// A principal lets go of what it lent: the deputy keeps it as its own.
void forget_lent_set(DataSet* set, uint8_t principal);
// The slot is a deputy no more (its locks are gone).
void end_deputy_relation(TransactionSlot* slot);

// ---- Rechecks after new holdings (deadlock_recheck.cpp) ------------------------------
// A transaction got holdings others may now wait for (a grant, a return to a principal,
// a moved lock, a new deputy). Only a refused request is checked for deadlocks, so a
// cycle such a change closes runs through a transaction that waits itself, or through
// a principal, which waits for its deputy: before the signals are called, the slot's
// own wait, else its deputy's, is checked again (recheck_new_holders).
void note_new_holder(WakeList* wake, uint8_t slot);
void recheck_new_holders(WakeList* wake);
// A request of the slot was granted: the check above when it waits elsewhere or is a
// principal. true when it ran, and with it signals that may have ended transactions.
bool recheck_after_grant(const TransactionSlot* slot);

// ---- Release (lock_release.cpp) -------------------------------------------------------
// unlock_set for a resolved slot; `keep_changed` applies invariant 8.
void release_set(TransactionSlot* slot, uint32_t set_id, bool keep_changed, WakeList* wake);
// drop_weak_slocks for a resolved slot.
void drop_weak_set(TransactionSlot* slot, DataSet* set, WakeList* wake);

// ---- Deadlocks -------------------------------------------------------------------------
struct Blocker {
    uint8_t slot;
    uint8_t mode;  // the mode it is shown holding
};
// The holders that block a request (the requester never); bitmap holders by slot.
int set_blockers(const DataSet* set, int mode, uint8_t requester, Blocker out[kMaxSlots]);
int object_blockers(const ObjectLockNode* node, int mode, uint8_t requester,
                    Blocker out[kMaxSlots]);

// A request under test: a waiter's recorded one, or a requester's new one.
struct PendingRequest {
    uint8_t slot;
    DataSet* set;
    ObjectLockNode* node;  // null for a set request
    uint8_t mode;
};
bool pending_of(const TransactionSlot* slot, PendingRequest* out);

// The text buffer of a check.
struct ChainText {
    char* text;
    size_t size;
    size_t length;
};
using BlockerTest = uint8_t (*)(uint8_t origin, uint8_t blocker, ChainText* chain);
uint8_t detect_deadlock_set(uint8_t requesting, int mode, DataSet* set, uint8_t origin,
                            BlockerTest test, ChainText* chain);
uint8_t detect_deadlock_obj(uint8_t requesting, int mode, const char* file_name,
                            ObjectLockNode* node, uint8_t origin, BlockerTest test,
                            ChainText* chain);
uint8_t check_waiting(uint8_t origin, uint8_t blocker, ChainText* chain);
uint8_t check_equal(uint8_t origin, uint8_t blocker, ChainText* chain);
int cmp_priority(uint8_t requester, uint8_t other);

// A cycle of the full search, from the requester round to it.
struct WaitCycle {
    int length;
    uint8_t slots[kMaxSlots];
};
// The cycle of -1 waits (or waits past item 516) through the request, if any.
bool find_wait_cycle(const PendingRequest& request, WaitCycle* cycle);
// Whether the request waits for the slot (a blocker, or a slot ahead of it that the
// queue rule makes it wait behind), with the mode shown for it.
bool waits_for_slot(const PendingRequest& request, uint8_t slot, uint8_t* mode);
// Both checks and the victim: kNotQueued none, else the victim's slot (reported).
uint8_t resolve_deadlock(const PendingRequest& request);
// Takes the victim out of its queue, hands it to tm_defer_abort and signals it -913.
void abort_victim(uint8_t victim, WakeList* wake);

void log_deadlock(uint8_t requesting, DataSet* set, ObjectLockNode* node, int mode,
                  uint8_t other, bool requester_is_victim, uint8_t victim);
void log_transaction(const TransactionSlot* slot, const char* suffix);
void log_cycle(const PendingRequest& request, const WaitCycle& cycle, uint8_t victim);
// One chain line, appended (cut at the buffer's end).
void set_lock_string(const char* verb, ChainText* chain, uint8_t slot, int mode,
                     const DataSet* set);
void obj_lock_string(const char* verb, ChainText* chain, uint8_t slot, int mode,
                     const char* file_name, const ObjectLockNode* node);

}  // namespace qx
