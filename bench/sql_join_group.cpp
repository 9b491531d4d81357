// Queries through the whole SQL client over "mem" (the data server in this process)
// against the embedded SQL engine on the same generated rows in the same run:
// (a) SELECT g, COUNT(*) FROM (SELECT k % 100 AS g FROM t) AS d GROUP BY g over a table
//     of the anchor row shape (id INTEGER primary key, k INTEGER NOT NULL, c and pad
//     CHAR(60)), 1,000,000 rows;
// (b) 10,000 statements SELECT t1.c FROM t4, t3, t2, t1 WHERE t4.a BETWEEN x AND x + 9
//     AND t3.a = t4.b AND t2.a = t3.b AND t1.a = t2.b over four tables of 50,000 rows
//     (a INTEGER, b INTEGER, c CHAR(20), an index on a of each), x a DAL variable (the
//     engine: a prepared statement). Joins follow FROM order, so the restricted table
//     comes first; the engine gets the same text.
// Target: each at most 1.0 times the engine's time. The plan the optimiser sends for
// each query is printed once, and the share of (b)'s statement the client's SELECT
// executor takes (translation, optimiser, hand-over to the data server).
//
// Runs the real server in a temporary installation of its own under /var/tmp (or
// $QX_BENCH_DIR). An unoptimised or sanitized build prints no figures.
// $QX_JOIN_BENCH_SCALE=n divides the row and statement counts by n, for a run under a
// profiler (the plans stay the same: the optimiser's rules do not read table sizes).
#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(QX_BENCH_HAVE_SQLITE)
#include <sqlite3.h>
#endif

#include "bench/support/client_session.h"
#include "bench/support/data_server.h"
#include "bench/support/executor_probe.h"
#include "bench/support/report.h"
#include "bench/support/session_text.h"
#include "bench/support/timing.h"
#include "client/optimiser/driver/send_to_optimiser.h"
#include "common/base/statement_codes.h"
#include "common/hooks/settings_access.h"
#include "common/memory/page_store.h"
#include "server/core/server_life.h"
#include "tests/client/tree_printer.h"

namespace {

using namespace qx;

constexpr char kProgram[] = "sql_join_group";
constexpr char kServer[] = "joinbench";
constexpr char kName[] = "Joins";
int64_t scale() {
    const char* asked = std::getenv("QX_JOIN_BENCH_SCALE");
    const long long n = asked != nullptr ? std::atoll(asked) : 1;
    return n >= 1 && n <= 100 ? n : 1;
}
const int64_t kScale = scale();
const int64_t kAnchorRows = 1000000 / kScale;
const int64_t kJoinRows = 50000 / kScale;
const int64_t kJoins = 10000 / kScale;
constexpr int32_t kStride = 1999;  // prime to both row counts; j * kStride stays inside the DAL's INTEGER
constexpr int32_t kVmLimit = 1 << 30;
constexpr int32_t kLogThreshold = 1 << 30;
constexpr int32_t kCacheBytes = 256 << 20;
constexpr double kTarget = 1.0;

const std::string kC(60, 'c');
const std::string kPad(60, 'p');

// Row i of the join tables: a = i, b a permutation of the rows, c one text (the
// session language has no text concatenation to vary it by).
std::string join_table(int t) {
    const std::string name = "t" + std::to_string(t);
    return "create table " + name + " (a integer, b integer, c char(20)); integer i; begin; for (i = 0; i < " +
           std::to_string(kJoinRows) + "; i++) insert into " + name + " values (i, (i * " + std::to_string(kStride) +
           ") % " + std::to_string(kJoinRows) + ", 'row'); commit; create index " + name + "_a on table " +
           name + " (a);";
}

std::string anchor_table() {
    return "create table t (id integer not null, k integer not null, c char(60), pad char(60)); "
           "create primary key t_pk on t.id; integer j; begin; for (j = 0; j < " +
           std::to_string(kAnchorRows) + "; j++) insert into t values ((j * " + std::to_string(kStride) + ") % " +
           std::to_string(kAnchorRows) + ", j % 1000, '" + kC + "', '" + kPad + "'); commit;";
}

const char kGroupQuery[] = "SELECT g, COUNT(*) FROM (SELECT k % 100 AS g FROM t) AS d GROUP BY g";
const char kJoinText[] = "SELECT t1.c FROM t4, t3, t2, t1 WHERE t4.a BETWEEN x AND x + 9 AND t3.a = t4.b AND "
                         "t2.a = t3.b AND t1.a = t2.b";

std::string join_loop() {
    return std::string("integer x; integer n; for (n = 0; n < ") + std::to_string(kJoins) +
           "; n++) { x = (n * 37) % " + std::to_string(kJoinRows - 10) + "; " + kJoinText + "; printall; }";
}

#if defined(QX_BENCH_HAVE_SQLITE)
bool peer_exec(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The same rows and both workloads; false on an error.
bool time_peer(double* group_ns, double* join_ns) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(":memory:", &db) == SQLITE_OK && peer_exec(db, "BEGIN") &&
              peer_exec(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, k INTEGER NOT NULL, c CHAR(60), pad CHAR(60))");
    sqlite3_stmt* s = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &s, nullptr) == SQLITE_OK;
    for (int64_t j = 0; j < kAnchorRows && ok; ++j) {
        sqlite3_bind_int(s, 1, static_cast<int>(j * kStride % kAnchorRows));
        sqlite3_bind_int(s, 2, static_cast<int>(j % 1000));
        sqlite3_bind_text(s, 3, kC.data(), 60, SQLITE_STATIC);
        sqlite3_bind_text(s, 4, kPad.data(), 60, SQLITE_STATIC);
        ok = sqlite3_step(s) == SQLITE_DONE && sqlite3_reset(s) == SQLITE_OK;
    }
    sqlite3_finalize(s);
    for (int t = 1; t <= 4 && ok; ++t) {
        const std::string name = "t" + std::to_string(t);
        ok = peer_exec(db, "CREATE TABLE " + name + " (a INTEGER, b INTEGER, c CHAR(20))") &&
             sqlite3_prepare_v2(db, ("INSERT INTO " + name + " VALUES (?, ?, ?)").c_str(), -1, &s, nullptr) ==
                 SQLITE_OK;
        for (int64_t i = 0; i < kJoinRows && ok; ++i) {
            const std::string c = "row";
            sqlite3_bind_int(s, 1, static_cast<int>(i));
            sqlite3_bind_int(s, 2, static_cast<int>(i * kStride % kJoinRows));
            sqlite3_bind_text(s, 3, c.data(), static_cast<int>(c.size()), SQLITE_TRANSIENT);
            ok = sqlite3_step(s) == SQLITE_DONE && sqlite3_reset(s) == SQLITE_OK;
        }
        sqlite3_finalize(s);
        ok = ok && peer_exec(db, "CREATE INDEX " + name + "_a ON " + name + " (a)");
    }
    ok = ok && peer_exec(db, "COMMIT");
    int64_t start = bench::wall_ns();
    ok = ok && sqlite3_prepare_v2(db, kGroupQuery, -1, &s, nullptr) == SQLITE_OK;
    int64_t groups = 0;
    while (ok && sqlite3_step(s) == SQLITE_ROW) ++groups;
    sqlite3_finalize(s);
    *group_ns = static_cast<double>(bench::wall_ns() - start);
    std::string text = kJoinText;
    text.replace(text.find("x AND x + 9"), 11, "?1 AND ?1 + 9");
    ok = ok && sqlite3_prepare_v2(db, text.c_str(), -1, &s, nullptr) == SQLITE_OK;
    start = bench::wall_ns();
    int64_t rows = 0;
    for (int64_t n = 0; n < kJoins && ok; ++n) {
        sqlite3_bind_int(s, 1, static_cast<int>(n * 37 % (kJoinRows - 10)));
        while (sqlite3_step(s) == SQLITE_ROW) ++rows;
        ok = sqlite3_reset(s) == SQLITE_OK;
    }
    sqlite3_finalize(s);
    *join_ns = static_cast<double>(bench::wall_ns() - start) / kJoins;
    if (!ok || groups != 100 || rows != kJoins * 10)
        std::fprintf(stderr, "%s: the engine failed (%lld groups, %lld rows): %s\n", kProgram,
                     static_cast<long long>(groups), static_cast<long long>(rows), sqlite3_errmsg(db));
    sqlite3_close(db);
    return ok && groups == 100 && rows == kJoins * 10;
}
#endif

// The first plan sent after the name is set is printed under it.
const char* plan_wanted = nullptr;

void print_plan(const TreeStatement* statement) {
    if (plan_wanted == nullptr || statement->query == nullptr) return;
    bench::Report::note(std::string(kProgram) + ": plan of " + plan_wanted + ": " +
                        test::relation_text(statement->query->root));
    plan_wanted = nullptr;
}

std::string milliseconds(double ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", ns / 1e6);
    return text;
}

// The client's SELECT executor timed, one call in kSampleEvery (reading the clock costs
// a system call here).
constexpr int64_t kSampleEvery = 16;
int64_t g_executor_ns = 0;
int64_t g_executor_calls = 0;
int64_t g_executor_timed = 0;

intptr_t timed_select(const char* text) {
    const vm::StatementExecutor client = bench::ExecutorProbe::client_executor(kStmtSelect);
    if (g_executor_calls++ % kSampleEvery != 0) return client(text);
    const int64_t start = bench::now_ns();
    const intptr_t r = client(text);
    g_executor_ns += bench::now_ns() - start;
    ++g_executor_timed;
    return r;
}

// Runs the text once on the wall clock: its time, or a negative value on an error.
double timed(int32_t h, const std::string& text, int64_t* items) {
    const int64_t start = bench::wall_ns();
    if (!bench::run_session_text(h, text, kProgram, items)) return -1;
    return static_cast<double>(bench::wall_ns() - start);
}

int run(const std::string& root) {
    // A transaction of a million rows in the online logs, a cache that holds the tables.
    put_setting_value(kItemLogThreshold, kLogThreshold);
    put_setting_value(kItemLogThresholdLimit, -1);
    put_setting_value(kItemCacheSize, kCacheBytes);
    if (!bench::start_data_server(root, kProgram)) return 1;
    if (!bench::create_database_as_system(kName, kProgram)) return 1;
    VM_SetSize(kVmLimit);
    const int32_t h = bench::open_client_session(kProgram, kServer);
    int status = 1;
    if (h != 0) {
        bool ok = bench::run_session_text(
            h, std::string("open database ") + kName + " alias d; use database d; $selectdistinct = $false;", kProgram);
        for (int t = 1; t <= 4 && ok; ++t) ok = bench::run_session_text(h, join_table(t), kProgram);
        ok = ok && bench::run_session_text(h, anchor_table(), kProgram);
        if (!ok) std::fprintf(stderr, "%s: the tables could not be made\n", kProgram);
        int64_t groups = 0;
        int64_t rows = 0;
        optimised_statement_watch = &print_plan;
        plan_wanted = "(a)";
        const double group_ns = ok ? timed(h, std::string(kGroupQuery) + "; printall;", &groups) : -1;
        plan_wanted = "(b)";
        double join_ns = -1;
        if (ok) {
            const bench::ExecutorProbe probe({{kStmtSelect, timed_select}});
            join_ns = timed(h, join_loop(), &rows) / kJoins;
        }
        optimised_statement_watch = nullptr;
        if (group_ns < 0) bench::Report::note(std::string(kProgram) + ": (a) was refused or failed");
        if (join_ns < 0) bench::Report::note(std::string(kProgram) + ": (b) was refused or failed");
        bench::Report::note(std::string(kProgram) + ": (a) " + std::to_string(groups) + " items, (b) " +
                            std::to_string(rows) + " items");
        double peer_group_ns = 0;
        double peer_join_ns = 0;
        bool peer = false;
#if defined(QX_BENCH_HAVE_SQLITE)
        peer = time_peer(&peer_group_ns, &peer_join_ns);
#else
        bench::Report::note(std::string(kProgram) + ": the embedded SQL engine is not installed; no peer figures");
#endif
        bench::Report report;
        const char* engine = peer ? "engine, prepared, in memory" : "";
        if (group_ns >= 0)
            report.add({"GROUP BY over a derived table, DAL over mem", "1,000,000 anchor rows, 100 groups", group_ns,
                        engine, peer ? peer_group_ns : 0, peer ? kTarget : 0});
        if (join_ns >= 0)
            report.add({"four-way join by indexes, DAL over mem", "10,000 statements of 10 rows, tables of 50,000",
                        join_ns, engine, peer ? peer_join_ns : 0, peer ? kTarget : 0});
        if (kScale != 1)
            bench::Report::note(std::string(kProgram) + ": counts divided by " + std::to_string(kScale) +
                                " ($QX_JOIN_BENCH_SCALE): not the benchmark's figures");
        if (group_ns >= 0 && join_ns >= 0) {
            bench::Report::note(std::string(kProgram) + ": (a) " + milliseconds(group_ns) + ", (b) per statement " +
                                milliseconds(join_ns));
            if (g_executor_timed != 0)
                bench::Report::note(std::string(kProgram) + ": (b) the client's SELECT executor " +
                                    milliseconds(static_cast<double>(g_executor_ns) /
                                                 static_cast<double>(g_executor_timed)) +
                                    " per statement (" + std::to_string(g_executor_calls) +
                                    " calls); the rest is the DAL loop, the data server and the rows");
            status = report.finish();
        }
    }
    bench::close_client_session(h);
    exit_server();
    return status;
}

}  // namespace

int main() {
    return qx::bench::run_in_server_root(kProgram, "qxjoinbench", kServer, run);
}
