// Reading a SELECT's rows through a cursor, page by page: the anchor table (a million
// rows: id INTEGER, k INTEGER, c and pad CHAR(60); bench/support/anchor_table.h) of a
// user with the resource right in a database made by CREATE DATABASE, and
// `SELECT id, k, c FROM t` read to its end; rows per second:
//   (a) the client's own loop (rp_next_row, cursor_row_data, the next page asked for
//       with get_next_page_from_dataserver) over "mem", and over "tcp" on 127.0.0.1
//       (the client in a child forked before anything was set up here);
//   (b) a DAL FOR EACH summing c->k over "mem";
//   (c) PRINTALL's items read with _CLGetItem over "mem".
// Peers in the same run: the embedded SQL engine's sqlite3_step loop reading the same
// three columns of the same rows (a file whose cache holds them); PostgreSQL's
// DECLARE ... CURSOR with FETCH FORWARD of as many rows as our pages hold, through libpq
// over TCP and over its Unix socket, and a PL/pgSQL loop summing k (a private cluster;
// rows skipped with a message when missing). Targets, time ours / peer: (a) "mem" 2.0
// against the step loop, (a) "tcp" 1.0 against FETCH over TCP, (b) 1.0 against the
// PL/pgSQL loop; (c) printed beside (a). Every figure on the wall clock, per row.
//
// Runs the real server in a temporary installation of its own under /var/tmp (or
// $QX_BENCH_DIR). An unoptimised or sanitized build prints no figures.
#include <string.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/anchor_sqlite.h"
#include "bench/support/anchor_table.h"
#include "bench/support/bench_root.h"
#include "bench/support/data_server.h"
#include "bench/support/installation.h"
#include "bench/support/postgres_peer.h"
#include "bench/support/report.h"
#include "bench/support/session_text.h"
#include "bench/support/tcp_child.h"
#include "bench/support/timing.h"
#include "client/cursors/cursor_class.h"
#include "client/cursors/cursor_record.h"
#include "client/cursors/row_access.h"
#include "client/cursors/row_motions.h"
#include "client/install/sql_client.h"
#include "client/requests/next_page.h"
#include "client/requests/request_queue.h"
#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/memory/page_store.h"
#include "dal/api/api_entry.h"
#include "dal/api/call_level_api.h"
#include "dal/process/dal_process.h"
#include "dal/symbols/symbol_lookup.h"
#include "server/core/server_life.h"
#include "syslib/install/system_library.h"

namespace {

using namespace qx;

constexpr int32_t kDatabase = 3;  // the first database created
constexpr char kName[] = "Paging";
constexpr char kUser[] = "pager";
constexpr char kPassword[] = "pagerpw1";
constexpr char kSelect[] = "select id, k, c from t";
constexpr int64_t kRows = bench::kAnchorRows;
constexpr int kRounds = 3;
constexpr int32_t kVmLimit = 1 << 30;
constexpr double kMemTarget = 2.0;
constexpr double kTcpTarget = 1.0;
constexpr double kForEachTarget = 1.0;
constexpr const char* kProgram = "cursor_paging";

std::string g_server_name;  // the port number: the "tcp" module's name of the service

std::string per_second(double ns) {
    return bench::rate(1e9 / ns, "rows/s");
}

int64_t expected_sum() {
    int64_t sum = 0;
    for (int i = 0; i < bench::kAnchorRows; ++i) sum += bench::anchor_k(i);
    return sum;
}

struct Scan {
    int64_t rows = 0;
    int64_t sum = 0;
    int rows_per_page = 0;
    bool ended = false;  // the loop reached the end of the rows
};

bool scanned(const Scan& s) {
    return s.ended && s.rows == kRows && s.sum == expected_sum();
}

// A session of the user with the database open (0 when it failed).
int32_t open_session(const char* options) {
    int32_t h = 0;
    if (_CLInit(&h, g_server_name.c_str(), kUser, kPassword, options) != 0) return 0;
    // $selectdistinct is TRUE by default: SELECT keeps every row here, as the peers'.
    if (!bench::run_session_text(
            h, std::string("open database ") + kName + " alias p; use database p; $selectdistinct = $false;", kProgram)) {
        _CLEnd(h);
        return 0;
    }
    return h;
}

// (a): the SELECT run by the session, then its cursor read here, a page asked for
// whenever the rows received are used up and the session's wait run until it is there.
Scan client_loop(int32_t h) {
    Scan scan;
    // (A cursor variable named like a column would stand for that column in the
    // statements that follow.)
    if (!bench::run_session_text(h, std::string(kSelect) + " into paged;", kProgram)) return scan;
    const InterpreterContext saved = current;
    DalProcess* p = api::session_of(h);
    current.process = p;
    Symbol* symbol = vm::find_symbol(0, "paged", nullptr, nullptr);
    DalObject* object = client::cursor_object_of(symbol);
    CursorRecord* cursor = client::cursor_of(object);
    if (cursor != nullptr && cursor->column_count >= 2) {
        const uint32_t k = cursor->columns[1].value_offset;
        if (cursor->first_page != nullptr)
            scan.rows_per_page = load_le16(cursor->first_page->bytes + server_answer::kPageRowCount);
        for (;;) {
            const int motion = client::rp_next_row(cursor);
            if (motion == client::kMotionOnRow) {
                uint8_t* row = nullptr;
                if (client::cursor_row_data(cursor, &row) != 0) break;
                scan.sum += static_cast<int32_t>(load_le32(row + k));
                ++scan.rows;
                continue;
            }
            const int16_t before = p->state;
            if (motion != client::kMotionNeedsPage || !client::get_next_page_from_dataserver(symbol, object)) {
                scan.ended = motion == client::kMotionAfterLast;
                break;
            }
            // The session's wait, then the answer's processing (rp_add_result) as the
            // scheduler does it, starting nothing new; the session is left as it was.
            while (p->state == kProcessWaiting) client::give_up_time();
            const bool answered = p->state == kProcessAnswerReady;
            if (answered) client::process_result(1);
            p->state = before;
            if (!answered) break;
        }
    }
    current = saved;
    return scan;
}

// The "tcp" client (the forked child): nanoseconds per row of (a), < 0 on failure.
double tcp_loop() {
    double ns = -1;
    install_sql_client();
    syslib::install_system_library();
    if (const int32_t h = open_session("\\ptcp"); h == 0) {
        std::fprintf(stderr, "%s: the TCP session did not log in\n", kProgram);
    } else {
        Scan scan;
        const double t = bench::median_wall([&] { scan = client_loop(h); }, kRows, kRounds);
        if (scanned(scan)) ns = t;
        else std::fprintf(stderr, "%s: the TCP loop read %lld rows\n", kProgram, static_cast<long long>(scan.rows));
        _CLEnd(h);
    }
    uninstall_sql_client();
    return ns;
}

// ---- Peers ----

#if defined(QX_BENCH_HAVE_SQLITE)
// The step loop over the same three columns.
Scan sqlite_loop(sqlite3* db) {
    Scan scan;
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT id, k, c FROM t", -1, &select, nullptr) != SQLITE_OK) return scan;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(select)) == SQLITE_ROW) {
        bench::keep(sqlite3_column_int(select, 0));
        scan.sum += sqlite3_column_int(select, 1);
        bench::keep(sqlite3_column_text(select, 2));
        ++scan.rows;
    }
    scan.ended = step == SQLITE_DONE;
    sqlite3_finalize(select);
    return scan;
}
#endif

#if defined(QX_BENCH_HAVE_LIBPQ)
bool pg_exec(PGconn* c, const char* sql) {
    PGresult* r = PQexec(c, sql);
    const ExecStatusType status = PQresultStatus(r);
    PQclear(r);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

// The same rows through COPY.
bool pg_load(PGconn* c) {
    if (!pg_exec(c, "CREATE TABLE t (id integer, k integer, c char(60), pad char(60))")) return false;
    PGresult* r = PQexec(c, "COPY t FROM STDIN");
    const bool copying = PQresultStatus(r) == PGRES_COPY_IN;
    PQclear(r);
    if (!copying) return false;
    std::string chunk;
    char c60[61] = {};
    char pad[61] = {};
    bool ok = true;
    for (int i = 0; i < bench::kAnchorRows && ok; ++i) {
        bench::anchor_text(i, 2, c60);
        bench::anchor_text(i, 3, pad);
        chunk += std::to_string(bench::anchor_id(i)) + '\t' + std::to_string(bench::anchor_k(i)) + '\t' + c60 + '\t' +
                 pad + '\n';
        if (chunk.size() > (1u << 20) || i + 1 == bench::kAnchorRows) {
            ok = PQputCopyData(c, chunk.data(), static_cast<int>(chunk.size())) == 1;
            chunk.clear();
        }
    }
    ok = PQputCopyEnd(c, ok ? nullptr : "failed") == 1 && ok;
    r = PQgetResult(c);
    ok = PQresultStatus(r) == PGRES_COMMAND_OK && ok;
    PQclear(r);
    while ((r = PQgetResult(c)) != nullptr) PQclear(r);
    return ok && pg_exec(c, "VACUUM ANALYZE t") &&
           pg_exec(c,
                   "CREATE FUNCTION sum_k() RETURNS bigint LANGUAGE plpgsql AS $$ DECLARE s bigint := 0; r record; "
                   "BEGIN FOR r IN SELECT k FROM t LOOP s := s + r.k; END LOOP; RETURN s; END $$");
}

// A cursor read with FETCH FORWARD of `per_fetch` rows until none come.
Scan pg_fetch(PGconn* c, int per_fetch) {
    Scan scan;
    if (!pg_exec(c, "BEGIN") || !pg_exec(c, "DECLARE cur NO SCROLL CURSOR FOR SELECT id, k, c FROM t")) return scan;
    const std::string fetch = "FETCH FORWARD " + std::to_string(per_fetch) + " FROM cur";
    scan.rows_per_page = per_fetch;
    for (;;) {
        PGresult* r = PQexec(c, fetch.c_str());
        if (PQresultStatus(r) != PGRES_TUPLES_OK) {
            PQclear(r);
            break;
        }
        const int n = PQntuples(r);
        for (int i = 0; i < n; ++i) {
            bench::keep(PQgetvalue(r, i, 0));
            scan.sum += std::atoi(PQgetvalue(r, i, 1));
            bench::keep(PQgetvalue(r, i, 2));
        }
        scan.rows += n;
        PQclear(r);
        if (n == 0) {
            scan.ended = true;
            break;
        }
    }
    scan.ended = pg_exec(c, "CLOSE cur") && pg_exec(c, "COMMIT") && scan.ended;
    return scan;
}

int64_t pg_sum(PGconn* c) {
    PGresult* r = PQexec(c, "SELECT sum_k()");
    const int64_t sum = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 ? std::atoll(PQgetvalue(r, 0, 0)) : -1;
    PQclear(r);
    return sum;
}
#endif

// The peers' figures (0 when missing, with the reason).
struct PeerFigures {
    double sqlite_ns = 0;
    double pg_tcp_ns = 0;
    double pg_socket_ns = 0;
    double pg_loop_ns = 0;
    std::string sqlite_skipped;
    std::string pg_skipped;
};

PeerFigures measure_peers(const std::string& root, int rows_per_page) {
    PeerFigures f;
#if defined(QX_BENCH_HAVE_SQLITE)
    sqlite3* db = nullptr;
    const std::string path = root + "/peer.db";
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK && bench::sqlite_exec(db, "PRAGMA cache_size=-1048576") &&
        bench::load_anchor_sqlite(db, "t", 4)) {
        Scan scan;
        const double ns = bench::median_wall([&] { scan = sqlite_loop(db); }, kRows, kRounds);
        if (scanned(scan)) f.sqlite_ns = ns;
        else f.sqlite_skipped = "the step loop did not read every row";
    } else {
        f.sqlite_skipped = std::string("the rows did not load: ") + sqlite3_errmsg(db);
    }
    sqlite3_close(db);
#else
    f.sqlite_skipped = "the embedded SQL engine's development package is not installed";
#endif
#if defined(QX_BENCH_HAVE_LIBPQ)
    bench::PostgresPeer pg;
    if (pg.start(root)) {
        PGconn* over_tcp = pg.connect_tcp();
        PGconn* over_socket = pg.connect_socket();
        if (PQstatus(over_tcp) != CONNECTION_OK || PQstatus(over_socket) != CONNECTION_OK) {
            f.pg_skipped = "the connections were refused";
        } else if (!pg_load(over_socket)) {
            f.pg_skipped = std::string("the rows did not load: ") + PQerrorMessage(over_socket);
        } else {
            Scan tcp;
            Scan socket;
            int64_t sum = -1;
            f.pg_tcp_ns = bench::median_wall([&] { tcp = pg_fetch(over_tcp, rows_per_page); }, kRows, kRounds);
            f.pg_socket_ns = bench::median_wall([&] { socket = pg_fetch(over_socket, rows_per_page); }, kRows, kRounds);
            f.pg_loop_ns = bench::median_wall([&] { sum = pg_sum(over_socket); }, kRows, kRounds);
            if (!scanned(tcp) || !scanned(socket) || sum != expected_sum()) {
                f.pg_tcp_ns = f.pg_socket_ns = f.pg_loop_ns = 0;
                f.pg_skipped = "a FETCH loop or the PL/pgSQL loop did not read every row";
            }
        }
        PQfinish(over_tcp);
        PQfinish(over_socket);
        pg.stop();
    } else {
        f.pg_skipped = pg.why();
    }
#else
    (void)rows_per_page;
    f.pg_skipped = "libpq is not installed (tools/install-deps --bench)";
#endif
    (void)root;
    return f;
}

int run(const std::string& root) {
    if (!bench::start_data_server(root, kProgram, true)) return 1;
    if (!bench::create_database_as_system(kName, kProgram)) return 1;
    // The server's virtual memory (setting 30): 1 GB, as the other million-row
    // benchmarks give it; a scan of the table outgrows the 6 MB default.
    VM_SetSize(kVmLimit);
    bench::MemClient admin;
    bench::MemClient owner;
    const bool made = bench::open_mem_client(&admin, g_server_name.c_str(), "system", nullptr, kName) &&
                      bench::make_resource_user(admin, kDatabase, kUser, kPassword) &&
                      bench::open_mem_client(&owner, g_server_name.c_str(), kUser, kPassword, kName) &&
                      bench::make_anchor_table(owner, kDatabase, "t", 4, kProgram) != 0;
    bench::close_mem_client(&owner);
    bench::close_mem_client(&admin);
    install_sql_client();
    syslib::install_system_library();
    const int32_t h = made ? open_session("") : 0;
    int status = 1;
    if (h == 0) {
        std::fprintf(stderr, "%s: the table or the session of \"%s\" could not be made\n", kProgram, kUser);
    } else {
        Scan own;
        const double mem_ns = bench::median_wall([&] { own = client_loop(h); }, kRows, kRounds);
        bench::Report::note("cursor_paging: client loop over mem: " + std::to_string(own.rows) + " rows, " +
                            per_second(mem_ns));
        int64_t printed = 0;
        std::string sum_text;
        bool for_each_ok = bench::run_session_text(h, "integer s;", kProgram);
        const std::string for_each = std::string("s = 0; ") + kSelect + " into f; for each f s = s + f->k; print s;";
        const double for_each_ns = bench::median_wall(
            [&] { for_each_ok = bench::run_session_text(h, for_each, kProgram, &printed, &sum_text) && for_each_ok; }, kRows, kRounds);
        for_each_ok = for_each_ok && sum_text == std::to_string(expected_sum());
        bool printall_ok = true;
        const double printall_ns = bench::median_wall(
            [&] { printall_ok = bench::run_session_text(h, std::string(kSelect) + "; printall;", kProgram, &printed) && printall_ok; },
            kRows, kRounds);
        printall_ok = printall_ok && printed == 3 * kRows;
        _CLEnd(h);
        const double tcp_ns = bench::serve_tcp_client();
        const PeerFigures peers = measure_peers(root, own.rows_per_page);
        if (!scanned(own) || !for_each_ok || !printall_ok) {
            std::fprintf(stderr, "%s: a loop did not read every row (client %lld rows, FOR EACH %s, PRINTALL %lld items)\n",
                         kProgram, static_cast<long long>(own.rows), for_each_ok ? "ok" : "wrong",
                         static_cast<long long>(printed));
        } else {
            bench::Report report;
            const bool with_pg = peers.pg_tcp_ns > 0;
            const bool with_sqlite = peers.sqlite_ns > 0;
            const std::string scenario = std::string("SELECT id, k, c FROM t, 1M rows, ") +
                                         std::to_string(own.rows_per_page) + " rows a page";
            report.add({"cursor rows, client loop over mem", scenario, mem_ns, with_sqlite ? "engine sqlite3_step loop" : "",
                        peers.sqlite_ns, with_sqlite ? kMemTarget : 0});
            if (tcp_ns > 0)
                report.add({"cursor rows, client loop over tcp", scenario + ", 127.0.0.1", tcp_ns,
                            with_pg ? "PostgreSQL FETCH FORWARD over TCP" : "", peers.pg_tcp_ns,
                            with_pg ? kTcpTarget : 0});
            else
                bench::Report::note("cursor_paging: the TCP client failed; no tcp row");
            report.add({"cursor rows, DAL FOR EACH summing k over mem", scenario, for_each_ns,
                        with_pg ? "PostgreSQL PL/pgSQL loop summing k" : "", peers.pg_loop_ns,
                        with_pg ? kForEachTarget : 0});
            report.add({"cursor rows, PRINTALL items by _CLGetItem over mem", scenario, printall_ns, "", 0, 0});
            bench::Report::note("cursor_paging: rows per page " + std::to_string(own.rows_per_page) +
                                "; client loop over mem " + per_second(mem_ns) +
                                (tcp_ns > 0 ? ", over tcp " + per_second(tcp_ns) : std::string()) + "; FOR EACH " +
                                per_second(for_each_ns) + "; PRINTALL " + per_second(printall_ns));
            if (with_sqlite) bench::Report::note("cursor_paging: engine step loop " + per_second(peers.sqlite_ns));
            else bench::Report::note("cursor_paging: engine rows skipped: " + peers.sqlite_skipped);
            if (with_pg)
                bench::Report::note("cursor_paging: PostgreSQL FETCH over TCP " + per_second(peers.pg_tcp_ns) +
                                    ", over its Unix socket " + per_second(peers.pg_socket_ns) + ", PL/pgSQL loop " +
                                    per_second(peers.pg_loop_ns));
            else bench::Report::note("cursor_paging: PostgreSQL rows skipped: " + peers.pg_skipped);
            status = report.finish();
        }
    }
    uninstall_sql_client();
    exit_server();
    return status;
}

}  // namespace

int main() {
    return qx::bench::run_with_tcp_client(kProgram, "qxcpbench", &g_server_name, tcp_loop, run);
}
