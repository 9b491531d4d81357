// Holds on logs: work that still needs records of a log after their transaction has
// ended. A rolled-back owner of a logical undo log keeps its entries (user records) in
// its log until the undo commits. A backup or restore holds the log of its own live
// transaction (a transaction hold), so that all its records stay in one log.
//
// Invariants:
// 1. While a hold stands, its log stays in its slot: the log service neither closes it
//    nor switches into that slot (the active log passes its threshold instead). At the
//    switch forced at kLogSwitchLimit transaction holds are dropped (closing the log
//    aborts their transactions with -12686); any other hold crashes the manager, so
//    recovery does the work.
// 2. A checkpoint of the held log lists the held first position as open, so recovery
//    finds the owner's records (its entries) again by walking back from its last one.
// 3. Listing an ended owner makes recovery undo its records once more. So that no later
//    change is put back by that undo, a checkpoint's start stays at or before the end
//    each log slot had when the hold was taken: every change made after it is redone
//    after the undo.
// 4. A transaction that writes a done-mark (a marking transaction) keeps the start of
//    its slot's checkpoints at or before its first record while it lives, so recovery
//    sees the mark when it sees the transaction commit.
// 5. A start hold keeps the checkpoints of its log at or before a given position and
//    lists nothing: recovery reads the records after it in the redo direction (a
//    committed owner's entries whose finish has not run yet).
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "trans/manager/transaction_manager.h"

namespace qx {

inline constexpr int kNoHold = -1;

// Holds the log in the slot for the transaction whose first record is at `first`;
// the hold's id, or kNoHold with *code (kTransNoMemory, kTmDown for a free slot).
int log_hold(int slot, int32_t first, ResultCode* code);
void log_release(int hold);
// Holds the log now in the slot, its checkpoints starting at or before `first`
// (invariant 5); the hold's id, or kNoHold with *code as log_hold gives it.
int log_hold_start(int slot, int32_t first, ResultCode* code);
// A transaction hold on the log of the live transaction, which must have written a
// record; 0, a handle code, kTmDown without a record, or kTransNoMemory. A second
// call for the same transaction changes nothing.
ResultCode log_hold_transaction(TransactionHandle handle);
void log_release_transaction(TransactionHandle handle);
// Drops the transaction holds on the log now in the slot; how many.
int release_transaction_holds(int slot);
// Whether a hold stands on the log now in the slot.
int log_slot_held(int slot);
// Calls fn(first) for every hold on the log now in the slot; 1, or 0 when fn failed.
int for_each_held_first(int slot, int (*fn)(void* data, int32_t first), void* data);
// The marking transaction's first record bounds its slot's checkpoints (invariant 4).
ResultCode log_hold_marking(TransactionHandle handle);
void log_release_marking(TransactionHandle handle);
// The lowest start a checkpoint of the slot may record (invariants 3 and 4), or -1
// when nothing bounds it.
int32_t log_hold_floor(int slot);
// Drops every hold (a crash or the end of the log manager).
void drop_log_holds();
int log_hold_count();

}  // namespace qx
