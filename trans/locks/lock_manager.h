// The lock manager: set locks on whole data sets, object locks on single objects of a
// set (a byte offset; 0 the file header), waiter queues, deadlock detection, the
// deputy relation and the transfer of locks between transactions. Nothing here
// blocks: a request is granted, refused, or queued and answered later through the
// caller's signal function.
//
// Invariants (code cites them by number):
// 1. A slot holds at most one place on a set (IS bitmap, main bitmap or owner) and at
//    most one on an object (owner or shared list); the combined mode admits exactly
//    the places of its row in the table of set_transitions.cpp.
// 2. Holder counts equal the popcounts of their bitmaps; a bitmap exists only while it
//    has holders and goes back to its pool all zero (it is not cleared when taken).
// 3. A waiting slot is in exactly one queue, a set's or an object's, a ring through
//    queue_next/queue_previous with the head in the set or node; not waiting: 255.
// 4. Queue rule: a request that needs a new holder place is refused while the queue is
//    not empty and the requester is not its head; a refused waiter keeps its place.
// 5. A node is in its set's object directory from its first request until it is free
//    with an empty queue, and in the object directory of every transaction that holds
//    it (and of a principal that lent it to its deputy).
// 6. A transaction's set-directory entry lives while it holds a set lock there, while
//    its deputy holds that lock lent, or while locks of a changed set are kept.
// 7. Two phases: an operation brings every queue and holder to its final state first
//    and calls the signals after (signals see each waiter granted or still queued,
//    never half-moved); no lock entry point runs during a first phase.
// 8. On a set the transaction changed (lock_note_change, trans_obj_xlock), its U/X
//    object locks and IX/SIX/X set lock stay until drop_locks.
// 9. Lending comes in pairs: a node's lent_from names the principal whose directory
//    still holds it, a deputy's entry taken_mode pairs with the principal's lent entry.
//    A deputy's release returns what it took (in the mode taken, before any walk); a
//    principal's end clears the marks, and the deputy then holds them as its own.
// 10. Deadlock victims are never rolled back here: they leave their queue, are
//    signalled -913 if they waited, and are handed to tm_defer_abort.
// 11. No cycle of waits that take part in detection stands after an operation: a
//     refused request is checked, and so is every wait that new holdings may close (a
//     principal counts as waiting for its deputy).
//
// A waiter's life:
//   request --granted--> holder
//      | refused, may wait
//      v
//   queued --wake-up walk grants--> holder (signal 0, or 1 for a covered set request)
//      | time-out pass / deadlock victim / rollback
//      v
//   out of the queue (signal -10105 / -913 / none)
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "trans/locks/lock_modes.h"
#include "trans/manager/transaction_manager.h"

namespace qx {

struct SetSlot;

// Results are 32-bit with the 16-bit code in the low half (result_primary).

// 0 granted; 1 held already or covered; -10105 refused without waiting (wait time 0 or
// no function); -12890 queued, fn(data, result) later; -913 this transaction is the
// deadlock victim; -12589 no memory; -12861 bad set id (logged); handle codes.
Result32 sql_lock_set(TransactionHandle handle, uint32_t set_id, SetLockMode mode, void* data,
                      TransactionSignalFn fn);
// As sql_lock_set, but never 1: a request the set lock covers yields 0 and records no
// object lock. An object request that would have to wait without a function is -10105.
Result32 sql_lock_obj(TransactionHandle handle, uint32_t set_id, uint32_t object_id,
                      ObjectLockMode mode, void* data, TransactionSignalFn fn);
// Failures of the unlocks go only to tm_global_error.
void unlock_set(TransactionHandle handle, uint32_t set_id);
void unlock_obj(TransactionHandle handle, uint32_t set_id, uint32_t object_id);
// Releases the transaction's set lock when the set's combined mode is IS or IX and no
// object of the set is locked or awaited by anyone.
void drop_weak_slocks(TransactionHandle handle, SetSlot* entry);
// Every lock of the transaction, then its set directory (commit and rollback).
void drop_locks(TransactionSlot* slot);
// Moves the source's U or X lock on the object to the target, which takes IX on the set
// past the queue: 0 done or nothing to move; -10105 the target cannot have IX, or the
// source holds the object only shared (nothing changed).
Result32 trans_obj_xlock(TransactionHandle target, TransactionHandle source, uint32_t set_id,
                         uint32_t object_id);
// The SetLockMode / ObjectLockMode the transaction holds, or a handle code or -12861.
Result32 set_lock(TransactionHandle handle, uint32_t set_id);
Result32 obj_lock(TransactionHandle handle, uint32_t set_id, uint32_t object_id);

// The deputy relation: the deputy's requests refused only by its principal take the
// principal's holding over (and give it back when the deputy ends); for deadlock
// detection the principal waits for its deputy. A principal of kNoTransaction ends the
// relation (-10105 while the deputy holds anything it took). -12840 also for a deputy
// of a deputy, or a second deputy of a principal.
Result32 lock_set_deputy(TransactionHandle deputy, TransactionHandle principal);
// Moves the principal's holding on the set (object_id -1) or on one object to the
// deputy at once, never waiting: 0 (also when there is nothing to move), -10105 when
// others keep the deputy from the set, -12589, -12861, handle codes.
Result32 lock_take_over(TransactionHandle deputy, uint32_t set_id, int64_t object_id);
// The transaction changed the set (invariant 8). 0 or a handle code.
Result32 lock_note_change(TransactionHandle handle, uint32_t set_id);

// A caller-owned cursor over the holders of every known set, in set_by_id order.
struct SetLockCursor {
    int32_t index;      // place in set_by_id
    uint32_t set_id;    // the set being listed, 0 before its first holder
    uint8_t step;       // which place of the set is listed
    uint16_t position;  // next slot of a bitmap
};
void begin_set_lock_scan(SetLockCursor* cursor);
// 1 with the next (set id, transaction number, mode), 0 at the end. Per set: mode 1 each
// IS holder; 5 the owner; 4 the owner, then IS holders as 1; 2 and 3 the IS holders as
// 1, then the main holders in the set's mode. Read-only; a set closed meanwhile is
// skipped.
int next_set_lock(SetLockCursor* cursor, uint32_t* set_id, uint32_t* number, uint8_t* mode);

}  // namespace qx
