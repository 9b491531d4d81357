// The client's optimiser and SELECT translation:
//   statements: a SELECT typed into a session over "mem" (the Master open) is compiled
//     once; its executor then reads it again and again from its token list, translates
//     it, wraps it in its SELECT record and optimises it (nothing is sent), against the
//     embedded SQL engine's sqlite3_prepare_v2 plus sqlite3_finalize of the same text
//     over the same tables (every column, the first index), in the same run. Target
//     ours/peer 1.0. Four statements: a point lookup, a three-table join with six
//     conditions, a GROUP BY with HAVING and ORDER BY, and a UNION of two derived tables
//     (the Master holds no views; the derived tables go the same way as views kept as
//     nested relations).
//   sort_array: an IN list of 10,000 INTEGERs with duplicates against std::sort plus
//     std::unique of the same values. Target 1.5.
//
// Runs the real server in a temporary installation of its own under /var/tmp (or
// $QX_BENCH_DIR). An unoptimised or sanitized build prints no figures.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#if defined(QX_BENCH_HAVE_SQLITE)
#include <sqlite3.h>
#endif

#include "bench/support/client_session.h"
#include "bench/support/data_server.h"
#include "bench/support/executor_probe.h"
#include "bench/support/report.h"
#include "bench/support/session_text.h"
#include "bench/support/timing.h"
#include "client/connections/dbms_connection.h"
#include "client/optimiser/driver/optimiser.h"
#include "client/optimiser/expressions/value_lists.h"
#include "client/select/select_executor.h"
#include "client/translation/query_support.h"
#include "dal/names/database_alias.h"
#include "dal/process/dal_process.h"
#include "dal/vm/value_stack.h"
#include "datadic/catalogue/catalogue.h"
#include "query/tree/tree_nodes.h"
#include "server/core/server_life.h"
#include "values/literal.h"
#include "values/token_stream.h"

using namespace qx;
using namespace qx::bench;

namespace {

struct Statement {
    const char* scenario;
    const char* text;
};

const Statement kStatements[] = {
    {"point lookup", "select FileName from SysTables where DBID = 5"},
    {"three-table join, six conditions",
     "select t.FileName, c.Name, o.Name from SysTables t, SysColumns c, SysObjects o "
     "where t.DBID = c.OwnerID and o.DBID = t.DBID and c.ColumnNo > 1 and c.ColumnNo < 6 "
     "and o.Owner = 'System' and t.PlainColumns >= 2"},
    {"GROUP BY with HAVING and ORDER BY",
     "select OwnerID, count(*) from SysColumns where OwnerID < 20 group by OwnerID "
     "having count(*) > 2 order by OwnerID desc"},
    {"UNION of two derived tables",
     "select x.DBID from (select DBID from SysTables where DBID < 10) x union "
     "select y.OwnerID from (select OwnerID from SysColumns where ColumnNo = 1) y"},
};

#if defined(QX_BENCH_HAVE_SQLITE)
// The peer's schema: the Master's tables the statements read, every column and the
// first index as the catalogue gives them (the optimiser here chooses among the same
// indexes).
const int kPeerTables[] = {kSysTables, kSysColumns, kSysObjects};

const char* peer_type(TypeWord type, char* text, size_t room) {
    const uint32_t length = type_length(type);
    switch (type_code(type)) {
        case kTypeInt:
            return length == 2 ? "smallint" : "integer";
        case kTypeReal:
            return "real";
        case kTypeBoolean:
            return "boolean";
        case kTypeDatetime:
            return "timestamp";
        case kTypeChar:
            std::snprintf(text, room, "char(%u)", length);
            return text;
        case kTypeVarchar:
            std::snprintf(text, room, "varchar(%u)", length - 2);
            return text;
        default:
            return "blob";
    }
}

std::string peer_schema() {
    std::string sql;
    for (int number : kPeerTables) {
        const CatalogueTable* t = catalogue_table(number);
        sql += std::string("create table ") + t->name + " (";
        for (int16_t c = 0; c < t->column_count; ++c) {
            char type[32];
            sql += std::string(c != 0 ? ", " : "") + t->columns[c].name + " " +
                   peer_type(t->columns[c].type, type, sizeof type);
        }
        sql += std::string("); create ") + (t->unique_key ? "unique " : "") + "index " + t->name +
               "Key on " + t->name + " (";
        for (int k = 0; k < 5 && t->key_columns[k] != 0; ++k)
            sql += std::string(k != 0 ? ", " : "") + t->columns[t->key_columns[k] - 1].name;
        sql += ");";
    }
    return sql;
}
#endif

constexpr int64_t kBatch = 200;

// What the probe executor measures: the statement it meets is timed against the
// peer's prepare of the same text.
const Statement* g_statement = nullptr;
double g_ours_ns = 0;
double g_peer_ns = 0;
bool g_failed = false;
#if defined(QX_BENCH_HAVE_SQLITE)
sqlite3* g_peer = nullptr;
#endif

// The statement's embedded values (its literals among them), copied before the first
// reading takes them off the stack.
std::vector<Literal*> g_values;

void save_values(const uint8_t* tokens, int32_t first) {
    int32_t n = 0;
    for (const uint8_t* t = tokens; t[0] != kTokenEnd;) {
        if (t[0] == kTokenPushedName || t[0] == kTokenPushedValue) ++n;
        const uint8_t* next = step_token(t, nullptr);
        if (next == t) break;
        t = next;
    }
    for (int32_t i = 0; i < n; ++i) {
        const Literal* v = vm::get_local_value(static_cast<uint32_t>(first + i), 1);
        g_values.push_back(v != nullptr ? copy_literal(v) : nullptr);
    }
}

void drop_values() {
    for (Literal* v : g_values) free_literal(v);
    g_values.clear();
}

// Reads, translates and optimises the current SELECT once (its values put back on the
// stack first); false on an error.
bool translate_once(const uint8_t* tokens, int32_t values) {
    current.token = tokens;
    current.process->embedded_index = values;
    for (size_t i = 0; i < g_values.size(); ++i)
        vm::put_local_value(static_cast<uint32_t>(values + static_cast<int32_t>(i)),
                            g_values[i] != nullptr ? copy_literal(g_values[i]) : nullptr);
    SelectParts parts{};
    if (read_select(&parts) == 0) {
        std::fprintf(stderr, "client_translate: the statement did not translate\n");
        return false;
    }
    const int16_t computed = parts.query->support->computed_count;
    uint32_t answer = 0;
    TreeStatement* record = create_select_stat(parts.query, 0, &answer);
    parts.query = nullptr;
    free_select_parts(&parts);
    if (record == nullptr) return false;
    const DbmsConnection* connection = current.query_database != nullptr ? current.query_database->connection
                                       : current.process->default_alias != nullptr
                                           ? current.process->default_alias->connection
                                           : nullptr;
    const int32_t rc = opt_statement(record, connection != nullptr ? connection->link : nullptr,
                                     connection != nullptr ? connection->version : 0, -1, computed);
    free_statement(record);
    if (rc != 0) std::fprintf(stderr, "client_translate: the optimiser answered %d\n", static_cast<int16_t>(rc & 0xFFFF));
    return rc == 0;
}

intptr_t timing_probe(const char*) {
    const uint8_t* tokens = current.token;
    const int32_t values = current.process->embedded_index;
    save_values(tokens, values);
    if (!translate_once(tokens, values)) {
        g_failed = true;
        drop_values();
        return 0;
    }
    std::vector<Contender> contenders;
    contenders.push_back({"ours", [&] {
                              for (int64_t i = 0; i < kBatch; ++i)
                                  if (!translate_once(tokens, values)) g_failed = true;
                          }});
#if defined(QX_BENCH_HAVE_SQLITE)
    contenders.push_back({"sqlite", [&] {
                              for (int64_t i = 0; i < kBatch; ++i) {
                                  sqlite3_stmt* s = nullptr;
                                  if (sqlite3_prepare_v2(g_peer, g_statement->text, -1, &s, nullptr) != SQLITE_OK)
                                      g_failed = true;
                                  sqlite3_finalize(s);
                              }
                          }});
#endif
    const std::vector<double> t = time_interleaved(contenders, kBatch, 9);
    g_ours_ns = t[0];
    g_peer_ns = t.size() > 1 ? t[1] : 0;
    drop_values();
    return 0;
}

// Runs the text to its end; false on an error.
bool run_text(int32_t h, const std::string& text) {
    return bench::run_session_text(h, text, "client_translate");
}

void sort_array_row(Report* report) {
    constexpr uint32_t kValues = 10000;
    std::mt19937 random(71);
    std::vector<int32_t> source(kValues);
    for (int32_t& v : source) v = static_cast<int32_t>(random() % (kValues / 2));
    std::vector<int32_t> work(kValues);
    auto ours = [&] {
        std::memcpy(work.data(), source.data(), kValues * sizeof(int32_t));
        uint32_t count = kValues;
        sort_array(reinterpret_cast<uint8_t*>(work.data()), &count, kInt4Type);
        keep(count);
    };
    auto peer = [&] {
        std::memcpy(work.data(), source.data(), kValues * sizeof(int32_t));
        std::sort(work.begin(), work.end());
        keep(std::unique(work.begin(), work.end()) - work.begin());
    };
    std::vector<double> t = time_interleaved({{"ours", ours}, {"std", peer}}, kValues, 7);
    report->add({"sort_array", "10,000 INTEGERs, duplicates", t[0], "std::sort + std::unique", t[1], 1.5});
}

int run(const std::string& root) {
    if (!start_data_server(root, "client_translate")) return 1;
    Report report;
    int status = 1;
#if defined(QX_BENCH_HAVE_SQLITE)
    if (sqlite3_open(":memory:", &g_peer) != SQLITE_OK ||
        sqlite3_exec(g_peer, peer_schema().c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "client_translate: the peer's schema failed\n");
        g_failed = true;
    }
#endif
    const int32_t h = open_client_session("client_translate", "translatebench");
    if (h != 0 && !run_text(h, "open database Master alias m; use database m;")) {
        std::fprintf(stderr, "client_translate: the Master did not open\n");
    } else if (h != 0) {
        const ExecutorProbe probe({{kStatementSelect, timing_probe}});
        for (const Statement& s : kStatements) {
            g_statement = &s;
            g_ours_ns = g_peer_ns = 0;
            if (!run_text(h, std::string(s.text) + ";") || g_failed) {
                std::fprintf(stderr, "client_translate: \"%s\" did not translate\n", s.text);
                g_failed = true;
                break;
            }
#if defined(QX_BENCH_HAVE_SQLITE)
            report.add({"SELECT translate + optimise", s.scenario, g_ours_ns, "sqlite3_prepare_v2 + finalize",
                        g_peer_ns, 1.0});
#else
            report.add({"SELECT translate + optimise", s.scenario, g_ours_ns, "", 0, 0});
#endif
        }
#if !defined(QX_BENCH_HAVE_SQLITE)
        Report::note("client_translate: the embedded SQL engine is not installed; no peer figures");
#endif
        sort_array_row(&report);
        status = g_failed ? 1 : report.finish();
    }
#if defined(QX_BENCH_HAVE_SQLITE)
    sqlite3_close(g_peer);
#endif
    close_client_session(h);
    exit_server();
    return status;
}

}  // namespace

int main() {
    return run_in_server_root("client_translate", "qxtranslatebench", "translatebench", run);
}
