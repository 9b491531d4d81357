// Point lookups as whole SELECT images through the data server over "mem": each lookup
// is a SELECT of SysTables.DBID whose restriction `DBID = key` is read through the
// table's unique index on DBID (an Index Selection under a projection, as the client's
// index choice sends it), sent by a "mem" client with the Master open and answered
// with a page of one row: the request decoded, the projection pass, the preparation,
// the index read and the answer, in a transaction of its own per request. Against
// the embedded SQL engine's prepared `SELECT DBID FROM SysTables WHERE DBID = ?`
// (bind, step, reset) over a table of the same columns, rows and index in the same
// run. Target ours/peer <= 2.0 (at least half the engine's speed). Keys are random
// among the Master's SysTables rows; every answer is checked.
//
// Runs the real server in a temporary installation of its own under /var/tmp (or
// $QX_BENCH_DIR). An unoptimised or sanitized build prints no figures.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#if defined(QX_BENCH_HAVE_SQLITE)
#include <sqlite3.h>
#endif

#include "bench/support/data_server.h"
#include "bench/support/mem_client.h"
#include "bench/support/report.h"
#include "bench/support/select_request.h"
#include "bench/support/timing.h"
#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "comms/connections/net_api.h"
#include "datadic/catalogue/catalogue.h"
#include "datadic/memory/dictionary_layout.h"
#include "datadic/memory/dictionary_orders.h"
#include "datadic/memory/object_description.h"
#include "query/process/query_tables.h"
#include "query/tree/node_allocator.h"
#include "query/tree/node_constructors.h"
#include "server/core/server_life.h"
#include "values/row_layout.h"

namespace {

using namespace qx;
namespace sa = server_answer;

constexpr int64_t kLookups = 20000;
constexpr int32_t kHighestKey = 64;  // keys tried when the table's rows are found
constexpr int16_t kDbIdColumn = 2;   // SysTables.DBID, INTEGER
constexpr uint32_t kAnswerBytes = 66436;
const TypeWord kInteger = make_type_word(kTypeInt, 0, 4);

// The ObjectWord of the first index of the Master's SysTables, 0 without one.
uint32_t g_index_word = 0;

ResultCode find_index_word(void*) {
    void* holder = nullptr;
    ObjectDescription* description = nullptr;
    const ResultCode code = dd::get_object_description(
        kMasterDatabaseId, dic::object_word(dic::kKindTable, static_cast<uint32_t>(kSysTables)),
        &holder, &description);
    if (code != 0 || holder == nullptr) return code;
    auto* d = static_cast<MemoryDictionary*>(holder);
    const DicAddress head =
        dic_address(static_cast<size_t>(reinterpret_cast<uint8_t*>(description) - d->block));
    const DicAddress indexes = dic_field32(d, head, dic::kTabIndexes);
    if (indexes != 0)
        g_index_word =
            obj_word(d, dic_field32(d, indexes, 0) - static_cast<uint32_t>(dic::kKindPart));
    return 0;
}

// SELECT DBID FROM SysTables WHERE DBID = key, read through the index, as a request.
std::vector<uint8_t> lookup_request(int32_t key) {
    set_new_node_func(nullptr, nullptr);
    ExpressionNode* equal = &new_binary_bool_expr(make_operator(kClassCompare, 3, 2),
                                                  &new_column_var(kInteger, 0, kDbIdColumn)->header,
                                                  &new_literal_expr(kInteger, key)->header)
                                 ->header;
    IndexNode* index = new_index_rel(0, kMasterDatabaseId, g_index_word, equal, 1, 0, 1);
    ProjectNode* project = new_project_rel(&index->header, 1);
    append_project_spec(project, {{0, kDbIdColumn}, nullptr});
    QueryHeader* q = new_query(&project->header, 1);
    q->tables[0] = {kMasterDatabaseId,
                    object_word(static_cast<uint32_t>(kSysTables), kObjectKindTable)};
    q->select_flags = kSelectAllRows;
    return bench::select_request(q, 1024);
}

// The offset of DBID's value in an answer row (the row of one INTEGER column).
uint32_t value_offset() {
    RowPlacement placement;
    uint64_t value = 0, indicator = 0;
    place_column(&placement, kInteger, &value, &indicator);
    return static_cast<uint32_t>(value);
}

// The page's one row holds the key.
bool answered(const bench::MemClient& c, int32_t key) {
    return c.answer[sa::kType] == sa::kResPage &&
           load_le16(c.answer.data() + sa::kPageRowCount) == 1 &&
           load_le32(c.answer.data() + sa::kPageRows + value_offset()) ==
               static_cast<uint32_t>(key);
}

#if defined(QX_BENCH_HAVE_SQLITE)
// The peer's SysTables: every column as the catalogue gives it, the keys' rows and the
// unique index on DBID.
sqlite3* open_peer(const std::vector<int32_t>& keys) {
    const CatalogueTable* t = catalogue_table(kSysTables);
    std::string sql = "create table SysTables (";
    for (int16_t c = 0; c < t->column_count; ++c)
        sql += std::string(c != 0 ? ", " : "") + t->columns[c].name +
               (c + 1 == kDbIdColumn ? " integer" : " blob");
    sql += "); create unique index SysTablesKey on SysTables (DBID);";
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK ||
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return nullptr;
    for (int32_t key : keys) {
        const std::string insert =
            "insert into SysTables (DBID) values (" + std::to_string(key) + ")";
        if (sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            return nullptr;
    }
    return db;
}
#endif

int run(const std::string& root) {
    if (!bench::start_data_server(root, "sql_select_index")) return 1;
    bench::MemClient c;
    int status = 1;
    if (!bench::open_mem_client(&c, "selectindexbench", "system", nullptr, "Master")) {
        std::fprintf(stderr, "sql_select_index: the Master did not open over \"mem\"\n");
    } else if (bench::as_server_statement(find_index_word, nullptr) != 0 || g_index_word == 0) {
        std::fprintf(stderr, "sql_select_index: SysTables of the Master has no index\n");
    } else {
        // The keys that have a row, and one request for each.
        std::vector<int32_t> keys;
        std::vector<std::vector<uint8_t>> requests;
        for (int32_t key = 1; key <= kHighestKey; ++key) {
            std::vector<uint8_t> r = lookup_request(key);
            if (bench::mem_exchange(c, r) && answered(c, key)) {
                keys.push_back(key);
                requests.push_back(std::move(r));
            }
        }
        std::mt19937 random(78);
        std::vector<size_t> order(kLookups);
        for (size_t& i : order) i = random() % (keys.empty() ? 1 : keys.size());
        int64_t wrong = 0;
        std::vector<bench::Contender> contenders = {
            {"ours", [&] {
                 for (size_t i : order)
                     if (!bench::mem_exchange(c, requests[i]) || !answered(c, keys[i])) ++wrong;
             }}};
#if defined(QX_BENCH_HAVE_SQLITE)
        sqlite3* peer = open_peer(keys);
        sqlite3_stmt* s = nullptr;
        if (peer == nullptr || sqlite3_prepare_v2(peer, "SELECT DBID FROM SysTables WHERE DBID = ?",
                                                  -1, &s, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "sql_select_index: the peer's table failed\n");
            ++wrong;
        } else {
            contenders.push_back({"peer", [&] {
                                      for (size_t i : order) {
                                          sqlite3_bind_int(s, 1, keys[i]);
                                          if (sqlite3_step(s) != SQLITE_ROW ||
                                              sqlite3_column_int(s, 0) != keys[i])
                                              ++wrong;
                                          sqlite3_reset(s);
                                      }
                                  }});
        }
#endif
        if (keys.size() < 2) {
            std::fprintf(stderr, "sql_select_index: %zu rows of SysTables answered\n", keys.size());
        } else {
            const std::vector<double> ns = bench::time_interleaved(contenders, kLookups, 5);
            bench::Report report;
            const bool peer_row = ns.size() > 1;
            report.add({"SELECT image over mem",
                        "lookup DBID = key through the unique index, one-row page", ns[0],
                        peer_row ? "embedded SQL engine, prepared" : "", peer_row ? ns[1] : 0,
                        peer_row ? 2.0 : 0});
            char text[200];
            std::snprintf(text, sizeof text, "sql_select_index: %zu keys, %.0f lookups/s%s",
                          keys.size(), 1e9 / ns[0],
                          peer_row ? "" : " (the embedded SQL engine is not installed; no peer)");
            bench::Report::note(text);
            if (wrong != 0)
                std::fprintf(stderr, "sql_select_index: %lld wrong answers\n",
                             static_cast<long long>(wrong));
            status = wrong != 0 ? 1 : report.finish();
        }
#if defined(QX_BENCH_HAVE_SQLITE)
        sqlite3_finalize(s);
        sqlite3_close(peer);
#endif
    }
    bench::close_mem_client(&c);
    exit_server();
    return status;
}

}  // namespace

int main() {
    return qx::bench::run_in_server_root("sql_select_index", "qxselectindexbench",
                                         "selectindexbench", run);
}
