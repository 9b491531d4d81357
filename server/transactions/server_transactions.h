// The transactions of requests: the one a request works in (the connection's user
// transaction or one of its own), BEGIN, COMMIT and ROLLBACK of the user transaction,
// and the short server transactions of the server's own bookkeeping.
//
// Invariants:
//  1. A connection's user transaction is its session word (255: none); a process that
//     joins it never commits it (flag 0x08 clear).
//  2. Every commit made for a request keeps tm_last_commit_lsn in the process, so its
//     answer waits until the commit is durable; rollbacks never wait.
//  3. Processes whose transaction ends under them are killed and queued, and no longer
//     hold that transaction.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "query/process/server_process.h"

namespace qx {

ResultCode begin_server_trans_for(ServerProcess* process);
ResultCode end_server_trans_for(ServerProcess* process, ResultCode result);
ResultCode do_auto_begin(ServerProcess* process);
// BEGIN: answers and sends.
void do_begin_trans(ServerProcess* process);
// COMMIT and ROLLBACK with a user transaction: prepare the no-data answer.
void do_commit_trans(ServerProcess* process);
void do_rollback_trans(ServerProcess* process);
// Every other process in the transaction: KILL_PROCESS, no answers, queued.
void kill_cursors(uint32_t transaction, const ServerProcess* except);

}  // namespace qx
