// INSERT, UPDATE and DELETE on the data server through the statement path: statements
// of a DAL loop over "mem" (the client, the request queue, dispatch, the preparation
// and row steps of query/dml) on the anchor table (id INTEGER NOT NULL, k INTEGER NOT
// NULL, c and pad CHAR(60); stored compressed), each workload once on the wall clock
// with its durable COMMIT:
//   1M single-row INSERTs in one transaction, without an index and with the unique
//   index on id; the same rows by one INSERT ... SELECT from the table without index;
//   100k UPDATEs of k by id (in place), 100k UPDATEs lengthening c past its granules
//   (a blank c made full: the compressed row grows), 100k DELETEs by id; 100k INSERTs
//   under row locks beside the same at table level.
// Each statement workload has two rows: against the embedded SQL engine's prepared
// statements on the same schema and rows in the same run (WAL, synchronous FULL;
// target 1.0), and against our storage floor measured in the same run on a table of the
// same definition, the ISAM calls alone in one server transaction as bench/isam_rows
// runs them (IsNew; IsRecLk + IsUpd; IsDel alone after IsRecLk; target: at least 0.9x
// the floor's rate, a time ratio of 1.11).
// `--rows n` runs n inserts and n/10 changes (default 1,000,000).
//
// Runs the real server in a temporary installation of its own under /var/tmp (or
// $QX_BENCH_DIR). An unoptimised or sanitized build prints no figures.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(QX_BENCH_HAVE_SQLITE)
#include <sqlite3.h>
#endif

#include "bench/support/client_session.h"
#include "bench/support/data_server.h"
#include "bench/support/report.h"
#include "bench/support/session_text.h"
#include "bench/support/timing.h"
#include "common/base/byte_order.h"
#include "common/hooks/settings_access.h"
#include "common/memory/page_store.h"
#include "datadic/cache/table_cache.h"
#include "datadic/memory/dictionary_layout.h"
#include "datadic/memory/table_description.h"
#include "isam/rows/row_operations.h"
#include "server/core/server_life.h"
#include "server/core/server_settings.h"

namespace {

using namespace qx;

constexpr char kProgram[] = "query_dml";
constexpr char kServer[] = "dmlbench";
constexpr char kName[] = "Dml";
constexpr int32_t kDatabase = 3;  // the first database created
constexpr int32_t kStride = 1999;  // prime to the row counts used: i * kStride % rows is a permutation
constexpr int64_t kMaxRows = 1000000;  // i * kStride and rid * 7 stay inside the DAL's INTEGER
constexpr int32_t kVmLimit = 1 << 30;
constexpr int32_t kLogThreshold = 1 << 30;
constexpr int32_t kCheckpointThreshold = 64 << 20;
constexpr int32_t kCacheBytes = 256 << 20;
constexpr double kPeerTarget = 1.0;
constexpr double kFloorTarget = 1.0 / 0.9;

int64_t g_rows = 1000000;
int64_t g_changes = 100000;

const std::string kPad(60, 'p');
const std::string kLong(60, 'l');

int32_t id_of(int64_t i) { return static_cast<int32_t>(i * kStride % g_rows); }
// The id of the j-th change: every change names another row.
int32_t change_id(int64_t j) { return id_of(j * 7); }

std::string definition(const char* table, bool indexed) {
    std::string d = std::string("create table ") + table +
                    " (id integer not null, k integer not null, c char(60), pad char(60));";
    if (indexed)
        d += std::string(" create primary key ") + table + "_pk on " + table + ".id; create index " + table +
             "_id on table " + table + " (id);";
    return d;
}

// A DAL loop of `n` statements in one transaction, committed at the end; the loop
// variable is i, the row's id `rid` and the change's id `cid`.
std::string loop(int64_t n, const std::string& statement) {
    const std::string rows = std::to_string(g_rows);
    return "integer i; integer rid; integer cid; begin; for (i = 0; i < " + std::to_string(n) +
           "; i++) { rid = (i * " + std::to_string(kStride) + ") % " + rows + "; cid = (rid * 7) % " + rows +
           "; " + statement + "; } commit;";
}

std::string insert_into(const char* table) {
    return std::string("insert into ") + table + " values (rid, i % 1000, 'c', '" + kPad + "')";
}

// Runs the text once on the wall clock: ns per statement, < 0 on an error.
double timed(int32_t h, const std::string& text, int64_t statements) {
    const int64_t start = bench::wall_ns();
    if (!bench::run_session_text(h, text, kProgram)) return -1;
    return static_cast<double>(bench::wall_ns() - start) / static_cast<double>(statements);
}

// The answer of a one-value query, blanks and NULs cut.
std::string value_of(int32_t h, const std::string& query) {
    std::string last;
    if (!bench::run_session_text(h, query + "; printall;", kProgram, nullptr, &last)) return "?";
    while (!last.empty() && (last.back() == ' ' || last.back() == '\0')) last.pop_back();
    while (!last.empty() && last.front() == ' ') last.erase(last.begin());
    return last;
}

bool expect_count(int32_t h, const char* table, int64_t rows) {
    const std::string count = value_of(h, std::string("select count(*) from ") + table);
    if (count == std::to_string(rows)) return true;
    std::fprintf(stderr, "%s: %s holds %s rows, %lld expected\n", kProgram, table, count.c_str(),
                 static_cast<long long>(rows));
    return false;
}

// ---- The storage floor: the ISAM calls alone, in one server transaction ----

struct Floor {
    int32_t table = 0;
    RowColumn columns[4] = {};
    const char* what = "";
    int64_t ns = 0;  // IsDel alone: summed around each call
};

ResultCode open_floor(Floor* f, IsamTable** t) {
    const void* description = nullptr;
    ResultCode code = dd::describe_dictionary_table(
        kDatabase, dic::object_word(dic::kKindTable, static_cast<uint32_t>(f->table)), &description);
    for (int c = 0; c < 4 && code == 0; ++c)
        if (dd::dictionary_row_column(description, c, &f->columns[c]) != 1) code = make_result(kQueryStructureBad);
    if (code != 0) return code;
    return result_primary(dd::open_table(t, kDatabase, f->table, 5));
}

void fill_row(const Floor& f, std::vector<uint8_t>* row, int64_t i, const std::string& c) {
    std::memset(row->data(), 0, row->size());
    store_le32(row->data() + f.columns[0].value_offset, static_cast<uint32_t>(id_of(i)));
    store_le32(row->data() + f.columns[1].value_offset, static_cast<uint32_t>(i % 1000));
    std::memset(row->data() + f.columns[2].value_offset, ' ', 60);
    std::memcpy(row->data() + f.columns[2].value_offset, c.data(), c.size());
    std::memcpy(row->data() + f.columns[3].value_offset, kPad.data(), 60);
}

ResultCode floor_inserts(void* argument) {
    auto* f = static_cast<Floor*>(argument);
    IsamTable* t = nullptr;
    ResultCode code = open_floor(f, &t);
    if (code != 0) return code;
    std::vector<uint8_t> row(t->record_length);
    for (int64_t i = 0; i < g_rows && code == 0; ++i) {
        fill_row(*f, &row, i, "c");
        if (IsNew(t, row.data()) != 1) code = make_result(kBadRecordHeader);
    }
    dd::close_table(kDatabase, f->table);
    return code;
}

// IsRecLk by id and IsUpd of k (in place) or of c (lengthened), or IsDel.
ResultCode floor_changes(void* argument) {
    auto* f = static_cast<Floor*>(argument);
    IsamTable* t = nullptr;
    ResultCode code = open_floor(f, &t);
    if (code != 0) return code;
    std::vector<uint8_t> row(t->record_length);
    uint8_t key[4];
    const std::string what = f->what;
    for (int64_t j = 0; j < g_changes && code == 0; ++j) {
        store_le32(key, static_cast<uint32_t>(change_id(j)));
        if (IsRecLk(t, key, 0, row.data()) != 1) {
            code = make_result(kBadRecordHeader);
        } else if (what == "delete") {
            const int64_t start = bench::wall_ns();
            if (IsDel(t) != 1) code = make_result(kBadRecordHeader);
            f->ns += bench::wall_ns() - start;
        } else {
            if (what == "k") {
                uint8_t* k = row.data() + f->columns[1].value_offset;
                store_le32(k, load_le32(k) + 1);
            } else {
                std::memcpy(row.data() + f->columns[2].value_offset, kLong.data(), 60);
            }
            if (IsUpd(t, row.data()) != 1) code = make_result(kBadRecordHeader);
        }
    }
    dd::close_table(kDatabase, f->table);
    return code;
}

// The floor's work on the wall clock, commit included: ns per row, < 0 on a failure.
double floor_ns(ResultCode (*work)(void*), Floor* f, int64_t rows) {
    f->ns = 0;
    const int64_t start = bench::wall_ns();
    const Result32 r = bench::as_server_statement(work, f);
    if (r != 0) {
        std::fprintf(stderr, "%s: the floor (%s) failed: 0x%08x\n", kProgram, f->what, static_cast<unsigned>(r));
        return -1;
    }
    const int64_t total = f->ns != 0 ? f->ns : bench::wall_ns() - start;
    return static_cast<double>(total) / static_cast<double>(rows);
}

// ---- The engine ----

struct Figures {
    double insert_plain = -1;
    double insert_unique = -1;
    double insert_select = -1;
    double update_k = -1;
    double update_c = -1;
    double remove = -1;
    double insert_row_locks = -1;
    double insert_table_level = -1;
};

#if defined(QX_BENCH_HAVE_SQLITE)
bool peer_exec(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// n prepared executions of the statement in one transaction; bind(s, i) binds row i.
template <class Bind>
double peer_loop(sqlite3* db, const char* sql, int64_t n, Bind bind) {
    sqlite3_stmt* s = nullptr;
    const int64_t start = bench::wall_ns();
    bool ok = sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && peer_exec(db, "BEGIN");
    for (int64_t i = 0; i < n && ok; ++i) {
        bind(s, i);
        ok = sqlite3_step(s) == SQLITE_DONE && sqlite3_reset(s) == SQLITE_OK;
    }
    sqlite3_finalize(s);
    ok = ok && peer_exec(db, "COMMIT");
    if (!ok) std::fprintf(stderr, "%s: the engine failed on %s: %s\n", kProgram, sql, sqlite3_errmsg(db));
    return ok ? static_cast<double>(bench::wall_ns() - start) / static_cast<double>(n) : -1;
}

Figures time_peer(const std::string& root) {
    Figures f;
    sqlite3* db = nullptr;
    const std::string path = root + "/peer.db";
    const char* schema = " (id INTEGER NOT NULL, k INTEGER NOT NULL, c CHAR(60), pad CHAR(60))";
    bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK && peer_exec(db, "PRAGMA journal_mode=WAL") &&
              peer_exec(db, "PRAGMA synchronous=FULL");
    for (const char* t : {"p", "t", "v", "r"}) ok = ok && peer_exec(db, std::string("CREATE TABLE ") + t + schema);
    ok = ok && peer_exec(db, "CREATE UNIQUE INDEX t_id ON t (id)") && peer_exec(db, "CREATE UNIQUE INDEX r_id ON r (id)");
    if (!ok) {
        std::fprintf(stderr, "%s: the engine's tables failed: %s\n", kProgram, sqlite3_errmsg(db));
        sqlite3_close(db);
        return f;
    }
    const auto row = [](sqlite3_stmt* s, int64_t i) {
        sqlite3_bind_int(s, 1, id_of(i));
        sqlite3_bind_int(s, 2, static_cast<int>(i % 1000));
        sqlite3_bind_text(s, 3, "c", 1, SQLITE_STATIC);
        sqlite3_bind_text(s, 4, kPad.data(), 60, SQLITE_STATIC);
    };
    const auto change = [](sqlite3_stmt* s, int64_t j) { sqlite3_bind_int(s, 1, change_id(j)); };
    f.insert_plain = peer_loop(db, "INSERT INTO p VALUES (?, ?, ?, ?)", g_rows, row);
    f.insert_unique = peer_loop(db, "INSERT INTO t VALUES (?, ?, ?, ?)", g_rows, row);
    int64_t start = bench::wall_ns();
    if (peer_exec(db, "BEGIN; INSERT INTO v SELECT * FROM p; COMMIT"))
        f.insert_select = static_cast<double>(bench::wall_ns() - start) / static_cast<double>(g_rows);
    f.update_k = peer_loop(db, "UPDATE t SET k = k + 1 WHERE id = ?", g_changes, change);
    const std::string lengthen = "UPDATE t SET c = '" + kLong + "' WHERE id = ?";
    f.update_c = peer_loop(db, lengthen.c_str(), g_changes, change);
    f.remove = peer_loop(db, "DELETE FROM t WHERE id = ?", g_changes, change);
    f.insert_table_level = peer_loop(db, "INSERT INTO r VALUES (?, ?, ?, ?)", g_changes, row);
    sqlite3_close(db);
    return f;
}
#endif

std::string rate(double ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f/s", ns > 0 ? 1e9 / ns : 0.0);
    return text;
}

int run(const std::string& root) {
    // A transaction of a million rows in the online logs, checkpoints every 64 MB of
    // log, a cache that holds the tables.
    put_setting_value(kItemLogThreshold, kLogThreshold);
    put_setting_value(kItemLogThresholdLimit, -1);
    put_setting_value(kItemCheckpointThreshold, kCheckpointThreshold);
    put_setting_value(kItemCacheSize, kCacheBytes);
    if (!bench::start_data_server(root, kProgram)) return 1;
    if (!bench::create_database_as_system(kName, kProgram)) return 1;
    VM_SetSize(kVmLimit);
    set_row_locking(0);
    const int32_t h = bench::open_client_session(kProgram, kServer);
    int status = 1;
    bool ok = h != 0 &&
              bench::run_session_text(h,
                                      std::string("open database ") + kName + " alias d; use database d; " +
                                          "$rowlocking = $false;" + definition("p", false) + definition("t", true) +
                                          definition("v", false) + definition("r", true) + definition("s", true) +
                                          definition("fp", false) + definition("ft", true),
                                      kProgram);
    if (h != 0 && !ok) std::fprintf(stderr, "%s: the tables could not be made\n", kProgram);
    Floor plain_floor;
    Floor unique_floor;
    if (ok) {
        plain_floor.table = std::atoi(value_of(h, "select DBID from SysObjects where Name = 'fp'").c_str());
        unique_floor.table = std::atoi(value_of(h, "select DBID from SysObjects where Name = 'ft'").c_str());
        ok = plain_floor.table > 0 && unique_floor.table > 0;
    }
    Figures ours;
    Figures floor;
    if (ok) {
        ours.insert_plain = timed(h, loop(g_rows, insert_into("p")), g_rows);
        ours.insert_unique = timed(h, loop(g_rows, insert_into("t")), g_rows);
        ours.insert_select = timed(h, "begin; insert into v select * from p; commit;", g_rows);
        ours.update_k = timed(h, loop(g_changes, "update t set k = k + 1 where id = cid"), g_changes);
        ours.update_c = timed(h, loop(g_changes, "update t set c = '" + kLong + "' where id = cid"), g_changes);
        ours.remove = timed(h, loop(g_changes, "delete from t where id = cid"), g_changes);
        ours.insert_table_level = timed(h, loop(g_changes, insert_into("s")), g_changes);
        set_row_locking(1);
        ok = bench::run_session_text(h, "$rowlocking = $true;", kProgram);
        ours.insert_row_locks = ok ? timed(h, loop(g_changes, insert_into("r")), g_changes) : -1;
        set_row_locking(0);
        ok = ok && expect_count(h, "p", g_rows) && expect_count(h, "v", g_rows) &&
             expect_count(h, "t", g_rows - g_changes) && expect_count(h, "r", g_changes) &&
             expect_count(h, "s", g_changes);
        const std::string lengthened = value_of(h, "select count(*) from t where c = '" + kLong + "'");
        if (lengthened != "0") {
            std::fprintf(stderr, "%s: %s lengthened rows left after their deletion\n", kProgram, lengthened.c_str());
            ok = false;
        }
        plain_floor.what = "IsNew";
        floor.insert_plain = floor_ns(floor_inserts, &plain_floor, g_rows);
        unique_floor.what = "IsNew";
        floor.insert_unique = floor_ns(floor_inserts, &unique_floor, g_rows);
        unique_floor.what = "k";
        floor.update_k = floor_ns(floor_changes, &unique_floor, g_changes);
        unique_floor.what = "c";
        floor.update_c = floor_ns(floor_changes, &unique_floor, g_changes);
        unique_floor.what = "delete";
        floor.remove = floor_ns(floor_changes, &unique_floor, g_changes);
    }
    Figures peer;
#if defined(QX_BENCH_HAVE_SQLITE)
    if (ok) peer = time_peer(root);
#else
    bench::Report::note(std::string(kProgram) + ": the embedded SQL engine is not installed; no peer figures");
#endif
    const std::string rows = std::to_string(g_rows);
    const std::string changes = std::to_string(g_changes);
    struct Line {
        const char* routine;
        std::string scenario;
        double ours;
        double peer;
        const char* floor_name;
        double floor;
    };
    const Line lines[] = {
        {"INSERT VALUES, DAL loop over mem", rows + " rows, no index, table level", ours.insert_plain,
         peer.insert_plain, "IsNew", floor.insert_plain},
        {"INSERT VALUES, DAL loop over mem", rows + " rows, unique index on id, table level", ours.insert_unique,
         peer.insert_unique, "IsNew", floor.insert_unique},
        {"INSERT ... SELECT over mem", rows + " rows from a stored table, no index", ours.insert_select,
         peer.insert_select, "IsNew", floor.insert_plain},
        {"UPDATE k by id, DAL loop over mem", changes + " rows, in place", ours.update_k, peer.update_k,
         "IsRecLk + IsUpd", floor.update_k},
        {"UPDATE c by id, DAL loop over mem", changes + " rows lengthened past their granules", ours.update_c,
         peer.update_c, "IsRecLk + IsUpd", floor.update_c},
        {"DELETE by id, DAL loop over mem", changes + " rows", ours.remove, peer.remove, "IsDel alone",
         floor.remove},
        {"INSERT VALUES, DAL loop over mem", changes + " rows, unique index, table level", ours.insert_table_level,
         peer.insert_table_level, "", 0},
    };
    if (ok) {
        bench::Report report;
        for (const Line& l : lines) {
            if (l.ours <= 0) {
                bench::Report::note(std::string(kProgram) + ": " + l.routine + " (" + l.scenario + ") failed");
                ok = false;
                continue;
            }
            const bool has_peer = l.peer > 0;
            report.add({l.routine, l.scenario, l.ours, has_peer ? "engine, prepared, one transaction (WAL, FULL)" : "",
                        has_peer ? l.peer : 0, has_peer ? kPeerTarget : 0});
            if (l.floor > 0)
                report.add({l.routine, l.scenario, l.ours, std::string("storage floor: ") + l.floor_name, l.floor,
                            kFloorTarget});
            bench::Report::note(std::string(kProgram) + ": " + l.routine + ", " + l.scenario + ": " + rate(l.ours) +
                                (has_peer ? ", engine " + rate(l.peer) : "") +
                                (l.floor > 0 ? ", floor " + rate(l.floor) : ""));
        }
        if (ours.insert_row_locks > 0)
            report.add({"INSERT VALUES, DAL loop over mem", changes + " rows, unique index, row locks",
                        ours.insert_row_locks, "ours, the same at table level", ours.insert_table_level, 0});
        if (ok) status = report.finish();
    }
    bench::close_client_session(h);
    exit_server();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    for (int a = 1; a + 1 < argc; ++a) {
        if (std::strcmp(argv[a], "--rows") == 0) {
            g_rows = std::atoll(argv[++a]);
            g_changes = g_rows / 10;
        }
    }
    if (g_rows < 10 || g_rows > kMaxRows || g_rows % kStride == 0 || g_rows % 7 == 0) {
        std::fprintf(stderr, "%s: --rows must lie in 10..%lld and be prime to 7 and %d\n", kProgram,
                     static_cast<long long>(kMaxRows), kStride);
        return 2;
    }
    return qx::bench::run_in_server_root(kProgram, "qxdmlbench", kServer, run);
}
