#include "bench/workloads/worker_ops.h"

#include "bench/support/process_memory.h"

namespace qx::bench {

WorkerOutcome run_worker_op(const WorkerCommand& command) {
    if (command.op >= kSqliteOpen && command.op <= kSqliteClose) return sqlite_op(command);
    if (command.op >= kOursConnectTcp && command.op <= kOursDisconnect) return ours_op(command);
    if (command.op >= kPgConnect && command.op <= kPgDisconnect) return pg_op(command);
    WorkerOutcome out;
    if (command.op == kResident) {
        out.check = resident_of().rss_kb * 1024;
        out.ok = 1;
    }
    return out;
}

}  // namespace qx::bench
