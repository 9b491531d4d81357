// The benchmark's worker processes: forked before anything else is set up (a process
// that publishes "tcp" cannot be a client of itself, and the peers' clients must not
// share the server's state), each waits for commands on a pipe, runs them and writes
// an outcome back while this process serves its server.
#pragma once

#include <cstdint>
#include <functional>

namespace qx::bench {

inline constexpr int kMaxWorkers = 8;

struct WorkerCommand {
    int32_t op = 0;        // the handler's; 0 ends the worker
    int32_t session = 0;   // this worker's number among `sessions`
    int32_t sessions = 1;
    int32_t port = 0;      // the PostgreSQL peer's port
    int64_t n = 0;         // operations
    int64_t rows = 0;      // rows of the main table
    char path[256] = {};   // a file or folder of the command
};

struct WorkerOutcome {
    double ns = 0;      // wall time of the timed part
    int64_t check = 0;  // what the work computed, compared by the caller
    int32_t ok = 0;
};

using WorkerHandler = WorkerOutcome (*)(const WorkerCommand&);

// Forks `count` workers running the handler; false when a fork failed.
bool start_workers(int count, WorkerHandler handler);
// Sends the command to workers 0..count-1 (each with its session number), then waits
// for every outcome, calling `while_waiting` between looks at the outcomes (null: blocks
// in a poll). `while_waiting` says whether it ran the process's wait (go_to_sleep), which
// then watches the outcome pipes: they are looked at only when that wait found one
// ready, or after a run of passes without a wait, so that a serving loop costs what the
// server's does. False when a worker failed or died; outcomes[i] holds worker i's.
bool run_on_workers(const WorkerCommand& command, int count, WorkerOutcome* outcomes,
                    const std::function<bool()>& while_waiting = nullptr);
// Ends every worker and reaps it.
void stop_workers();

}  // namespace qx::bench
