/*
 * Routes a worker's command to the side whose range of ops holds it, and answers the ops about the
 * worker process itself here.
 */
#include "bench/workloads/worker_ops.h"

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "bench/support/process_memory.h"
#include "bench/support/timing.h"

namespace qx::bench {

WorkerOutcome outcome_since(int64_t start, bool ok, int64_t check) {
    WorkerOutcome out;
    out.ns = static_cast<double>(wall_ns() - start);
    out.check = check;
    out.ok = ok ? 1 : 0;
    return out;
}

WorkerOutcome run_worker_op(const WorkerCommand& command) {
    // The range tests rely on each side's ops standing together in WorkerOp, between the two names
    // tested; an op that matches nothing returns the default outcome, with ok 0.
    if (command.op >= kSqliteOpen && command.op <= kSqliteClose) return sqlite_op(command);
    if (command.op >= kOursConnectTcp && command.op <= kOursDisconnect) return ours_op(command);
    if (command.op >= kPgConnect && command.op <= kPgDisconnect) return pg_op(command);
    WorkerOutcome out;
    if (command.op == kResident) {
        out.check = resident_of().rss_kb * 1024;
        out.ok = 1;
    } else if (command.op == kEnterRoot) {
        const std::string home = std::string(command.path) + "/home";
        out.ok = ::setenv("QUARLINDEHOME", home.c_str(), 1) == 0 && ::chdir(command.path) == 0 ? 1 : 0;
    }
    return out;
}

}  // namespace qx::bench
