// CREATE INDEX over a million rows through the CREATE_INDEX program of the data server:
// rows as query_scan_group makes them (id INTEGER, k INTEGER of 1000 values, c and pad
// CHAR(60)) written with IsNew into a table made by CREATE TABLE over "mem" as "system";
// CREATE INDEX on k (duplicate lists) and on c, each timed on the wall clock from the
// request to its durable answer. The table with pad is stored compressed (its rows are
// longer than the dictionary's limit for plain rows); the plain table leaves pad out.
// The embedded SQL engine makes the same indexes over the same rows in the same run
// (WAL, synchronous=FULL); target ratio 1.0 (ours / engine). Figures per row; rows per
// second printed beside, and where the time goes (copy, sort, inserts, the rest). One
// creation of each index per table (an index is made once).
// The server's virtual memory keeps its default limit: the sort goes to the swap file.
//
// Runs the real server in a temporary installation of its own under /var/tmp (or
// $QX_BENCH_DIR). An unoptimised or sanitized build prints no figures.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/anchor_sqlite.h"
#include "bench/support/anchor_table.h"
#include "bench/support/data_server.h"
#include "bench/support/installation.h"
#include "bench/support/report.h"
#include "bench/support/timing.h"
#include "common/memory/page_store.h"
#include "comms/connections/net_api.h"
#include "query/process/server_process.h"
#include "server/connections/connection_info.h"
#include "server/core/server_life.h"
#include "tests/datadic/ddl/definition_statements.h"

namespace {

using namespace qx;

constexpr int32_t kDatabase = 3;  // the first database created
constexpr char kName[] = "Bulk";
constexpr int kRows = bench::kAnchorRows;

// The server process of the benchmark's one connection, null when none.
ServerProcess* serving_process() {
    NetIterator iterator{};
    NetForEach(&iterator);
    int32_t index = 0;
    void* info = nullptr;
    while (NetConnection(&iterator, &index, nullptr, &info) != 0) {
        if (info != nullptr) return static_cast<ServerConnectionInfo*>(info)->statement.process;
    }
    return nullptr;
}

// Where the time of one creation goes, in ns per row, told apart by the process's
// progress fields: the total is set once the copy is made and the creation begins, the
// first entry comes after the sort of the rows, the last ends the inserts; the rest is
// the rename, the dictionary, the checkpoint and the commit.
struct Phases {
    double copy = 0;
    double sort = 0;
    double inserts = 0;
    double rest = 0;
};

// CREATE INDEX with its phases timed; false on any error.
bool timed_creation(bench::MemClient& c, const std::vector<uint8_t>& statement, Phases* phases) {
    const int64_t start = bench::wall_ns();
    int64_t begun = 0;
    int64_t first = 0;
    int64_t last = 0;
    const bool made = bench::mem_request(c, statement, [&] {
        const ServerProcess* p = serving_process();
        if (p == nullptr || p->total == 0) return;
        const int64_t now = bench::wall_ns();
        if (begun == 0) begun = now;
        if (first == 0 && p->done > 0) first = now;
        if (last == 0 && p->done >= p->total) last = now;
    });
    const int64_t end = bench::wall_ns();
    if (begun == 0 || first == 0 || last == 0) begun = first = last = end;
    *phases = Phases{static_cast<double>(begun - start) / kRows, static_cast<double>(first - begun) / kRows,
                     static_cast<double>(last - first) / kRows, static_cast<double>(end - last) / kRows};
    return made;
}

int run(const std::string& root) {
    if (!bench::start_data_server(root, "create_index")) return 1;
    if (!bench::create_database_as_system(kName, "create_index")) return 1;
    bench::MemClient c;
    if (!bench::open_mem_client(&c, "cibench", "system", nullptr, kName)) {
        std::fprintf(stderr, "create_index: \"system\" could not log in to \"%s\"\n", kName);
        bench::close_mem_client(&c);
        exit_server();
        return 1;
    }
    bool peer = false;
#if defined(QX_BENCH_HAVE_SQLITE)
    sqlite3* db = nullptr;
    const std::string peer_path = root + "/peer.db";
    peer = sqlite3_open(peer_path.c_str(), &db) == SQLITE_OK && bench::sqlite_exec(db, "PRAGMA journal_mode=WAL") &&
           bench::sqlite_exec(db, "PRAGMA synchronous=FULL");
#endif
    bench::Report report;
    if (!peer) bench::Report::note("create_index: the embedded SQL engine is not installed; no peer figures");
    int wrong = 0;
    struct Variant {
        const char* table;
        int columns;
        const char* scenario;
    };
    for (const Variant& v : {Variant{"plain", 3, "plain rows"}, Variant{"packed", 4, "compressed rows"}}) {
        const int32_t table = bench::make_anchor_table(c, kDatabase, v.table, v.columns, "create_index");
        if (table == 0) {
            ++wrong;
            continue;
        }
#if defined(QX_BENCH_HAVE_SQLITE)
        if (peer && !bench::load_anchor_sqlite(db, v.table, v.columns)) {
            std::fprintf(stderr, "create_index: the engine's rows of %s: %s\n", v.table, sqlite3_errmsg(db));
            peer = false;
        }
#endif
        struct Key {
            const char* column;
            int16_t number;
            const char* what;
        };
        for (const Key& k : {Key{"k", 2, "k INTEGER, 1000 values"}, Key{"c", 3, "c CHAR(60)"}}) {
            const std::string index = std::string(v.table) + "_" + k.column;
            int64_t start = bench::wall_ns();
            Phases phases;
            const bool made =
                timed_creation(c, test::create_index(kDatabase, index.c_str(), 1, table, {k.number}, 0), &phases);
            const double ours = static_cast<double>(bench::wall_ns() - start) / kRows;
            if (!made) {
                std::fprintf(stderr, "create_index: CREATE INDEX %s: 0x%08x\n", index.c_str(),
                             static_cast<unsigned>(bench::mem_error(c)));
                ++wrong;
                continue;
            }
            double engine = 0;
#if defined(QX_BENCH_HAVE_SQLITE)
            if (peer) {
                const std::string sql = "CREATE INDEX " + index + " ON " + v.table + " (" + k.column + ")";
                start = bench::wall_ns();
                if (bench::sqlite_exec(db, sql.c_str())) engine = static_cast<double>(bench::wall_ns() - start) / kRows;
            }
#endif
            const std::string scenario = std::string("1M ") + v.scenario + ", " + k.what + ", wall clock per row";
            report.add({"CREATE INDEX (program over mem)", scenario, ours,
                        engine > 0 ? "engine CREATE INDEX (WAL, FULL)" : "", engine, engine > 0 ? 1.0 : 0});
            std::string text = "create_index: " + index + ": ours " + bench::rate(1e9 / ours, "rows/s");
            if (engine > 0) text += ", engine " + bench::rate(1e9 / engine, "rows/s");
            char split[160];
            std::snprintf(split, sizeof split, "; per row: copy %.0f ns, sort %.0f ns, inserts %.0f ns, rest %.0f ns",
                          phases.copy, phases.sort, phases.inserts, phases.rest);
            text += split;
            const VirtualMemoryStatistics vm = VM_Statistics();
            text += "; virtual memory limit " + std::to_string(vm.limit >> 20) + " MB, swap file " +
                    std::to_string(vm.swap_size >> 20) + " MB, pages written " + std::to_string(vm.pages_written);
            bench::Report::note(text);
        }
    }
#if defined(QX_BENCH_HAVE_SQLITE)
    sqlite3_close(db);
#endif
    bench::close_mem_client(&c);
    exit_server();
    return wrong != 0 ? 1 : report.finish();
}

}  // namespace

int main() {
    return qx::bench::run_in_server_root("create_index", "qxcibench", "cibench", run);
}
