// The commands of the workload benchmark's workers and the handler that runs them
// (in the worker processes): the embedded SQL engine's side of every workload, and
// the client sessions of W6-W8 of ours and of PostgreSQL.
#pragma once

#include "bench/workloads/worker_pool.h"

namespace qx::bench {

enum WorkerOp : int32_t {
    kOpStop = 0,
    // The engine: path = the database file.
    kSqliteOpen,    // opens it (WAL, synchronous FULL), with rows: makes the tables
    kSqliteLoad,    // W1 inserts; rows
    kSqliteIndex,   // W1 CREATE INDEX
    kSqliteLookupsId,  // W2 / W8; n, rows
    kSqliteLookupsK,   // W2; n, rows
    kSqliteRanges,     // W3
    kSqliteAggregate,  // W4
    kSqliteJoins,      // W5
    kSqliteTpcbLoad,   // W7's rows; n = accounts
    kSqliteCommits,    // W6; n per session
    kSqliteTpcb,       // W7; n per session, rows = accounts
    kSqliteTotals,     // W7's consistency: check 1 when the totals agree; rows = expected count
    kSqliteClose,
    // Our client sessions: path = the server's name.
    kOursConnectTcp,
    kOursConnectIpc,
    kOursCommits,     // W6
    kOursTpcb,        // W7; rows = accounts; check: transactions run again
    kOursLookups,     // W8; n, rows
    kOursDisconnect,
    // PostgreSQL's client sessions: port; path = the socket folder, or empty for TCP.
    kPgConnect,
    kPgCommits,
    kPgTpcb,
    kPgLookups,
    kPgDisconnect,
    // The worker's resident size (check, bytes).
    kResident,
    // The worker works in the bench root (path) with its home, as this process.
    kEnterRoot,
};

WorkerOutcome run_worker_op(const WorkerCommand& command);
// The outcome of an op begun at `start` (wall_ns) with its check.
WorkerOutcome outcome_since(int64_t start, bool ok, int64_t check);

// The parts, by side.
WorkerOutcome sqlite_op(const WorkerCommand& command);
WorkerOutcome ours_op(const WorkerCommand& command);
WorkerOutcome pg_op(const WorkerCommand& command);

}  // namespace qx::bench
