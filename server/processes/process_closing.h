// Ending a request's work: its tables and Selections released, its transaction
// committed or rolled back, its logical log executed, a dropped connection's
// dictionary work closed.
//
// Invariants:
//  1. A transaction the process committed is forgotten at once (and its commit noted
//     for the durable answer), so a second close does nothing.
//  2. The rolled-back mark is set exactly when this request rolled back the
//     connection's user transaction.
//  3. dealloc_server_process releases each entry's set lock (the index file's) with
//     unlock_set. The data file's lock (the entry's first mode) was taken in the
//     process's transaction and stays, as locks covering changes and row locks do,
//     until that transaction ends: inside a user transaction a DESELECT does not free
//     it. (A lock is the transaction's, not the statement's: unlock_set on the data
//     file would also drop what its other statements hold there, as shared row locks.)
#pragma once

#include "common/base/result_code.h"
#include "query/process/server_process.h"

namespace qx {

// 1 when it set an error, else dealloc_server_process's result.
int close_server_process(ServerProcess* process);
// 1 when a step failed (its error is the process's).
int dealloc_server_process(ServerProcess* process);
// True when no logical log is left.
bool end_server_process(ServerProcess* process);
// The undo a user transaction's end handed to a process between statements
// (undo_pending): performed without an answer, a failure in the protocol log. True
// when no logical log is left.
bool end_pending_undo(ServerProcess* process);
// undo_pending of the transaction system: a process between statements is queued.
void wake_for_undo(ServerProcess* process);
void refresh_object_ptr(ServerProcess* process);
ResultCode pro_drop_connection(ServerProcess* process);

}  // namespace qx
