// The workload benchmarks W1-W8: the same workloads on the same rows run by our
// server, the embedded SQL engine and PostgreSQL in one run, each workload on each side
// in turn, with durable settings on every side (the engine: journal_mode WAL,
// synchronous FULL; PostgreSQL: a private cluster on 127.0.0.1 with fsync on; ours:
// commits waited for on disk). Ours runs session-language loops with embedded SQL in
// a session inside the server ("mem"), and for W6-W8 in client processes over "tcp"
// (W8 also over "ipc", the shared memory of a resource space the server makes in the
// bench root's home, with its ticker); PostgreSQL runs W1-W5 as PL/pgSQL
// functions and W6-W8 from client processes through libpq; the engine runs in a worker
// process, one connection per session.
//   W1 1M inserts in one transaction, then CREATE INDEX on k
//   W2 500k point lookups by the primary key and 500k by the secondary key
//   W3 20k range scans of 100 rows          W4 a full-scan aggregate
//   W5 GROUP BY over a 4-way join            W6 single-row durable commits, 1 and 8 sessions
//   W7 a TPC-B-like mix, 1 and 8 sessions    W8 primary-key select round trips
// The resident sizes of the three after loading and after W2-W5 are printed beside.
// Options shrink the counts for a quick run (--quick, or each by name; --help) or pick
// workloads (--only).
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/support/anchor_table.h"
#include "bench/support/client_session.h"
#include "bench/support/data_server.h"
#include "bench/support/loopback_port.h"
#include "bench/support/mem_client.h"
#include "bench/support/process_memory.h"
#include "bench/support/report.h"
#include "bench/support/session_text.h"
#include "bench/support/timing.h"
#include "bench/workloads/postgres_side.h"
#include "bench/workloads/session_texts.h"
#include "bench/workloads/worker_ops.h"
#include "bench/workloads/workload_shape.h"
#include "common/hooks/settings_access.h"
#include "common/memory/page_store.h"
#include "common/memory/server_memory.h"
#include "common/process/ticks_and_wait.h"
#include "server/core/server_life.h"
#include "server/core/service_pass.h"
#include "trans/cache/page_cache.h"
#include "trans/settings/trans_settings.h"

namespace {

using namespace qx;
using namespace qx::bench;

constexpr char kProgram[] = "workloads";
constexpr int32_t kDatabase = 3;  // the first database created
constexpr int kSessions = 8;
constexpr int32_t kVmLimit = 1 << 30;
// The log of W1's one transaction outgrows 1 GB (about 1.1 KB a row): the largest
// online log the setting allows.
constexpr int32_t kLogThreshold = 0x7fffffff;
constexpr int32_t kCheckpointThreshold = 64 << 20;
constexpr int32_t kCacheBytes = 256 << 20;
// W1's load keeps its before images in memory up to three log buffers (setting 501),
// as the engine keeps its dirty pages in its cache until the commit.
constexpr int32_t kLoadLogBuffer = 16 << 20;
constexpr double kEngineTarget = 1.0;      // W1-W5, W7: at least the engine's rate
constexpr double kFsyncTarget = 1.0 / 0.95;  // W6, 1 session: 0.95x the disk's bound
constexpr double kCommitTarget = 1.0;      // W6, 8 sessions: PostgreSQL's rate
constexpr double kTcpTarget = 1.0 / 1.5;   // W8 over TCP: 1.5x PostgreSQL's rate

Sizes sizes;
int64_t g_log_threshold = kLogThreshold;  // --log-threshold: the online log's size (setting 500)
int64_t g_cache_bytes = kCacheBytes;      // --cache: the server's cache (setting 509)
int64_t g_load_log_buffer = kLoadLogBuffer;  // --load-log-buffer: setting 501 during W1's load
std::string g_server_name;  // the port number: the "tcp" name of the service
std::string g_root;
// --only: the workloads to run, bit n for Wn (W2-W5 and W8 read W1's rows, which are
// loaded for them).
uint32_t g_only = 0x1FE;
constexpr uint32_t kReadWorkloads = 1u << 2 | 1u << 3 | 1u << 4 | 1u << 5;
int32_t g_session = 0;
Report g_report;
bool g_failed = false;

// ---- Figures ----

// One workload's time on each side, nanoseconds per operation (0: not run).
struct Three {
    double ours = 0;
    double engine = 0;
    double pg = 0;
};

void fail(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", kProgram, what.c_str());
    g_failed = true;
}

std::string rate(double ns, const char* unit) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f %s/s", ns > 0 ? 1e9 / ns : 0.0, unit);
    return text;
}

// The rows of one workload: ours against the engine and against PostgreSQL, each
// ratio with its target (0: none), and a line of rates.
void add_rows(const std::string& routine, const std::string& scenario, const Three& t, double engine_target,
              double pg_target, const char* unit) {
    if (t.ours <= 0) {
        Report::note(std::string(kProgram) + ": " + routine + ": ours did not run");
        return;
    }
    if (t.engine > 0) g_report.add({routine, scenario, t.ours, "engine (WAL, synchronous FULL)", t.engine, engine_target});
    if (t.pg > 0) g_report.add({routine, scenario, t.ours, "PostgreSQL (fsync on)", t.pg, pg_target});
    if (t.engine <= 0 && t.pg <= 0) g_report.add({routine, scenario, t.ours, "", 0, 0});
    Report::note(std::string(kProgram) + ": " + routine + ": ours " + rate(t.ours, unit) +
                 (t.engine > 0 ? ", engine " + rate(t.engine, unit) : std::string()) +
                 (t.pg > 0 ? ", PostgreSQL " + rate(t.pg, unit) : std::string()));
}

// Runs the sides in turn, the first one rotating from workload to workload.
void in_turn(const std::vector<std::function<void()>>& sides) {
    static size_t first = 0;
    for (size_t i = 0; i < sides.size(); ++i) sides[(first + i) % sides.size()]();
    ++first;
}

// ---- Our side ----

// A service pass, or the process's wait when idle (a client process is working):
// whether it waited.
bool serve() {
    if (Service_Server(nullptr, kWaitFollows) != 0) return false;
    go_to_sleep(1);
    return true;
}

// The text run by the session inside the server: its wall time, or 0 on an error;
// `last` the number the text printed last.
double ours_text(const std::string& text, int64_t* last = nullptr, int64_t* items = nullptr) {
    std::string item;
    const int64_t start = wall_ns();
    if (!run_session_text(g_session, text, kProgram, items, &item)) return 0;
    const double ns = static_cast<double>(wall_ns() - start);
    if (last != nullptr) *last = std::strtoll(item.c_str(), nullptr, 10);
    return ns;
}

// ---- Workers ----

WorkerCommand command(int32_t op, int64_t n = 0, int64_t rows = 0, const std::string& path = "") {
    WorkerCommand c;
    c.op = op;
    c.n = n;
    c.rows = rows;
    c.port = pg_port();
    std::snprintf(c.path, sizeof c.path, "%s", path.c_str());
    return c;
}

// The command on `count` workers: the longest wall time among them, or 0 when one failed;
// the checks in `checks` when given.
double on_workers(const WorkerCommand& c, int count, bool serving, std::vector<int64_t>* checks = nullptr) {
    WorkerOutcome outcomes[kMaxWorkers];
    if (!run_on_workers(c, count, outcomes, serving ? std::function<bool()>(serve) : nullptr)) return 0;
    double longest = 0;
    if (checks != nullptr) checks->clear();
    for (int i = 0; i < count; ++i) {
        longest = std::max(longest, outcomes[i].ns);
        if (checks != nullptr) checks->push_back(outcomes[i].check);
    }
    return longest;
}

int64_t engine_check(int32_t op, int64_t n, int64_t rows, double* ns) {
    std::vector<int64_t> checks;
    *ns = on_workers(command(op, n, rows), 1, false, &checks);
    return *ns > 0 ? checks[0] : -1;
}

// ---- Memory ----

std::string megabytes(int64_t kb) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(kb) / 1024.0);
    return text;
}

void print_memory(const char* when) {
    const Resident ours = resident_of();
    WorkerOutcome engine;
    const WorkerCommand c = command(kResident);
    const bool engine_ok = run_on_workers(c, 1, &engine);
    const Resident pg = pg_resident();
    std::string line = std::string(kProgram) + ": resident size " + when + ": ours (server and its session) " +
                       megabytes(ours.rss_kb) + "; engine " +
                       (engine_ok ? megabytes(engine.check / 1024) : std::string("-"));
    if (pg.processes > 0)
        line += "; PostgreSQL " + megabytes(pg.rss_kb) + " over " + std::to_string(pg.processes) +
                " processes (shared pages counted in each; " + megabytes(pg.pss_kb) + " proportional)";
    Report::note(line);
}

// ---- The workloads ----

bool ours_count(const char* table, int64_t expected) {
    int64_t count = -1;
    if (ours_text(std::string("select count(*) from ") + table + "; printall;", &count) > 0 && count == expected)
        return true;
    fail(std::string("ours: ") + table + " holds " + std::to_string(count) + " rows, " + std::to_string(expected) +
         " expected");
    return false;
}

void w1() {
    const int64_t rows = sizes.rows;
    Three load;
    Three index;
    in_turn({[&] {
                 const auto usual = static_cast<int32_t>(trans_settings.log_buffer_size);
                 const int32_t wanted = g_load_log_buffer > 0x40000000 ? -1 : static_cast<int32_t>(g_load_log_buffer);
                 if (set_log_buffer_size(wanted) != 0)
                     fail("the log buffer could not be set to " + std::to_string(g_load_log_buffer) + " bytes");
                 load.ours = ours_text(dal_load(rows)) / static_cast<double>(rows);
                 if (set_log_buffer_size(usual) != 0) fail("the log buffer could not be set back");
                 if (load.ours > 0) index.ours = ours_text(dal_index_k()) / static_cast<double>(rows);
                 if (!ours_count("t", rows)) load.ours = index.ours = 0;
             },
             [&] {
                 load.engine = on_workers(command(kSqliteLoad, 0, rows), 1, false) / static_cast<double>(rows);
                 if (load.engine > 0)
                     index.engine = on_workers(command(kSqliteIndex), 1, false) / static_cast<double>(rows);
             },
             [&] {
                 if (!pg_running()) return;
                 const PgFigure f = pg_load(rows);
                 const PgFigure i = f.check >= 0 ? pg_index_k() : PgFigure{};
                 if (f.check >= 0 && i.check >= 0 && pg_count("t") == rows) {
                     load.pg = f.ns / static_cast<double>(rows);
                     index.pg = i.ns / static_cast<double>(rows);
                 }
             }});
    const std::string scenario = std::to_string(rows) + " rows of 5 columns, one transaction";
    add_rows("W1 INSERT, one transaction", scenario + ", primary key indexed", load, kEngineTarget, 0, "rows");
    add_rows("W1 CREATE INDEX on k", scenario, index, kEngineTarget, 0, "rows");
}

bool runs(int workload) {
    return (g_only >> workload & 1) != 0;
}

// Those of W2-W5 that --only names, on the three sides: the figure per operation when
// the answer is right.
void w2_to_w5() {
    const int64_t rows = sizes.rows;
    for (const bool by_id : {true, false}) {
        if (!runs(2)) break;
        const int64_t n = sizes.lookups;
        const int64_t expected = lookup_sum(n, rows);
        Three t;
        in_turn({[&] {
                     int64_t sum = -1;
                     const double ns = ours_text(dal_lookups(n, rows, by_id), &sum);
                     if (sum == expected) t.ours = ns / static_cast<double>(n);
                     else fail("ours: W2 answered " + std::to_string(sum) + ", " + std::to_string(expected) + " expected");
                 },
                 [&] {
                     double ns = 0;
                     if (engine_check(by_id ? kSqliteLookupsId : kSqliteLookupsK, n, rows, &ns) == expected)
                         t.engine = ns / static_cast<double>(n);
                 },
                 [&] {
                     const PgFigure f = pg_lookups(n, rows, by_id);
                     if (f.check == expected) t.pg = f.ns / static_cast<double>(n);
                 }});
        add_rows(by_id ? "W2 point lookup by primary key" : "W2 point lookup by secondary key",
                 std::to_string(n) + " lookups of " + std::to_string(rows) + " rows", t, kEngineTarget, 0, "lookups");
    }
    if (runs(3)) {
        const int64_t n = sizes.ranges;
        const int64_t expected = range_sum(n, rows);
        Three t;
        in_turn({[&] {
                     int64_t sum = -1;
                     const double ns = ours_text(dal_ranges(n, rows), &sum);
                     if (sum == expected) t.ours = ns / static_cast<double>(n);
                     else fail("ours: W3 answered " + std::to_string(sum) + ", " + std::to_string(expected) + " expected");
                 },
                 [&] {
                     double ns = 0;
                     if (engine_check(kSqliteRanges, n, rows, &ns) == expected) t.engine = ns / static_cast<double>(n);
                 },
                 [&] {
                     const PgFigure f = pg_ranges(n, rows);
                     if (f.check == expected) t.pg = f.ns / static_cast<double>(n);
                 }});
        add_rows("W3 range scan of 100 rows by primary key", std::to_string(n) + " scans", t, kEngineTarget, 0,
                 "scans");
    }
    if (runs(4)) {
        const int64_t expected = g_sum(rows);
        Three t;
        in_turn({[&] {
                     int64_t max = -1;
                     int64_t items = 0;
                     const double ns = ours_text(dal_aggregate(), &max, &items);
                     int64_t sum = -1;
                     ours_text("select sum(g) from t; printall;", &sum);
                     if (max == rows - 1 && items == 3 && sum == expected) t.ours = ns;
                     else fail("ours: W4 answered a wrong maximum or sum");
                 },
                 [&] {
                     double ns = 0;
                     if (engine_check(kSqliteAggregate, 0, rows, &ns) == expected) t.engine = ns;
                 },
                 [&] {
                     const PgFigure f = pg_aggregate(rows);
                     if (f.check == expected) t.pg = f.ns;
                 }});
        add_rows("W4 full-scan aggregate", "count(*), sum(g), max(k) over " + std::to_string(rows) + " rows", t,
                 kEngineTarget, 0, "queries");
    }
    if (runs(5)) {
        const int64_t n = sizes.joins;
        const int64_t expected = n * kJoinRange;
        Three t;
        in_turn({[&] {
                     int64_t items = 0;
                     const double ns = ours_text(dal_joins(n, rows), nullptr, &items);
                     if (items == n * 20) t.ours = ns / static_cast<double>(n);
                     else fail("ours: W5 printed " + std::to_string(items) + " items, " + std::to_string(n * 20) +
                               " expected");
                 },
                 [&] {
                     double ns = 0;
                     if (engine_check(kSqliteJoins, n, rows, &ns) == expected) t.engine = ns / static_cast<double>(n);
                 },
                 [&] {
                     const PgFigure f = pg_joins(n, rows);
                     if (f.check == expected) t.pg = f.ns / static_cast<double>(n);
                 }});
        add_rows("W5 GROUP BY over a 4-way join", std::to_string(n) + " statements, 1000 rows of t joined to 3 tables",
                 t, kEngineTarget, 0, "statements");
    }
}

// The disk's own bound: a 4 KB block rewritten in place and fdatasync'ed, per write.
double fsync_bound(int64_t n) {
    const std::string path = g_root + "/fsync.bin";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0) return 0;
    char block[4096];
    std::memset(block, 'f', sizeof block);
    bool ok = ::pwrite(fd, block, sizeof block, 0) == static_cast<ssize_t>(sizeof block) && ::fsync(fd) == 0;
    const int64_t start = wall_ns();
    for (int64_t i = 0; i < n && ok; ++i)
        ok = ::pwrite(fd, block, sizeof block, 0) == static_cast<ssize_t>(sizeof block) && ::fdatasync(fd) == 0;
    const double ns = static_cast<double>(wall_ns() - start) / static_cast<double>(n);
    ::close(fd);
    ::unlink(path.c_str());
    return ok ? ns : 0;
}

// A client workload on `sessions` workers of one side: connect, run, disconnect; the
// time per operation over all sessions (the longest session's wall time), 0 on failure;
// the sessions' checks in `checks` when given.
double client_run(int32_t connect, WorkerCommand work, int32_t disconnect, const std::string& where,
                  int sessions, bool serving, std::vector<int64_t>* checks = nullptr) {
    if (on_workers(command(connect, 0, 0, where), sessions, serving) <= 0) {
        on_workers(command(disconnect), sessions, serving);
        return 0;
    }
    const int64_t total = work.n * sessions;
    const double ns = on_workers(work, sessions, serving, checks);
    on_workers(command(disconnect), sessions, serving);
    return ns > 0 ? ns / static_cast<double>(total) : 0;
}

void engine_sessions(int sessions, bool open) {
    on_workers(command(open ? kSqliteOpen : kSqliteClose, 0, 0, g_root + "/engine.db"), sessions, false);
}

void w6() {
    double bound = 0;
    double inside = 0;
    for (const int sessions : {1, kSessions}) {
        const int64_t each = sizes.commits / sessions;
        Three t;
        // The disk's bound in turn with the sides of the 1-session run (the disk is shared).
        in_turn({[&] {
                     if (sessions == 1) bound = fsync_bound(sizes.commits);
                 },
                 [&] {
                     t.ours = client_run(kOursConnectTcp, command(kOursCommits, each), kOursDisconnect, g_server_name,
                                         sessions, true);
                     // The same commits by the session inside the server (no network), as session 99.
                     if (sessions == 1) inside = ours_text(dal_commits(99, each)) / static_cast<double>(each);
                 },
                 [&] {
                     engine_sessions(sessions, true);
                     t.engine = on_workers(command(kSqliteCommits, each), sessions, false) / static_cast<double>(each * sessions);
                     engine_sessions(sessions, false);
                 },
                 [&] {
                     if (pg_running())
                         t.pg = client_run(kPgConnect, command(kPgCommits, each), kPgDisconnect, "", sessions, false);
                 }});
        const std::string routine = "W6 durable single-row commit, " + std::to_string(sessions) +
                                    (sessions == 1 ? " session" : " sessions");
        const std::string scenario = std::to_string(each * sessions) + " autocommitted INSERTs over TCP (engine: in process)";
        if (sessions == 1 && t.ours > 0 && bound > 0)
            g_report.add({routine, scenario, t.ours, "4 KB rewrite + fdatasync (the disk's bound)", bound, kFsyncTarget});
        add_rows(routine, scenario, t, 0, sessions == 1 ? 0 : kCommitTarget, "commits");
        if (sessions == 1 && inside > 0 && bound > 0)
            g_report.add({routine + ", inside the server", std::to_string(each) + " autocommitted INSERTs over mem", inside,
                          "4 KB rewrite + fdatasync (the disk's bound)", bound, 0});
    }
    ours_count("w6", 2 * sizes.commits + sizes.commits / kSessions * kSessions);
    if (pg_running() && pg_count("w6") != sizes.commits + sizes.commits / kSessions * kSessions)
        fail("PostgreSQL: w6 lost commits");
    Report::note(std::string(kProgram) + ": W6 disk bound " + rate(bound, "writes+fdatasync"));
}

void w7() {
    const int64_t accounts = sizes.accounts;
    bool loaded = ours_text(dal_tpcb_load(accounts)) > 0;
    engine_sessions(1, true);
    loaded = on_workers(command(kSqliteTpcbLoad, accounts), 1, false) > 0 && loaded;
    engine_sessions(1, false);
    if (pg_running() && pg_tpcb_load(accounts).check < 0) fail("PostgreSQL: W7's rows did not load");
    if (!loaded) {
        fail("W7's rows did not load");
        return;
    }
    int64_t done = 0;
    for (const int sessions : {1, kSessions}) {
        const int64_t each = sizes.transactions / sessions;
        Three t;
        std::vector<int64_t> again;
        in_turn({[&] {
                     t.ours = client_run(kOursConnectTcp, command(kOursTpcb, each, accounts), kOursDisconnect,
                                         g_server_name, sessions, true, &again);
                 },
                 [&] {
                     engine_sessions(sessions, true);
                     t.engine = on_workers(command(kSqliteTpcb, each, accounts), sessions, false) /
                                static_cast<double>(each * sessions);
                     engine_sessions(sessions, false);
                 },
                 [&] {
                     if (pg_running())
                         t.pg = client_run(kPgConnect, command(kPgTpcb, each, accounts), kPgDisconnect, "", sessions,
                                           false);
                 }});
        done += each * sessions;
        int64_t runs_again = 0;
        for (const int64_t n : again) runs_again += n;
        Report::note(std::string(kProgram) + ": W7, " + std::to_string(sessions) + " sessions: ours ran " +
                     std::to_string(runs_again) + " transactions again (lock conflicts and deadlock victims)");
        add_rows("W7 TPC-B-like transaction, " + std::to_string(sessions) + (sessions == 1 ? " session" : " sessions"),
                 "3 UPDATEs, a SELECT, an INSERT, COMMIT; " + std::to_string(accounts) + " accounts, over TCP (engine: in process)",
                 t, kEngineTarget, 0, "transactions");
    }
    // Every side's totals agree with the transactions run.
    int64_t totals[4] = {-1, -2, -3, -4};
    const char* sums[4] = {"bbalance) from branches", "tbalance) from tellers", "abalance) from accounts",
                           "delta) from history"};
    for (int i = 0; i < 4; ++i) ours_text(std::string("select sum(") + sums[i] + "; printall;", &totals[i]);
    if (totals[0] != totals[1] || totals[0] != totals[2] || totals[0] != totals[3])
        fail("ours: W7's totals disagree");
    std::vector<int64_t> checks;
    engine_sessions(1, true);
    if (on_workers(command(kSqliteTotals, 0, done), 1, false, &checks) <= 0) fail("engine: W7's totals disagree");
    engine_sessions(1, false);
    if (pg_running() && !pg_tpcb_consistent(done)) fail("PostgreSQL: W7's totals disagree");
    ours_count("history", done);
}

void w8() {
    const int64_t n = sizes.round_trips;
    const int64_t rows = sizes.rows;
    const int64_t expected = lookup_sum(n, rows);
    // Each over a transport, ours and a peer's.
    auto over = [&](int32_t connect, int32_t lookups, int32_t disconnect, const std::string& where, bool serving) {
        std::vector<int64_t> checks;
        if (on_workers(command(connect, 0, 0, where), 1, serving) <= 0) {
            on_workers(command(disconnect), 1, serving);
            return 0.0;
        }
        // A warm-up batch first (a new connection reads its schema and fills its caches).
        double ns = on_workers(command(lookups, n, rows), 1, serving, &checks);
        if (ns > 0) ns = on_workers(command(lookups, n, rows), 1, serving, &checks);
        on_workers(command(disconnect), 1, serving);
        return ns > 0 && checks[0] == expected ? ns / static_cast<double>(n) : 0.0;
    };
    Three tcp;
    Three shared;  // ours over shared memory; PostgreSQL over its Unix socket
    Three local;
    in_turn({[&] {
                 tcp.ours = over(kOursConnectTcp, kOursLookups, kOursDisconnect, g_server_name, true);
                 shared.ours = over(kOursConnectIpc, kOursLookups, kOursDisconnect, g_server_name, true);
                 int64_t sum = -1;
                 ours_text(dal_lookups(n, rows, true), &sum);
                 const double ns = ours_text(dal_lookups(n, rows, true), &sum);
                 if (sum == expected) local.ours = ns / static_cast<double>(n);
             },
             [&] {
                 engine_sessions(1, true);
                 double ns = 0;
                 engine_check(kSqliteLookupsId, n, rows, &ns);
                 if (engine_check(kSqliteLookupsId, n, rows, &ns) == expected) local.engine = ns / static_cast<double>(n);
                 engine_sessions(1, false);
             },
             [&] {
                 if (!pg_running()) return;
                 tcp.pg = over(kPgConnect, kPgLookups, kPgDisconnect, "", false);
                 shared.pg = over(kPgConnect, kPgLookups, kPgDisconnect, g_root + "/pg/sockets", false);
             }});
    const std::string scenario = std::to_string(n) + " SELECT k WHERE id = x, one row each";
    add_rows("W8 primary-key round trip over TCP", scenario + ", 127.0.0.1", tcp, 0, kTcpTarget, "round trips");
    add_rows("W8 primary-key round trip over shared memory", scenario + " (PostgreSQL: over its Unix socket)", shared,
             0, 0, "round trips");
    add_rows("W8 primary-key round trip in process", scenario + " (ours: a session inside the server)", local, 0, 0,
             "round trips");
}

// Where our resident size lies: the page cache (bounded by its setting), the server
// heap and the system heap (malloc).
std::string ours_memory() {
    const struct mallinfo2 m = mallinfo2();
    return std::string(kProgram) + ": ours: page cache " + megabytes(cache_held() / 1024) + " (setting " +
           megabytes(g_cache_bytes / 1024) + "), server heap " + megabytes(sql_size_map.bytes_in_use / 1024) +
           " in use of " + megabytes(sql_size_map.bytes_managed / 1024) + ", system heap " +
           megabytes(static_cast<int64_t>(m.uordblks) / 1024) + " in use, " +
           megabytes(static_cast<int64_t>(m.hblkhd) / 1024) + " mapped";
}

// The W7 mix of 8 sessions left running (each session logged in once); our resident
// size printed as it goes, with where it lies.
void soak() {
    const int64_t end = wall_ns() + sizes.soak_seconds * 1000000000LL;
    if (on_workers(command(kOursConnectTcp, 0, 0, g_server_name), kSessions, true) <= 0) {
        on_workers(command(kOursDisconnect), kSessions, true);
        fail("the sessions of the W7 mix did not log in");
        return;
    }
    const Resident first = resident_of();
    Report::note(ours_memory());
    int64_t rounds = 0;
    while (wall_ns() < end) {
        if (on_workers(command(kOursTpcb, sizes.transactions / kSessions, sizes.accounts), kSessions, true) <= 0) {
            fail("the W7 mix failed while soaking");
            break;
        }
        if (++rounds % 10 == 0 || rounds <= 3) {
            print_memory(("after " + std::to_string(rounds) + " rounds of the W7 mix").c_str());
            Report::note(ours_memory());
        }
    }
    const Resident last = resident_of();
    Report::note(ours_memory());
    on_workers(command(kOursDisconnect), kSessions, true);
    Report::note(std::string(kProgram) + ": W7 mix of " + std::to_string(kSessions) + " sessions for " +
                 std::to_string(sizes.soak_seconds) + " s (" + std::to_string(rounds) + " rounds of " +
                 std::to_string(sizes.transactions / kSessions * kSessions) + " transactions): ours " +
                 megabytes(first.rss_kb) + " at the start, " + megabytes(last.rss_kb) + " at the end");
}

int run(const std::string& root) {
    g_root = root;
    WorkerOutcome entered[kMaxWorkers];
    if (!run_on_workers(command(kEnterRoot, 0, 0, root), kSessions, entered)) {
        std::fprintf(stderr, "%s: the workers could not enter %s\n", kProgram, root.c_str());
        return 1;
    }
    // A transaction of a million rows in the online logs, checkpoints every 64 MB of
    // log, a cache that holds the tables (the engine and PostgreSQL get the same size).
    put_setting_value(kItemLogThreshold, static_cast<int32_t>(g_log_threshold));
    put_setting_value(kItemLogThresholdLimit, -1);
    put_setting_value(kItemCheckpointThreshold, kCheckpointThreshold);
    put_setting_value(kItemCacheSize, static_cast<int32_t>(g_cache_bytes));
    // The ticker of the server's resource space, found in the home's bin/ as in an installation.
    const std::string bin = root + "/home/bin";
    ::mkdir(bin.c_str(), 0700);
    if (::symlink(QX_BENCH_TIKM_PROGRAM, (bin + "/tikm").c_str()) != 0) {
        std::fprintf(stderr, "%s: the ticker could not be linked into %s\n", kProgram, bin.c_str());
        return 1;
    }
    if (!start_data_server(root, kProgram, true, true)) return 1;
    if (!create_database_as_system(kWorkloadDatabase, kProgram)) return 1;
    VM_SetSize(kVmLimit);
    MemClient admin;
    const bool user = open_mem_client(&admin, g_server_name.c_str(), "system", nullptr, kWorkloadDatabase) &&
                      make_resource_user(admin, kDatabase, kWorkloadUser, kWorkloadPassword);
    close_mem_client(&admin);
    g_session = user ? open_client_session(kProgram, g_server_name.c_str(), kWorkloadUser, kWorkloadPassword) : 0;
    if (g_session == 0 || !run_session_text(g_session, dal_session_start() + dal_tables() + dal_dimensions(), kProgram)) {
        std::fprintf(stderr, "%s: the user or the tables could not be made\n", kProgram);
        close_client_session(g_session);
        exit_server();
        return 1;
    }
#if defined(QX_BENCH_HAVE_SQLITE)
    const bool engine = on_workers(command(kSqliteOpen, 0, sizes.rows, root + "/engine.db"), 1, false) > 0;
    if (!engine) Report::note(std::string(kProgram) + ": the engine did not open its file; no engine figures");
#else
    Report::note(std::string(kProgram) + ": the embedded SQL engine is not installed; no engine figures");
#endif
    if (!pg_start(root)) Report::note(std::string(kProgram) + ": PostgreSQL rows skipped: " + pg_why());
    print_memory("before loading");
    if (runs(1)) {
        w1();
        print_memory(("after loading " + std::to_string(sizes.rows) + " rows").c_str());
    }
    if ((g_only & kReadWorkloads) != 0) {
        w2_to_w5();
        print_memory("after W2-W5");
    }
    engine_sessions(1, false);
    if (runs(6)) w6();
    if (runs(7)) w7();
    if (runs(8)) w8();
    if (sizes.soak_seconds > 0 && runs(7)) soak();
    close_client_session(g_session);
    pg_stop();
    exit_server();
    const int status = g_report.finish();
    return g_failed ? 1 : status;
}

bool parse(int argc, char** argv) {
    struct Option {
        const char* name;
        int64_t* value;
    } options[] = {{"--rows", &sizes.rows},         {"--lookups", &sizes.lookups},
                   {"--ranges", &sizes.ranges},     {"--joins", &sizes.joins},
                   {"--commits", &sizes.commits},   {"--accounts", &sizes.accounts},
                   {"--transactions", &sizes.transactions}, {"--round-trips", &sizes.round_trips},
                   {"--soak", &sizes.soak_seconds},    {"--log-threshold", &g_log_threshold},
                   {"--cache", &g_cache_bytes},     {"--load-log-buffer", &g_load_log_buffer}};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            g_only = 0;
            for (const char* w = argv[++i]; *w != '\0'; ++w) {
                if (*w >= '1' && *w <= '8') g_only |= 1u << (*w - '0');
            }
            // W2-W5 and W8 read W1's rows.
            if (g_only & (kReadWorkloads | 1u << 8)) g_only |= 1u << 1;
            continue;
        }
        if (std::strcmp(argv[i], "--quick") == 0) {
            sizes = Sizes{20011, 5000, 500, 20, 200, 1000, 200, 1000, 0};
            continue;
        }
        bool known = false;
        for (const Option& o : options) {
            if (std::strcmp(argv[i], o.name) == 0 && i + 1 < argc) {
                *o.value = std::strtoll(argv[++i], nullptr, 10);
                known = true;
            }
        }
        if (!known) {
            std::fprintf(stderr,
                         "usage: %s [--quick] [--only digits] [--rows n] [--lookups n] [--ranges n] [--joins n]\n"
                         "          [--commits n] [--accounts n] [--transactions n] [--round-trips n]\n"
                         "          [--soak seconds] [--log-threshold bytes] [--cache bytes] [--load-log-buffer bytes]\n",
                         kProgram);
            return false;
        }
    }
    return sizes_valid(sizes);
}

}  // namespace

int main(int argc, char** argv) {
    if (!parse(argc, argv)) return 2;
#if !defined(__OPTIMIZE__) || defined(QX_SANITIZE)
    constexpr bool kTimedBuild = false;
#else
    constexpr bool kTimedBuild = true;
#endif
    // A build that prints no figures only says so.
    if (!kTimedBuild) return run_in_server_root(kProgram, "qxworkloads", kProgram, run);
    const int port = free_loopback_port();
    if (port == 0) {
        std::fprintf(stderr, "%s: no free port on 127.0.0.1\n", kProgram);
        return 1;
    }
    g_server_name = std::to_string(port);
    // The workers are forked before the server is set up here.
    if (!start_workers(kSessions, run_worker_op)) {
        std::fprintf(stderr, "%s: the workers could not be started\n", kProgram);
        stop_workers();
        return 1;
    }
    const int status = run_in_server_root(kProgram, "qxworkloads", g_server_name.c_str(), run);
    stop_workers();
    return status;
}
