// Our client sessions of W6-W8 in a worker process: the SQL client logged in over
// "tcp" (or, for W8, "ipc") as the workloads' user, the session-language loops of
// session_texts.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/support/session_text.h"
#include "bench/support/timing.h"
#include "bench/workloads/session_texts.h"
#include "bench/workloads/worker_ops.h"
#include "bench/workloads/workload_shape.h"
#include "client/install/sql_client.h"
#include "dal/api/call_level_api.h"
#include "syslib/install/system_library.h"

namespace qx::bench {

namespace {

constexpr char kProgram[] = "workloads (client)";
// Zero means not logged in. A worker holds one session at a time and must disconnect before it
// connects again, or the old handle is overwritten.
int32_t session = 0;
bool installed = false;

// Installs the client and the system library on the first connect only. The start text must follow
// the login, because the workload texts name their tables without a database. A failed login puts
// the handle back to 0, so that later commands fail at once.
bool connect(const WorkerCommand& c, const char* options) {
    if (!installed) {
        install_sql_client();
        syslib::install_system_library();
        installed = true;
    }
    if (_CLInit(&session, c.path, kWorkloadUser, kWorkloadPassword, options) != 0) {
        std::fprintf(stderr, "%s: the session did not log in over %s\n", kProgram, options);
        session = 0;
        return false;
    }
    return run_session_text(session, dal_session_start(), kProgram);
}

}  // namespace

// The clock starts before the switch, so the first connect's time includes the one-time install.
WorkerOutcome ours_op(const WorkerCommand& c) {
    WorkerOutcome out;
    bool ok = session != 0;
    std::string last;
    const int64_t start = wall_ns();
    switch (c.op) {
        case kOursConnectTcp: ok = connect(c, "\\ptcp"); break;
        case kOursConnectIpc: ok = connect(c, "\\pipc"); break;
        case kOursCommits: ok = ok && run_session_text(session, dal_commits(c.session, c.n), kProgram); break;
        case kOursTpcb:
        case kOursLookups:
            ok = ok && run_session_text(session, c.op == kOursTpcb ? dal_tpcb(c.session, c.n, c.rows) : dal_lookups(c.n, c.rows, true),
                                        kProgram, nullptr, &last);
            // Both texts end in a print, whose number is the check: transactions run again for
            // kOursTpcb, the total of the answers for kOursLookups.
            out.check = ok ? std::strtoll(last.c_str(), nullptr, 10) : -1;
            break;
        case kOursDisconnect:
            if (session != 0) _CLEnd(session);
            session = 0;
            ok = true;
            break;
        default: ok = false;
    }
    return outcome_since(start, ok, out.check);
}

}  // namespace qx::bench
