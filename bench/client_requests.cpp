// Round trips through the whole SQL client: a DAL loop of COMMIT without a transaction
// in a session made by _CLInit (compile, run, the request queue, the Net* API, the
// server's statement queue and dispatch, the answer, process_result); round trips per
// second. Rows:
//   "mem": the data server in this process;
//   "tcp": on 127.0.0.1, the client in a child forked before anything was set up here
//          (a process that publishes "tcp" cannot be a TCP client), this process serves;
//   the peers: PostgreSQL's empty-query round trip through libpq over TCP and over its
//          Unix socket, on a private cluster this program makes and stops (skipped with
//          a message when libpq or the server programs are missing).
// Targets, time ours / peer: TCP 0.67 against PostgreSQL over TCP, "mem" 0.25 against
// its Unix socket. Every row is timed on the wall clock (the TCP rows wait on another
// process), batches interleaved with the peer's where both run here.
//
// Runs the real server in a temporary installation of its own under /var/tmp (or
// $QX_BENCH_DIR). An unoptimised or sanitized build prints no figures, only how to
// make the optimised one.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/support/bench_root.h"
#include "bench/support/client_session.h"
#include "bench/support/data_server.h"
#include "bench/support/postgres_peer.h"
#include "bench/support/report.h"
#include "bench/support/session_text.h"
#include "bench/support/tcp_child.h"
#include "bench/support/timing.h"
#include "common/base/app_type.h"
#include "common/hooks/settings_access.h"
#include "dal/api/call_level_api.h"
#include "server/core/server_life.h"
#include "server/core/service_pass.h"
#include "server/startup/server_environment.h"


namespace {

using namespace qx;

constexpr int64_t kRoundTrips = 20000;
constexpr int64_t kTcpRoundTrips = 5000;
constexpr double kTcpTarget = 0.67;
constexpr double kMemTarget = 0.25;
// A user the Master does not know logs in at level 0, which COMMIT needs no more of
// (the built-in user enters only over a connection of the server's own process).
constexpr char kTcpUser[] = "bench";

std::string g_server_name;  // the port number: the "tcp" module's name of the service

// Runs the text to its end; false on an error.
bool run_text(int32_t h, const std::string& text) {
    return bench::run_session_text(h, text, "client_requests");
}

std::string commit_loop(int64_t n) {
    return "integer i; for (i = 0; i < " + std::to_string(n) + "; i++) commit;";
}

// ---- The TCP client (the forked child) ----

// Logs in over "tcp" and times the loop: nanoseconds per round trip, < 0 on failure.
double tcp_client() {
    double ns = -1;
    const int32_t h = bench::open_client_session("client_requests", g_server_name.c_str(), kTcpUser, "", "\\ptcp");
    if (h != 0) {
        bool ok = run_text(h, "commit;");
        const std::string loop = commit_loop(kTcpRoundTrips);
        const double t = bench::median_wall([&] { ok = run_text(h, loop) && ok; }, kTcpRoundTrips, 5);
        if (ok) ns = t;
    }
    bench::close_client_session(h);
    return ns;
}

#if defined(QX_BENCH_HAVE_LIBPQ)

// n empty-query round trips; false when one fails.
bool empty_queries(PGconn* c, int64_t n) {
    bool ok = true;
    for (int64_t i = 0; i < n; ++i) {
        PGresult* r = PQexec(c, "");
        ok = PQresultStatus(r) == PGRES_EMPTY_QUERY && ok;
        PQclear(r);
    }
    return ok;
}

#endif

int run(const std::string& root) {
    if (!bench::start_data_server(root, "client_requests", true)) return 1;
    int status = 1;
    int32_t h = bench::open_client_session("client_requests", g_server_name.c_str());
    if (h != 0) {
        bench::Report report;
        char text[200];
        bool ok = run_text(h, "commit;");
        const std::string loop = commit_loop(kRoundTrips);
        const double mem_ns = bench::median_wall([&] { ok = run_text(h, loop) && ok; }, kRoundTrips);
        _CLEnd(h);
        h = 0;
        const double tcp_ns = bench::serve_tcp_client();
        double pg_tcp_ns = 0;
        double pg_socket_ns = 0;
        std::string skipped;
#if defined(QX_BENCH_HAVE_LIBPQ)
        bench::PostgresPeer pg;
        if (pg.start(root)) {
            PGconn* over_tcp = pg.connect_tcp();
            PGconn* over_socket = pg.connect_socket();
            if (PQstatus(over_tcp) == CONNECTION_OK && PQstatus(over_socket) == CONNECTION_OK) {
                bool pg_ok = true;
                pg_tcp_ns = bench::median_wall([&] { pg_ok = empty_queries(over_tcp, kTcpRoundTrips) && pg_ok; },
                                        kTcpRoundTrips);
                pg_socket_ns = bench::median_wall([&] { pg_ok = empty_queries(over_socket, kRoundTrips) && pg_ok; },
                                           kRoundTrips);
                if (!pg_ok) {
                    pg_tcp_ns = pg_socket_ns = 0;
                    skipped = "an empty query failed";
                }
            } else {
                skipped = "the connections were refused";
            }
            PQfinish(over_tcp);
            PQfinish(over_socket);
            pg.stop();
        } else {
            skipped = pg.why();
        }
#else
        skipped = "libpq is not installed (tools/install-deps --bench)";
#endif
        if (!ok) {
            std::fprintf(stderr, "client_requests: a COMMIT failed\n");
        } else {
            const bool peers = pg_tcp_ns > 0;
            // A row and its rate line; the peer's figure only when the peers ran.
            auto add = [&](const char* over, const std::string& scenario, double ns, const char* peer,
                           double peer_ns, double target) {
                report.add({std::string("client round trip over ") + over, scenario, ns, peers ? peer : "",
                            peers ? peer_ns : 0, peers ? target : 0});
                std::snprintf(text, sizeof text, "client round trips over %s: %.0f/s, %.2f us each", over, 1e9 / ns,
                              ns / 1000.0);
                bench::Report::note(text);
            };
            add("mem", "COMMIT without transaction, DAL loop", mem_ns,
                "PostgreSQL empty query, libpq over its Unix socket", pg_socket_ns, kMemTarget);
            if (tcp_ns > 0) {
                add("tcp", "COMMIT without transaction, DAL loop, 127.0.0.1", tcp_ns,
                    "PostgreSQL empty query, libpq over TCP", pg_tcp_ns, kTcpTarget);
            } else {
                bench::Report::note("client_requests: the TCP client failed; no tcp row");
            }
            if (peers) {
                std::snprintf(text, sizeof text,
                              "PostgreSQL empty queries: %.0f/s over TCP, %.0f/s over its Unix socket", 1e9 / pg_tcp_ns,
                              1e9 / pg_socket_ns);
                bench::Report::note(text);
            } else {
                bench::Report::note("client_requests: PostgreSQL peer rows skipped: " + skipped);
            }
            status = report.finish();
        }
    }
    bench::close_client_session(h);
    exit_server();
    return status;
}

}  // namespace

int main() {
    return qx::bench::run_with_tcp_client("client_requests", "qxclientbench", &g_server_name, tcp_client, run);
}
