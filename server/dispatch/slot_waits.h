// Requests waiting for a transaction slot. A request that may begin a transaction while
// the transaction table has no room for it is not refused at once: it waits, in arrival
// order, until a slot frees or its lock wait limit (the request's, in hundredths of a
// second; -1 none, 0 no wait) passes; then it is answered -12695 "Too many active
// transactions".
//
// Two kinds wait apart: a BEGIN that opens a user transaction runs only while more than
// a small reserve of slots is free, so that the statements of the user transactions
// already open (each may need a short transaction of its own and a second one for a
// change under row locks) always find theirs; those statements wait first.
//
// Invariants:
//  1. An entry waits at most once, and runs or is answered exactly once (a dropped
//     connection's entry is forgotten unanswered: its process ends the connection).
//  2. Within a kind, entries run in arrival order; no request overtakes a waiter of its
//     kind, even when a slot is free at its arrival.
//  3. A waiter whose limit passed is answered -12695 at the next pass unless it may run.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "server/statements/statement_queue.h"

namespace qx {

// True when the entry (checked, not yet prepared) does not run now: it waits, or it may
// not wait and was answered -12695; the caller runs nothing of it.
bool wait_for_transaction_slot(StatementEntry* entry);
// Runs the waiters that may run now (`run` is the dispatch of an admitted entry) and
// limits the server's next wait to the nearest limit; the count run.
int serve_slot_waiters(uint32_t now, Result32 (*run)(StatementEntry*));
// The connection dropped: its waiting entry is forgotten.
void forget_slot_waiter(int32_t connection);
// The connection's request was cancelled: its waiting entry leaves the queue; true when
// there was one (the caller answers it).
bool cancel_slot_waiter(int32_t connection);
int slot_waiters_queued();
// Frees the queue (server exit); nothing is answered.
void drop_slot_waiters();
// An empty queue on a new server heap (the old heap's block is gone with it).
void reset_slot_waiters();

}  // namespace qx
