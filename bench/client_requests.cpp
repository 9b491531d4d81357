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
#include <arpa/inet.h>
#include <fcntl.h>
#include <glob.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/support/bench_root.h"
#include "bench/support/data_server.h"
#include "bench/support/report.h"
#include "bench/support/session_text.h"
#include "bench/support/timing.h"
#include "client/install/sql_client.h"
#include "common/base/app_type.h"
#include "common/hooks/settings_access.h"
#include "common/process/ticks_and_wait.h"
#include "dal/api/call_level_api.h"
#include "datadic/passwords/builtin_password.h"
#include "server/core/server_life.h"
#include "server/core/service_pass.h"
#include "server/startup/server_environment.h"
#include "syslib/install/system_library.h"

#if defined(QX_BENCH_HAVE_LIBPQ)
#include <libpq-fe.h>
#endif

namespace {

using namespace qx;

constexpr int64_t kRoundTrips = 20000;
constexpr int64_t kTcpRoundTrips = 5000;
constexpr int kRounds = 7;
constexpr double kTcpTarget = 0.67;
constexpr double kMemTarget = 0.25;
// A user the Master does not know logs in at level 0, which COMMIT needs no more of
// (the built-in user enters only over a connection of the server's own process).
constexpr char kTcpUser[] = "bench";

std::string g_server_name;  // the port number: the "tcp" module's name of the service

// Median wall nanoseconds per operation of `rounds` batches after one warm-up batch.
double median_wall(const std::function<void()>& batch, int64_t operations, int rounds = kRounds) {
    batch();
    std::vector<double> ns;
    for (int i = 0; i < rounds; ++i) {
        const int64_t start = bench::wall_ns();
        batch();
        ns.push_back(static_cast<double>(bench::wall_ns() - start) / static_cast<double>(operations));
    }
    std::sort(ns.begin(), ns.end());
    return ns[ns.size() / 2];
}

// Runs the text to its end; false on an error.
bool run_text(int32_t h, const std::string& text) {
    return bench::run_session_text(h, text, "client_requests");
}

std::string commit_loop(int64_t n) {
    return "integer i; for (i = 0; i < " + std::to_string(n) + "; i++) commit;";
}

// ---- The TCP client (the forked child) ----

// Waits for the server's start, logs in over "tcp", times the loop and writes the
// nanoseconds per round trip (a double, < 0 on failure) to `out`.
int tcp_client(int ready, int out) {
    char go = 0;
    double ns = -1;
    if (::read(ready, &go, 1) == 1 && go == 1) {
        install_sql_client();
        syslib::install_system_library();
        int32_t h = 0;
        if (_CLInit(&h, g_server_name.c_str(), kTcpUser, "", "\\ptcp") != 0) {
            std::fprintf(stderr, "client_requests: the TCP session did not log in\n");
        } else {
            bool ok = run_text(h, "commit;");
            const std::string loop = commit_loop(kTcpRoundTrips);
            const double t = median_wall([&] { ok = run_text(h, loop) && ok; }, kTcpRoundTrips, 5);
            if (ok) ns = t;
            _CLEnd(h);
        }
        uninstall_sql_client();
    }
    const ssize_t written = ::write(out, &ns, sizeof ns);
    return written == static_cast<ssize_t>(sizeof ns) && ns > 0 ? 0 : 1;
}

struct TcpChild {
    pid_t pid = -1;
    int ready = -1;   // written by this process: 1 = go, closed = give up
    int result = -1;  // read by this process: the child's figure
};

TcpChild fork_tcp_client() {
    TcpChild child;
    int ready[2];
    int result[2];
    if (::pipe(ready) != 0) return child;
    if (::pipe(result) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return child;
    }
    std::fflush(nullptr);
    child.pid = ::fork();
    if (child.pid == 0) {
        ::close(ready[1]);
        ::close(result[0]);
        ::_exit(tcp_client(ready[0], result[1]));
    }
    ::close(ready[0]);
    ::close(result[1]);
    child.ready = ready[1];
    child.result = result[0];
    return child;
}

// Lets the child run while this process serves; its figure or < 0.
double serve_tcp_client(TcpChild& child) {
    double ns = -1;
    const char go = 1;
    if (child.pid > 0 && ::write(child.ready, &go, 1) == 1) {
        const int64_t deadline = bench::wall_ns() + 600LL * 1000 * 1000 * 1000;
        for (;;) {
            // An idle pass waits for input, as qxds does once idle (a server that spins
            // loses its core to the client on a loaded machine).
            if (Service_Server(nullptr) == 0) go_to_sleep(1);
            pollfd p{child.result, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0) {
                if (::read(child.result, &ns, sizeof ns) != static_cast<ssize_t>(sizeof ns)) ns = -1;
                break;
            }
            if (bench::wall_ns() > deadline) break;
        }
        // The child ends its session (CLOSE over the connection) before it exits.
        const int64_t end = bench::wall_ns() + 10LL * 1000 * 1000 * 1000;
        int status = 0;
        while (::waitpid(child.pid, &status, WNOHANG) == 0) {
            Service_Server(nullptr);
            if (bench::wall_ns() > end) {
                ::kill(child.pid, SIGKILL);
                ::waitpid(child.pid, &status, 0);
                break;
            }
        }
        child.pid = -1;
    }
    return ns;
}

void end_tcp_client(TcpChild& child) {
    if (child.ready >= 0) ::close(child.ready);
    if (child.result >= 0) ::close(child.result);
    if (child.pid > 0) ::waitpid(child.pid, nullptr, 0);
    child = TcpChild{};
}

// A port of 127.0.0.1 that a port-0 bind got a moment ago; 0 when none.
int free_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

// ---- The PostgreSQL peer ----

#if defined(QX_BENCH_HAVE_LIBPQ)

// A private cluster under the bench root, run by this user or, for root (which the
// server refuses), by the "postgres" account; stopped and removed at the end.
class PostgresPeer {
  public:
    ~PostgresPeer() { stop(); }

    // False with the reason in why().
    bool start(const std::string& root) {
        const std::string bin = server_programs();
        if (bin.empty()) return fail("the PostgreSQL server programs are not installed");
        uid_t uid = ::getuid();
        gid_t gid = ::getgid();
        if (uid == 0) {
            const passwd* pw = ::getpwnam("postgres");
            if (pw == nullptr) return fail("running as root without a postgres account");
            uid = pw->pw_uid;
            gid = pw->pw_gid;
        }
        folder_ = root + "/pg";
        data_ = folder_ + "/data";
        sockets_ = folder_ + "/sockets";
        if (::mkdir(folder_.c_str(), 0700) != 0 || ::mkdir(sockets_.c_str(), 0700) != 0 ||
            ::chown(folder_.c_str(), uid, gid) != 0 || ::chown(sockets_.c_str(), uid, gid) != 0)
            return fail("cannot make the cluster's folder");
        // The bench root is 0700: the account needs to pass through it.
        ::chmod(root.c_str(), 0711);
        if (run_as(uid, gid, {bin + "/initdb", "-D", data_, "-A", "trust", "-U", "bench", "--no-sync", "-E", "UTF8"},
                   true) != 0)
            return fail("initdb failed");
        port_ = free_port();
        if (port_ == 0) return fail("no free port");
        server_ = spawn_as(uid, gid,
                           {bin + "/postgres", "-D", data_, "-p", std::to_string(port_), "-k", sockets_, "-c",
                            "listen_addresses=127.0.0.1", "-c", "fsync=off", "-c", "logging_collector=off"});
        if (server_ <= 0) return fail("the server did not start");
        for (int i = 0; i < 300; ++i) {  // up to 30 s
            PGconn* c = connect_tcp();
            const bool up = PQstatus(c) == CONNECTION_OK;
            PQfinish(c);
            if (up) return true;
            ::usleep(100 * 1000);
        }
        return fail("the server did not accept connections");
    }
    void stop() {
        if (server_ > 0) {
            ::kill(server_, SIGINT);  // fast shutdown
            ::waitpid(server_, nullptr, 0);
            server_ = -1;
        }
    }
    PGconn* connect_tcp() const {
        return PQconnectdb(("host=127.0.0.1 port=" + std::to_string(port_) + " dbname=postgres user=bench").c_str());
    }
    PGconn* connect_socket() const {
        return PQconnectdb(("host=" + sockets_ + " port=" + std::to_string(port_) + " dbname=postgres user=bench").c_str());
    }
    const std::string& why() const { return why_; }

  private:
    bool fail(const std::string& why) {
        why_ = why;
        return false;
    }
    // The newest installed server's folder of programs, "" when none.
    static std::string server_programs() {
        glob_t g{};
        std::string found;
        if (::glob("/usr/lib/postgresql/*/bin/postgres", 0, nullptr, &g) == 0 && g.gl_pathc > 0) {
            std::vector<std::string> all(g.gl_pathv, g.gl_pathv + g.gl_pathc);
            std::sort(all.begin(), all.end(), [](const std::string& a, const std::string& b) {
                return a.size() != b.size() ? a.size() < b.size() : a < b;
            });
            found = all.back().substr(0, all.back().size() - std::string("/postgres").size());
        }
        ::globfree(&g);
        return found;
    }
    static pid_t spawn_as(uid_t uid, gid_t gid, const std::vector<std::string>& args, bool quiet = true) {
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        if (quiet) {
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) {
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
        }
        if (::getuid() != uid && (::setgid(gid) != 0 || ::setuid(uid) != 0)) ::_exit(127);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    static int run_as(uid_t uid, gid_t gid, const std::vector<std::string>& args, bool quiet) {
        const pid_t pid = spawn_as(uid, gid, args, quiet);
        if (pid < 0) return -1;
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string folder_, data_, sockets_, why_;
    int port_ = 0;
    pid_t server_ = -1;
};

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

int run(const std::string& root, TcpChild& tcp) {
    if (!bench::start_data_server(root, "client_requests", true)) return 1;
    install_sql_client();
    syslib::install_system_library();
    char password[kBuiltinPasswordLength + 1] = {};
    int status = 1;
    int32_t h = 0;
    if (mpw(password, sizeof password) != 0 || _CLInit(&h, g_server_name.c_str(), "system", password, "") != 0) {
        std::fprintf(stderr, "client_requests: the session did not log in\n");
    } else {
        bench::Report report;
        char text[200];
        bool ok = run_text(h, "commit;");
        const std::string loop = commit_loop(kRoundTrips);
        const double mem_ns = median_wall([&] { ok = run_text(h, loop) && ok; }, kRoundTrips);
        _CLEnd(h);
        const double tcp_ns = serve_tcp_client(tcp);
        double pg_tcp_ns = 0;
        double pg_socket_ns = 0;
        std::string skipped;
#if defined(QX_BENCH_HAVE_LIBPQ)
        PostgresPeer pg;
        if (pg.start(root)) {
            PGconn* over_tcp = pg.connect_tcp();
            PGconn* over_socket = pg.connect_socket();
            if (PQstatus(over_tcp) == CONNECTION_OK && PQstatus(over_socket) == CONNECTION_OK) {
                bool pg_ok = true;
                pg_tcp_ns = median_wall([&] { pg_ok = empty_queries(over_tcp, kTcpRoundTrips) && pg_ok; },
                                        kTcpRoundTrips);
                pg_socket_ns = median_wall([&] { pg_ok = empty_queries(over_socket, kRoundTrips) && pg_ok; },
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
    explicit_bzero(password, sizeof password);
    uninstall_sql_client();
    exit_server();
    return status;
}

TcpChild g_tcp;

}  // namespace

int main() {
#if !defined(__OPTIMIZE__) || defined(QX_SANITIZE)
    constexpr bool kTimedBuild = false;
#else
    constexpr bool kTimedBuild = true;
#endif
    // No child in a build that prints no figures (the call only says so).
    if (!kTimedBuild)
        return qx::bench::run_in_server_root("client_requests", "qxclientbench", "clientbench",
                                             [](const std::string&) { return 0; });
    const int port = free_port();
    if (port == 0) {
        std::fprintf(stderr, "client_requests: no free port on 127.0.0.1\n");
        return 1;
    }
    g_server_name = std::to_string(port);
    // Forked before this process sets anything up.
    g_tcp = fork_tcp_client();
    const int status = qx::bench::run_in_server_root("client_requests", "qxclientbench", g_server_name.c_str(),
                                                     [](const std::string& root) { return run(root, g_tcp); });
    end_tcp_client(g_tcp);
    return status;
}
