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
#include <functional>
#include <random>
#include <string>
#include <vector>

#if defined(QX_BENCH_HAVE_SQLITE)
#include <sqlite3.h>
#endif

#include "bench/support/data_server.h"
#include "bench/support/installation.h"
#include "bench/support/report.h"
#include "bench/support/timing.h"
#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "common/memory/page_store.h"
#include "comms/connections/net_api.h"
#include "datadic/cache/table_cache.h"
#include "datadic/memory/table_description.h"
#include "datadic/passwords/builtin_password.h"
#include "isam/rows/row_operations.h"
#include "query/process/server_process.h"
#include "server/connections/connection_info.h"
#include "server/core/server_life.h"
#include "server/core/service_pass.h"
#include "tests/datadic/ddl/definition_statements.h"
#include "tests/support/connect_packet.h"

namespace {

using namespace qx;
namespace sh = statement_header;
namespace sa = server_answer;

constexpr int32_t kDatabase = 3;  // the first database created
constexpr char kName[] = "Bulk";
constexpr int kRows = 1000000;
constexpr int kKeyValues = 1000;
constexpr uint32_t kAnswerBuffer = 1u << 20;
const TypeWord kChar60 = make_type_word(kTypeChar, 0, 60);

struct Client {
    int32_t index = 0;
    int done = 0;
    Result32 status = 0;
    std::vector<uint8_t> answer = std::vector<uint8_t>(kAnswerBuffer);
};

int completed(int32_t, void* user, Result32 status, void*, uint32_t) {
    auto* c = static_cast<Client*>(user);
    c->done = 1;
    c->status = status;
    return 0;
}

Result32 whole_error(const Client& c) { return static_cast<Result32>(load_le32(c.answer.data() + sa::kError)); }

// Sends a copy with a long time limit and waits for the answer, calling each_pass after
// every service pass; false on any error.
bool round_trip(Client& c, const std::vector<uint8_t>& statement, bool login = false,
                const std::function<void()>& each_pass = nullptr) {
    std::vector<uint8_t> r = statement;
    if (!login) {
        store_le32(r.data() + sh::kTimeLimit, 3600);
        correct_reserve_for_sending(r.data());
    }
    c.done = 0;
    if (NetSend(c.index, r.data(), static_cast<uint32_t>(r.size()), c.answer.data(),
                static_cast<uint32_t>(c.answer.size()), completed, &c, 1) != 0) {
        return false;
    }
    while (!c.done) {
        Service_Server(nullptr);
        if (each_pass) each_pass();
    }
    return c.status == 0 && whole_error(c) == 0;
}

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

// CREATE INDEX through round_trip, its phases timed; false on any error.
bool timed_creation(Client& c, const std::vector<uint8_t>& statement, Phases* phases) {
    const int64_t start = bench::wall_ns();
    int64_t begun = 0;
    int64_t first = 0;
    int64_t last = 0;
    const bool made = round_trip(c, statement, false, [&] {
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

bool log_in_and_open(Client& c) {
    char builtin[kBuiltinPasswordLength + 1] = {};
    if (mpw(builtin, sizeof builtin) != 0) return false;
    test::ConnectOptions o;
    o.user = "system";
    o.password = builtin;
    if (!round_trip(c, test::connect_packet(o), true)) return false;
    std::vector<uint8_t> open(84);
    store_le32(open.data() + sh::kLength, 84);
    open[sh::kStatementCode] = kStmtOpenDatabase;
    std::memcpy(open.data() + request_fields::kOpenDatabaseName, kName, sizeof kName);
    store_le32(open.data() + request_fields::kOpenBufferSize, kAnswerBuffer);
    return round_trip(c, open) && c.answer[sa::kType] == sa::kResOpenDb;
}

// Row i's values: id a permutation of i, k 1000 values, text of random words and blanks.
int32_t id_of(int i) { return static_cast<int32_t>(static_cast<uint32_t>(i) * 2654435761u >> 1); }
int32_t k_of(int i) { return static_cast<int32_t>((static_cast<uint32_t>(i) * 40503u) % kKeyValues); }
void make_text(int i, int column, char* text) {
    std::memset(text, ' ', 60);
    std::mt19937 random(static_cast<uint32_t>(i) * 2u + static_cast<uint32_t>(column));
    const int words = 1 + static_cast<int>(random() % 5);
    int at = 0;
    for (int w = 0; w < words && at < 55; ++w) {
        const int length = 2 + static_cast<int>(random() % 8);
        for (int c = 0; c < length && at < 60; ++c) text[at++] = static_cast<char>('a' + random() % 26);
        ++at;
    }
}

struct Load {
    int32_t table;
    int columns;
};

// The million rows written into the table's files in one server transaction.
ResultCode load_rows(void* argument) {
    const auto* load = static_cast<const Load*>(argument);
    const void* description = nullptr;
    ResultCode code = dd::describe_dictionary_table(
        kDatabase, dic::object_word(dic::kKindTable, static_cast<uint32_t>(load->table)), &description);
    if (code != 0) return code;
    RowColumn columns[4] = {};
    for (int c = 0; c < load->columns; ++c) {
        if (dd::dictionary_row_column(description, c, &columns[c]) != 1) return make_result(kQueryStructureBad);
    }
    IsamTable* t = nullptr;
    const Result32 opened = dd::open_table(&t, kDatabase, load->table, 5);
    if (opened != 0) return result_primary(opened);
    std::vector<uint8_t> row(t->record_length);
    char text[60];
    for (int i = 0; i < kRows && code == 0; ++i) {
        std::memset(row.data(), 0, row.size());
        store_le32(&row[columns[0].value_offset], static_cast<uint32_t>(id_of(i)));
        store_le32(&row[columns[1].value_offset], static_cast<uint32_t>(k_of(i)));
        for (int c = 2; c < load->columns; ++c) {
            make_text(i, c, text);
            std::memcpy(&row[columns[c].value_offset], text, 60);
        }
        if (IsNew(t, row.data()) != 1) code = make_result(kBadRecordHeader);
    }
    dd::close_table(kDatabase, load->table);
    return code;
}

#if defined(QX_BENCH_HAVE_SQLITE)
bool peer_exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// The engine's table of the same rows; false when any statement failed.
bool peer_load(sqlite3* db, const char* table, int columns) {
    std::string create = std::string("CREATE TABLE ") + table + " (id INTEGER, k INTEGER, c CHAR(60)" +
                         (columns == 4 ? ", pad CHAR(60))" : ")");
    std::string insert = std::string("INSERT INTO ") + table + " VALUES (?, ?, ?" + (columns == 4 ? ", ?)" : ")");
    sqlite3_stmt* statement = nullptr;
    if (!peer_exec(db, create.c_str()) || !peer_exec(db, "BEGIN") ||
        sqlite3_prepare_v2(db, insert.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        return false;
    }
    bool ok = true;
    char text[60];
    for (int i = 0; i < kRows && ok; ++i) {
        sqlite3_bind_int(statement, 1, id_of(i));
        sqlite3_bind_int(statement, 2, k_of(i));
        for (int c = 2; c < columns; ++c) {
            make_text(i, c, text);
            sqlite3_bind_text(statement, c + 1, text, 60, SQLITE_TRANSIENT);
        }
        ok = sqlite3_step(statement) == SQLITE_DONE && sqlite3_reset(statement) == SQLITE_OK;
    }
    sqlite3_finalize(statement);
    return ok && peer_exec(db, "COMMIT");
}
#endif

int run(const std::string& root) {
    if (!bench::start_data_server(root, "create_index")) return 1;
    if (!bench::create_database_as_system(kName, "create_index")) return 1;
    Client c;
    if (NetOpen(&c.index, "mem", "cibench", nullptr, completed, &c) != 0) return 1;
    while (!c.done) Service_Server(nullptr);
    if (c.status != 0 || !log_in_and_open(c)) {
        std::fprintf(stderr, "create_index: \"system\" could not log in to \"%s\"\n", kName);
        NetClose(c.index);
        exit_server();
        return 1;
    }
    bool peer = false;
#if defined(QX_BENCH_HAVE_SQLITE)
    sqlite3* db = nullptr;
    const std::string peer_path = root + "/peer.db";
    peer = sqlite3_open(peer_path.c_str(), &db) == SQLITE_OK && peer_exec(db, "PRAGMA journal_mode=WAL") &&
           peer_exec(db, "PRAGMA synchronous=FULL");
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
        std::vector<test::Def> defs{{"id"}, {"k"}, {"c", dic::kSourceBuiltIn, kChar60}};
        if (v.columns == 4) defs.push_back({"pad", dic::kSourceBuiltIn, kChar60});
        if (!round_trip(c, test::create_table(kDatabase, v.table, defs, false, true))) {
            std::fprintf(stderr, "create_index: CREATE TABLE %s: 0x%08x\n", v.table, static_cast<unsigned>(whole_error(c)));
            ++wrong;
            continue;
        }
        Load load{static_cast<int32_t>(load_le32(c.answer.data() + 24)), v.columns};
        const Result32 loaded = bench::as_server_statement(load_rows, &load);
        if (loaded != 0) {
            std::fprintf(stderr, "create_index: rows of %s: 0x%08x\n", v.table, static_cast<unsigned>(loaded));
            ++wrong;
            continue;
        }
#if defined(QX_BENCH_HAVE_SQLITE)
        if (peer && !peer_load(db, v.table, v.columns)) {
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
                timed_creation(c, test::create_index(kDatabase, index.c_str(), 1, load.table, {k.number}, 0), &phases);
            const double ours = static_cast<double>(bench::wall_ns() - start) / kRows;
            if (!made) {
                std::fprintf(stderr, "create_index: CREATE INDEX %s: 0x%08x\n", index.c_str(),
                             static_cast<unsigned>(whole_error(c)));
                ++wrong;
                continue;
            }
            double engine = 0;
#if defined(QX_BENCH_HAVE_SQLITE)
            if (peer) {
                const std::string sql = "CREATE INDEX " + index + " ON " + v.table + " (" + k.column + ")";
                start = bench::wall_ns();
                if (peer_exec(db, sql.c_str())) engine = static_cast<double>(bench::wall_ns() - start) / kRows;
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
    NetClose(c.index);
    exit_server();
    return wrong != 0 ? 1 : report.finish();
}

}  // namespace

int main() {
    return qx::bench::run_in_server_root("create_index", "qxcibench", "cibench", run);
}
