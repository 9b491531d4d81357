// INSERT and UPDATE through the whole SQL client: 100,000 INSERT ... VALUES of the
// anchor row shape (id, k INTEGER; c, pad CHAR(60)) from a DAL loop in one transaction
// over "mem" (the data server in this process), committed once at the end, then 10,000
// single-row UPDATEs by the primary key, committed once; against the embedded SQL
// engine's prepared statements on the same rows in the same run (a file in the same
// folder, WAL, synchronous FULL, a unique index on id; ours: the primary key and its
// index). Target: at least half the engine's rate for each (a time ratio of 2.0).
// Each workload runs once on the wall clock, durable commit included; the client's
// share of each statement (the executor: translation, record building, optimiser,
// hand-over to the request queue, in the thread's CPU time of one statement in 16) is
// printed apart from the rest (DAL loop, round trip, data server).
//
// Then the cost of completing and checking a row: 100,000 INSERTs into a table whose id
// takes a serial default, c a literal default and k a domain with a rule, under a table
// rule, beside the same rows given whole to a table of the same columns without them
// (ours against ours; no target).
//
// Runs the real server in a temporary installation of its own under /var/tmp (or
// $QX_BENCH_DIR). An unoptimised or sanitized build prints no figures.
#include <cstdio>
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
#include "common/base/statement_codes.h"
#include "common/hooks/settings_access.h"
#include "common/memory/page_store.h"
#include "server/core/server_life.h"

namespace {

using namespace qx;

constexpr char kProgram[] = "sql_insert";
constexpr char kServer[] = "insertbench";
constexpr char kName[] = "Inserts";
constexpr int64_t kInserts = 100000;
constexpr int64_t kUpdates = 10000;
constexpr int32_t kStride = 7919;  // prime to kInserts: i * kStride % kInserts is a permutation
constexpr int32_t kVmLimit = 1 << 30;
constexpr int32_t kLogThreshold = 1 << 30;
constexpr int32_t kCheckpointThreshold = 64 << 20;
constexpr int32_t kCacheBytes = 128 << 20;
constexpr double kTarget = 2.0;

// The two texts of every row.
const std::string kC(60, 'c');
const std::string kPad(60, 'p');

std::string insert_loop() {
    return "integer i; begin; for (i = 0; i < " + std::to_string(kInserts) + "; i++) insert into t values ((i * " +
           std::to_string(kStride) + ") % " + std::to_string(kInserts) + ", i % 1000, '" + kC + "', '" + kPad +
           "'); commit;";
}

std::string update_loop() {
    return "integer j; begin; for (j = 0; j < " + std::to_string(kUpdates) + "; j++) update t set k = k + 1 where id = (j * " +
           std::to_string(kStride) + ") % " + std::to_string(kInserts) + "; commit;";
}

// The definitions of the two tables of the rules row: "plain" without defaults or
// rules, "ruled" with them.
std::string rules_tables() {
    return "create table plain (id integer not null, k integer, c char(60), pad char(60));"
           "create domain kd integer; create rule kd_rule on domain kd as kd >= 0 and kd < 1000;"
           "create table ruled (id integer not null, k kd not null, c char(60), pad char(60));"
           "create counter integer ruled_ids; create default ruled_id on ruled.id as serial ruled_ids;"
           "create default ruled_c on ruled.c as '" +
           kC + "'; create rule ruled_rule on table ruled as id > 0 and c <> pad;";
}

// The same rows: given whole to "plain", completed by the defaults of "ruled".
std::string rules_loop(bool ruled) {
    const std::string values = ruled ? "ruled (k, pad) values (i % 1000, '" + kPad + "')"
                                     : "plain values (i + 1, i % 1000, '" + kC + "', '" + kPad + "')";
    return "integer i; begin; for (i = 0; i < " + std::to_string(kInserts) + "; i++) insert into " + values +
           "; commit;";
}

// Both tables hold every row, the serial ids running to the last.
bool check_rules_rows(int32_t h) {
    for (const char* table : {"plain", "ruled"}) {
        for (const char* query : {"select count(*) from ", "select max(id) from "}) {
            std::string last;
            if (!bench::run_session_text(h, query + std::string(table) + "; printall;", kProgram, nullptr, &last))
                return false;
            while (!last.empty() && (last.back() == ' ' || last.back() == '\0')) last.pop_back();
            if (last != std::to_string(kInserts)) {
                std::fprintf(stderr, "%s: %s%s answers %s, %lld expected\n", kProgram, query, table, last.c_str(),
                             static_cast<long long>(kInserts));
                return false;
            }
        }
    }
    return true;
}

// What both sides must hold afterwards: the rows and the sum of k.
int64_t expected_sum() {
    int64_t sum = kUpdates;
    for (int64_t i = 0; i < kInserts; ++i) sum += i % 1000;
    return sum;
}

// The client's executors of INSERT and UPDATE timed in the thread's CPU time, one call
// in kSampleEvery: reading the thread's CPU clock is a system call (about 1 us each
// here), which timing every call would add to the statements' wall time.
constexpr int64_t kSampleEvery = 16;
int64_t g_executor_ns = 0;
int64_t g_executor_calls = 0;
int64_t g_executor_timed = 0;

template <int Code>
intptr_t timed_executor(const char* text) {
    if (g_executor_calls++ % kSampleEvery != 0) return bench::ExecutorProbe::client_executor(Code)(text);
    const int64_t start = bench::now_ns();
    const intptr_t r = bench::ExecutorProbe::client_executor(Code)(text);
    g_executor_ns += bench::now_ns() - start;
    ++g_executor_timed;
    return r;
}

struct Figures {
    double wall_ns = 0;    // per statement, commit included
    double client_ns = 0;  // per statement, the executor alone
};

// Runs the loop once on the wall clock; false on an error.
bool time_loop(int32_t h, const std::string& text, int64_t statements, Figures* f) {
    g_executor_ns = g_executor_calls = g_executor_timed = 0;
    const int64_t start = bench::wall_ns();
    if (!bench::run_session_text(h, text, kProgram)) return false;
    f->wall_ns = static_cast<double>(bench::wall_ns() - start) / static_cast<double>(statements);
    f->client_ns = g_executor_timed == 0 ? 0 : static_cast<double>(g_executor_ns) / static_cast<double>(g_executor_timed);
    if (g_executor_calls != statements) {
        std::fprintf(stderr, "%s: %lld statements reached the executor, %lld expected\n", kProgram,
                     static_cast<long long>(g_executor_calls), static_cast<long long>(statements));
        return false;
    }
    return true;
}

// The table's rows and sum of k as the session prints them.
bool check_rows(int32_t h, const char* when) {
    std::string last;
    if (!bench::run_session_text(h, "select count(*) from t; printall; select sum(k) from t; printall;", kProgram,
                                 nullptr, &last))
        return false;
    while (!last.empty() && (last.back() == ' ' || last.back() == '\0')) last.pop_back();
    if (last == std::to_string(expected_sum())) return true;
    std::fprintf(stderr, "%s: after %s the sum of k is %s, %lld expected\n", kProgram, when, last.c_str(),
                 static_cast<long long>(expected_sum()));
    return false;
}

#if defined(QX_BENCH_HAVE_SQLITE)
bool peer_exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// The same two workloads through prepared statements; false on an error.
bool time_peer(const std::string& root, Figures* inserts, Figures* updates) {
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* update = nullptr;
    const std::string path = root + "/peer.db";
    bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK && peer_exec(db, "PRAGMA journal_mode=WAL") &&
              peer_exec(db, "PRAGMA synchronous=FULL") &&
              peer_exec(db, "CREATE TABLE t (id INTEGER NOT NULL, k INTEGER, c CHAR(60), pad CHAR(60))") &&
              peer_exec(db, "CREATE UNIQUE INDEX t_id ON t (id)") &&
              sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &insert, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db, "UPDATE t SET k = k + 1 WHERE id = ?", -1, &update, nullptr) == SQLITE_OK;
    int64_t start = bench::wall_ns();
    ok = ok && peer_exec(db, "BEGIN");
    for (int64_t i = 0; i < kInserts && ok; ++i) {
        sqlite3_bind_int(insert, 1, static_cast<int>(i * kStride % kInserts));
        sqlite3_bind_int(insert, 2, static_cast<int>(i % 1000));
        sqlite3_bind_text(insert, 3, kC.data(), 60, SQLITE_STATIC);
        sqlite3_bind_text(insert, 4, kPad.data(), 60, SQLITE_STATIC);
        ok = sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
    }
    ok = ok && peer_exec(db, "COMMIT");
    inserts->wall_ns = static_cast<double>(bench::wall_ns() - start) / kInserts;
    start = bench::wall_ns();
    ok = ok && peer_exec(db, "BEGIN");
    for (int64_t j = 0; j < kUpdates && ok; ++j) {
        sqlite3_bind_int(update, 1, static_cast<int>(j * kStride % kInserts));
        ok = sqlite3_step(update) == SQLITE_DONE && sqlite3_changes(db) == 1 && sqlite3_reset(update) == SQLITE_OK;
    }
    ok = ok && peer_exec(db, "COMMIT");
    updates->wall_ns = static_cast<double>(bench::wall_ns() - start) / kUpdates;
    if (!ok) std::fprintf(stderr, "%s: the engine failed: %s\n", kProgram, sqlite3_errmsg(db));
    sqlite3_finalize(insert);
    sqlite3_finalize(update);
    sqlite3_close(db);
    return ok;
}
#endif

std::string microseconds(double ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f us", ns / 1e3);
    return text;
}

int run(const std::string& root) {
    // Settings a DBA gives a transaction of 100,000 rows: online logs that hold it (no
    // limit on the previous log, which would abort it), checkpoints every 64 MB of log
    // and a cache that holds the table and its index.
    put_setting_value(kItemLogThreshold, kLogThreshold);
    put_setting_value(kItemLogThresholdLimit, -1);
    put_setting_value(kItemCheckpointThreshold, kCheckpointThreshold);
    put_setting_value(kItemCacheSize, kCacheBytes);
    if (!bench::start_data_server(root, kProgram)) return 1;
    if (!bench::create_database_as_system(kName, kProgram)) return 1;
    VM_SetSize(kVmLimit);  // the server's virtual memory, as the other large-table benchmarks give it
    const int32_t h = bench::open_client_session(kProgram, kServer);
    int status = 1;
    Figures inserts;
    Figures updates;
    if (h != 0 && !bench::run_session_text(h,
                                        std::string("open database ") + kName +
                                            " alias d; use database d; create table t (id integer not null, k integer, "
                                            "c char(60), pad char(60)); create primary key t_pk on t.id; "
                                            "create index t_id on table t (id);" +
                                            rules_tables(),
                                        kProgram)) {
        std::fprintf(stderr, "%s: the table could not be made\n", kProgram);
    } else if (h != 0) {
        bool ok = false;
        Figures plain;
        Figures ruled;
        {
            const bench::ExecutorProbe probe(
                {{kStmtInsert, timed_executor<kStmtInsert>}, {kStmtUpdate, timed_executor<kStmtUpdate>}});
            ok = time_loop(h, insert_loop(), kInserts, &inserts) && time_loop(h, update_loop(), kUpdates, &updates);
            ok = ok && check_rows(h, "the updates");
            ok = ok && time_loop(h, rules_loop(false), kInserts, &plain) &&
                 time_loop(h, rules_loop(true), kInserts, &ruled) && check_rules_rows(h);
        }
        Figures peer_inserts;
        Figures peer_updates;
        bool peer = false;
#if defined(QX_BENCH_HAVE_SQLITE)
        peer = time_peer(root, &peer_inserts, &peer_updates);
#else
        bench::Report::note(std::string(kProgram) + ": the embedded SQL engine is not installed; no peer figures");
#endif
        if (ok) {
            bench::Report report;
            const char* engine = peer ? "engine, prepared, one transaction (WAL, FULL)" : "";
            report.add({"INSERT VALUES from a DAL loop over mem", "100,000 anchor rows, one durable commit",
                        inserts.wall_ns, engine, peer ? peer_inserts.wall_ns : 0, peer ? kTarget : 0});
            report.add({"UPDATE by primary key from a DAL loop over mem",
                        "10,000 single rows of 100,000, one durable commit", updates.wall_ns, engine,
                        peer ? peer_updates.wall_ns : 0, peer ? kTarget : 0});
            report.add({"INSERT completed by defaults and checked by rules",
                        "100,000 rows: serial and literal defaults, a domain rule, a table rule", ruled.wall_ns,
                        "ours, the same rows given whole to a table without them", plain.wall_ns, 0});
            for (const auto& [what, f] : {std::pair<const char*, const Figures&>{"INSERT", inserts},
                                          std::pair<const char*, const Figures&>{"UPDATE", updates}}) {
                bench::Report::note(std::string(kProgram) + ": " + what + " per statement " + microseconds(f.wall_ns) +
                                    ": client executor " + microseconds(f.client_ns) +
                                    " (translation, record, optimiser, hand-over), the rest " +
                                    microseconds(f.wall_ns - f.client_ns) + " (DAL loop, round trip, data server)");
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
    return qx::bench::run_in_server_root(kProgram, "qxinsertbench", kServer, run);
}
