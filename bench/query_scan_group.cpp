// Scans, grouping and sorting of stored tables through the query layer: a million rows
// (id INTEGER unique, k INTEGER, c and pad CHAR(60)) loaded as isam_rows loads its own
// (IsNew in one transaction with its durable commit, the unique index on id), plain and
// compressed, laid out by the row-layout rule (NULL indicators beside the values), and
// queried warm through the projection pass, prep_query and the fetch loop:
//
//   1. SELECT COUNT(*), SUM(k), MAX(c) FROM t: rows/s and MB/s of stored rows
//      (anchors: 13.2M rows/s the embedded SQL engine, 12.8M the server engine);
//   2. SELECT k % 100, COUNT(*) FROM t GROUP BY k % 100: seconds (anchors 0.38 s, 0.41 s);
//   3. SELECT c FROM t ORDER BY c, every row: seconds, with the sort's pages moved
//      without copying and pages merged row by row.
//
// k takes 1000 values (a SUM of the million stays inside INTEGER). When the development
// package of the embedded SQL engine is installed it runs the same queries over the
// same rows in the same run (a database file whose cache holds it); its figures and our
// ratio are printed beside ours. Medians of interleaved rounds, CPU time. An
// unoptimised or sanitized build prints no figures.
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#if defined(QX_BENCH_HAVE_SQLITE)
#include <sqlite3.h>
#endif

#include "bench/support/installation.h"
#include "bench/support/report.h"
#include "bench/support/timing.h"
#include "common/base/codes.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "common/memory/page_store.h"
#include "isam/compression/record_compression.h"
#include "isam/descriptors/index_description.h"
#include "isam/errors/isam_errors.h"
#include "isam/rows/row_operations.h"
#include "isam/table/table_ops.h"
#include "query/columns/projection_work.h"
#include "query/prepare/query_prep.h"
#include "query/prepare/relation_prep.h"
#include "query/prepare/statement_locks.h"
#include "query/process/query_server_services.h"
#include "query/process/server_process.h"
#include "query/select/selection_run.h"
#include "query/sort/sort_relation.h"
#include "query/sort/sort_state.h"
#include "query/tree/node_allocator.h"
#include "query/tree/node_constructors.h"
#include "trans/hooks/server_services.h"
#include "values/conversion_control.h"
#include "values/row_layout.h"

namespace qx {
namespace {

// Generates a fixed set of rows, stores them in a plain and a compressed table and times three
// hand-built query trees over each. load_table fills both tables from make_row, and open_peer,
// where built in, feeds the same rows to SQLite. install_process then registers the callbacks
// through which the query layer finds the process, the transaction and the column descriptions.
// For each query, measure pairs prepare, which builds the tree in the emptied arena and leaves a
// selection in Statement, with run, which fetches to the end and closes it. The globals process
// and queried link these steps, so both must be set before prepare is called, and each run needs a
// prepare of its own.
constexpr int kRows = 1000000;
constexpr int kKeyValues = 1000;
// 1 GiB. The installation takes it in bytes; open_peer shifts it right by 10 to hand SQLite the
// same amount in KiB.
constexpr uint32_t kCacheBudget = 1024u << 20;

const TypeWord kInt = make_type_word(kTypeInt, 0, 4);
const TypeWord kChar60 = make_type_word(kTypeChar, 0, 60);
// Indexed from 0 in table order: id, k, c, pad. Column numbers in the query trees start at 1, so
// column() subtracts one.
const TypeWord kTypes[4] = {kInt, kInt, kChar60, kChar60};

[[noreturn]] void fail_isam(const char* what) { bench::fail(what, isam_error_state.iserr); }

// The stored-row layout of the four columns.
struct Layout {
    // Byte offsets within the stored row, by column index; make_row, the index description and the
    // peer's insert all address the row through them.
    uint32_t value[4] = {};
    uint32_t indicator[4] = {};
    uint16_t length = 0;
    Layout() {
        RowPlacement placement;
        // The placement carries over from one column to the next, so the columns must be placed in
        // table order; row_length is asked only after the last one.
        for (int c = 0; c < 4; ++c) {
            uint64_t v = 0, i = 0;
            place_column(&placement, kTypes[c], &v, &i);
            value[c] = static_cast<uint32_t>(v);
            indicator[c] = static_cast<uint32_t>(i);
        }
        length = static_cast<uint16_t>(row_length(placement));
    }
};
// Must stay below kTypes: its constructor reads that array, and objects of one source file are
// initialised in order of definition.
const Layout layout;

// Row i: id a permutation of i, k 1000 values, text columns of random words and blanks.
int32_t id_of(int i) { return static_cast<int32_t>(static_cast<uint32_t>(i) * 2654435761u >> 1); }
// Since 40503 % 1000 is 503, which shares no factor with 1000, consecutive rows step through all
// the values: row 1 gives 503, row 2 gives 6 (81006 % 1000). The product wraps at 32 bits for
// large i, which still leaves a value from 0 to 999. A million values of at most 999 add up to at
// most 999,000,000, below 2^31.
int32_t k_of(int i) { return static_cast<int32_t>((static_cast<uint32_t>(i) * 40503u) % kKeyValues); }
// Depends on i alone, so every load, the peer's included, gets identical rows. The zero fill also
// covers the indicators and any bytes between columns, which no later step writes.
void make_row(int i, uint8_t* row) {
    std::memset(row, 0, layout.length);
    // The multiplier is odd, so the 32-bit products are all different. The shift drops the lowest
    // bit to keep the id non-negative, and two rows could then share an id only if their numbers
    // lay 244,002,641 apart modulo 2^32, far more than kRows. Raising kRows that far would break
    // the unique index. Row 1 gets 1327217880.
    store_value<int32_t>(row + layout.value[0], id_of(i));
    store_value<int32_t>(row + layout.value[1], k_of(i));
    // Seeded by the row number and shared by both text columns: c takes the first draws and pad
    // the following ones, so changing how c is made changes pad too.
    std::mt19937 random(static_cast<uint32_t>(i));
    for (int column : {2, 3}) {
        uint8_t* text = row + layout.value[column];
        std::memset(text, ' ', 60);
        // One to five words of two to nine letters, with one blank after each. Five of the longest
        // end at position 49, so the limits of 55 and 60 cut nothing at these sizes; they guard
        // the column's end if the sizes grow.
        const int words = 1 + static_cast<int>(random() % 5);
        int at = 0;
        for (int w = 0; w < words && at < 55; ++w) {
            const int length = 2 + static_cast<int>(random() % 8);
            for (int c = 0; c < length && at < 60; ++c) text[at++] = static_cast<uint8_t>('a' + random() % 26);
            ++at;
        }
    }
}

// Creates the files in a transaction of their own, then opens the table and inserts every row in a
// second one. The open table is returned to the caller, which closes it with IsClose.
IsamTable* load_table(const char* name, bool compressed) {
    FileDescriptorBlock data{};
    FileDescriptorBlock index{};
    const std::string base(name);
    set_fdb(&data, (base + ".dat").c_str(), 7, 0, kCurrentStorage, kFileData);
    set_fdb(&index, (base + ".idx").c_str(), 7, 0, kCurrentStorage, kFileIndex);
    // The key is the four bytes of id at its offset in the stored row, not at its position in the
    // column list.
    IndexDescription d[] = {{static_cast<uint16_t>(layout.value[0]), 4, kInt, -1, nullptr, 0}};
    bench::begin();
    // One word carries both the number of indexes, here 1, and the compression flag.
    const auto count = static_cast<uint16_t>(1 | (compressed ? kTableCompressed : 0));
    if (!IsCreat(&data, &index, 100, 100, layout.length, layout.length, count, d, 100, 100, 4087))
        fail_isam("IsCreat");
    bench::commit();
    bench::begin();
    IsamTable* table = nullptr;
    if (!IsOpen(&table, &data, &index, 2, 7)) fail_isam("IsOpen");
    std::vector<uint8_t> row(layout.length);
    for (int i = 0; i < kRows; ++i) {
        make_row(i, row.data());
        if (!IsNew(table, row.data())) fail_isam("IsNew");
    }
    // Ends the transaction that holds all the inserts, so no query starts on a load still under
    // way.
    bench::commit_durable();
    return table;
}

// ---- Our side: a process whose arena the statements use -------------------------------

std::unique_ptr<ServerProcess> process;
// The table the next prepare binds to. measure switches it between the two forms, so the query
// trees need not know which one they read.
IsamTable* queried = nullptr;

// Gives the same four columns whatever entry is asked about, which holds because both tables share
// one layout.
ResultCode describe_table(const void*, const QueryTableEntry&, TableColumns* out) {
    *out = TableColumns{4, kTypes, TableKeys{4, 0, nullptr, 0, nullptr}, nullptr};
    return 0;
}
// Offers no index columns to the query layer, although the tables do have an index on id.
ResultCode no_index(const void*, uint32_t, uint32_t, uint16_t*, const uint16_t**) {
    return kServerNotImplemented;
}
const TableColumnsSource kDictionary{nullptr, describe_table, no_index};

// Must run before the first prepare: the query trees come from proc_alloc, and the services
// registered here lead to this process. The lambdas capture nothing and read the globals when
// called.
void install_process() {
    process = std::make_unique<ServerProcess>();
    init_arena(&process->arena);
    ServerGlobalServices global;
    global.current_process = [] { return process.get(); };
    register_server_global(global);
    ServerProcessServices processes;
    // Asks for the transaction at each call, so the one main begins after this set-up is the one
    // reported. Any other field reads as 0.
    processes.get_field = [](const ServerProcess*, ServerProcessField field) -> int64_t {
        return field == kSpTransaction ? int64_t{bench::current_transaction()} : 0;
    };
    register_server_processes(processes);
    QueryServerServices services;
    services.table_columns = []() -> const TableColumnsSource& { return kDictionary; };
    register_query_server_services(services);
    set_new_node_func(proc_alloc, proc_free);
}

// c counts from 1: column(2) is k, with type kTypes[1]. Relation 0 is the base table at the bottom
// of each tree.
ExpressionNode* column(int16_t c) { return &new_column_var(kTypes[c - 1], 0, c)->header; }

// Wraps a finished tree as a query over one table. prepare copies the object word from here into
// the table set, so the two agree.
QueryHeader* over_t(RelationNode* root) {
    QueryHeader* q = new_query(root, 1);
    q->tables[0] = {7, object_word(1, 1)};
    q->select_flags = kSelectAllRows;
    return q;
}

// SELECT COUNT(*), SUM(k), MAX(c) FROM t
QueryHeader* aggregate_query() {
    ApplyNode* a = new_apply_rel(&new_base_rel(0, 0, 0)->header, 3);
    a->header.relation = static_cast<uint8_t>(-1);
    // COUNT(*) has no argument expression, hence the null pointer. The last but one pair names the
    // output column, here {-1, 1}.
    a->items[0] = {kAggregateCount, 0, 0, nullptr, {-1, 1}, {0, 0}};
    a->items[1] = {kAggregateSum, 0, 0, column(2), {-1, 2}, {0, 0}};
    a->items[2] = {kAggregateMax, 0, 0, column(3), {-1, 3}, {0, 0}};
    return over_t(&a->header);
}

// SELECT k % 100, COUNT(*) FROM t GROUP BY k % 100
QueryHeader* group_query() {
    ProjectNode* p = new_project_rel(&new_base_rel(0, 0, 0)->header, 1);
    p->header.relation = static_cast<uint8_t>(-2);
    OperatorNode* rem = new_operator_expr(make_operator(kClassMath, kMathRem, 2), kInt);
    rem->operands[0] = column(2);
    rem->operands[1] = &new_literal_expr(kInt, 100)->header;
    // Names the computed remainder {-2, 1}; the grouping and the pass-through item below refer to
    // it by that pair. A k of 503 falls into group 3.
    append_project_spec(p, {{-2, 1}, &rem->header});
    GroupNode* g = new_group_rel(&p->header, 1);
    g->columns[g->count++] = {-2, 1};
    // The same id stands in the apply node's group_id below: it ties each set of counted rows to
    // the group made here, so change both together.
    g->group_id = {-1, 4};
    ApplyNode* a = new_apply_per_gid_rel(&g->header, 2);
    a->header.relation = static_cast<uint8_t>(-1);
    a->group_id = {-1, 4};
    // Carries the group's key into the answer unchanged, under its old name {-2, 1}; only the
    // count gets a new column.
    a->items[a->count++] = {kAggregatePass, 0, 0, &new_column_var(kInt, -2, 1)->header, {-2, 1}, {0, 0}};
    a->items[a->count++] = {kAggregateCount, 0, 0, nullptr, {-1, 5}, {0, 0}};
    return over_t(&a->header);
}

// SELECT c FROM t ORDER BY c
QueryHeader* order_query() {
    SortNode* s = new_sort_rel(&new_base_rel(0, 0, 0)->header, 1);
    // Relation 0, column 3: the sort key is c itself, read straight from the base table.
    append_order(s, {0, 3});
    return over_t(&s->header);
}

// One prepared statement over the queried table and what its run delivered.
struct Statement {
    // Called anew by each prepare, because resetting the arena discards the tree of the time
    // before.
    QueryHeader* (*build)() = nullptr;
    // Set by prepare and null again after run.
    Selection* root = nullptr;
    int64_t rows = 0;
    uint64_t pages_moved = 0;
    uint64_t pages_merged = 0;
};

// Empties the arena, so the selection of an earlier run must be closed by then; run does this at
// its end.
void prepare(Statement* st) {
    reset_arena(&process->arena);
    // Allocation starts past the statement area, so that the tree does not overwrite the statement
    // code written on the next line.
    process->arena.used = kStatementAreaStart + 64;
    process->arena.area[statement_header::kStatementCode] = kStmtSelect;
    set_prepared_statement(PreparedStatement{process.get(), kStmtSelect, false, false});
    QueryHeader* q = st->build();
    auto* set = static_cast<QueryTableSet*>(proc_alloc(sizeof(QueryTableSet)));
    set->count = 1;
    set->entries = static_cast<QueryObject*>(proc_alloc(sizeof(QueryObject)));
    set->entries[0].database = 7;
    set->entries[0].object = q->tables[0].object_word;
    // The open table goes in directly, and the set ids come from its data file.
    set->entries[0].table = queried;
    set->entries[0].set_id = queried->data_file->set_id;
    set->entries[0].object_set_id = queried->data_file->set_id;
    q->table_set = set;
    // The process must know the table set and the query before prep_query is called with it.
    process->table_list = set;
    process->query = q;
    const ResultCode code = prep_query(q, process.get(), 0);
    if (code != 0) bench::fail("prep_query", code);
    // Read only after prep_query has succeeded, which is what leaves the selection in the set.
    st->root = set->selection;
}

// The sort under the root, if any.
const SortState* sort_of(const Selection* s) {
    // Follows first inputs only; the topmost sort on that path is returned.
    for (; s != nullptr; s = s->first)
        if (s->kind == kSelSort) return sort_state(s);
    return nullptr;
}

// Fetches into one buffer, overwritten row by row, so only the fetching is measured and no answer
// is kept. Code 0 means a row; any ending other than kEndOfData stops the benchmark.
void run(Statement* st) {
    std::vector<uint8_t> buffer(DSmaxlen(st->root->output_row_length) + 8);
    int64_t rows = 0;
    ResultCode code = 0;
    while ((code = fetch_selection(st->root, buffer.data())) == 0) ++rows;
    if (code != kEndOfData) bench::fail("fetch_selection", code);
    // The sort's counters are copied while the selection is still open, as its state belongs to
    // the selection.
    if (const SortState* sort = sort_of(st->root)) {
        st->pages_moved = sort->pages_moved;
        st->pages_merged = sort->pages_merged;
    }
    close_selection(st->root);
    st->root = nullptr;
    st->rows = rows;
}

// ---- The embedded SQL engine on the same rows ------------------------------------------

#if defined(QX_BENCH_HAVE_SQLITE)
sqlite3* open_peer() {
    sqlite3* db = nullptr;
    const std::string path = bench::installation_root() + "/peer_scan.db";
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) bench::fail("the peer's open", 0);
    // A negative cache_size counts KiB: 2^30 >> 10 gives -1048576, that is 1 GiB.
    const std::string setup = "PRAGMA journal_mode=WAL; PRAGMA cache_size=-" + std::to_string(kCacheBudget >> 10) +
                              "; CREATE TABLE t(id INTEGER, k INTEGER, c CHAR(60), pad CHAR(60));"
                              "CREATE UNIQUE INDEX t_id ON t(id);";
    if (sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) bench::fail("the peer's set-up", 0);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
    std::vector<uint8_t> row(layout.length);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < kRows; ++i) {
        make_row(i, row.data());
        sqlite3_bind_int(insert, 1, load_value<int32_t>(&row[layout.value[0]]));
        sqlite3_bind_int(insert, 2, load_value<int32_t>(&row[layout.value[1]]));
        // All 60 bytes are bound, trailing blanks included, so both engines compare equal text.
        // SQLITE_STATIC makes no copy: the row buffer must stay untouched until the step below is
        // done.
        sqlite3_bind_text(insert, 3, reinterpret_cast<const char*>(&row[layout.value[2]]), 60, SQLITE_STATIC);
        sqlite3_bind_text(insert, 4, reinterpret_cast<const char*>(&row[layout.value[3]]), 60, SQLITE_STATIC);
        // A repeated id would violate the unique index and end the run here.
        if (sqlite3_step(insert) != SQLITE_DONE) bench::fail("the peer's insert", 0);
        sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(insert);
    return db;
}
// Prepares, steps and finalizes within one call. Each row's first column is read and kept, so that
// the compiler cannot drop the work; the row count goes back for measure to check.
int64_t peer_run(sqlite3* db, const char* sql) {
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &select, nullptr) != SQLITE_OK) bench::fail("the peer's prepare", 0);
    int64_t rows = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
        bench::keep(sqlite3_column_text(select, 0));
        ++rows;
    }
    sqlite3_finalize(select);
    return rows;
}
#endif

// One measured query, held both as text for the peer and the report and as a builder for our tree;
// the two must mean the same.
struct Query {
    const char* sql;
    QueryHeader* (*build)();
    int64_t operations;  // per batch: rows for the scan, 1 for the others
    int64_t rows;        // the rows of the answer
    const char* anchors;
};
const Query kQueries[] = {
    {"SELECT COUNT(*), SUM(k), MAX(c) FROM t", aggregate_query, kRows, 1,
     "anchors 13.2M rows/s (embedded engine), 12.8M (server engine)"},
    {"SELECT k % 100, COUNT(*) FROM t GROUP BY k % 100", group_query, 1, 100, "anchors 0.38 s, 0.41 s"},
    {"SELECT c FROM t ORDER BY c", order_query, 1, kRows, "no anchor"},
};

// ns is the time of one operation. For a whole query 4e8 gives "0.400 s"; for a scan 80 ns per row
// gives 12.50M rows/s, and rows of 100 bytes would make that 1250 MB/s.
std::string figure(const Query& q, double ns, uint32_t row_bytes) {
    char text[120];
    if (q.operations == 1) {
        std::snprintf(text, sizeof text, "%.3f s", ns / 1e9);
    } else {
        const double rows_per_second = 1e9 / ns;
        std::snprintf(text, sizeof text, "%.2fM rows/s, %.0f MB/s", rows_per_second / 1e6,
                      rows_per_second * row_bytes / 1e6);
    }
    return text;
}

// peer is an untyped pointer so that the signature also stands in a build without SQLite, where it
// is ignored.
void measure(bench::Report& report, const char* form, IsamTable* table, void* peer) {
    // Must come before the timing, since prepare reads it.
    queried = table;
    for (const Query& q : kQueries) {
        Statement st;
        st.build = q.build;
        // The lambdas hold st by reference, so it has to outlive the timing call. Ours stands
        // first, which makes ns[0] ours and ns[1] the peer's.
        std::vector<bench::Contender> contenders = {
            {"ours", [&] { run(&st); }, [&] { prepare(&st); }}};
#if defined(QX_BENCH_HAVE_SQLITE)
        int64_t peer_rows = 0;
        auto* db = static_cast<sqlite3*>(peer);
        contenders.push_back({"peer", [&] { peer_rows = peer_run(db, q.sql); }});
#else
        (void)peer;
#endif
        const std::vector<double> ns = bench::time_interleaved(contenders, q.operations, 3);
        // A wrong number of rows ends the benchmark before its time is reported: 1, 100 and kRows
        // are expected.
        if (st.rows != q.rows) bench::fail(q.sql, static_cast<int>(st.rows));
#if defined(QX_BENCH_HAVE_SQLITE)
        if (peer_rows != q.rows) bench::fail(q.sql, static_cast<int>(peer_rows));
#endif
        const bool with_peer = ns.size() > 1;
        report.add({"fetch_selection", std::string(form) + ": " + q.sql, ns[0],
                    with_peer ? "embedded SQL engine" : "", with_peer ? ns[1] : 0, with_peer ? 1.0 : 0});
        std::string line = std::string("query_scan_group ") + form + ": " + q.sql + ": " +
                           figure(q, ns[0], layout.length) + " (" + std::to_string(st.rows) + " rows)";
        if (with_peer) {
            char ratio[40];
            // Our time over the peer's: 0.6 s against 0.4 s prints 1.50, and a figure below 1
            // means ours is faster.
            std::snprintf(ratio, sizeof ratio, ", ratio %.2f", ns[0] / ns[1]);
            line += "; the engine " + figure(q, ns[1], layout.length) + ratio;
        }
        line += "; " + std::string(q.anchors);
        if (st.pages_moved + st.pages_merged != 0)
            line += "; sort pages moved " + std::to_string(st.pages_moved) + ", merged " +
                    std::to_string(st.pages_merged);
        bench::Report::note(line);
    }
}

}  // namespace
}  // namespace qx

int main() {
    using namespace qx;
#if !defined(__OPTIMIZE__) || defined(QX_SANITIZE)
    std::fprintf(stderr,
                 "query_scan_group: this build is unoptimised or sanitized, its times mean nothing;\n"
                 "  build bench with -DCMAKE_BUILD_TYPE=Release (make bench, or bench/README.md)\n");
    // Leaves before any file or installation is made.
    return 2;
#endif
    set_conversion_control_dflts(&cc);
    // Comes before the loads and the peer, which put their files into this installation.
    bench::start_installation({"query_scan_group", kCacheBudget, true, true});
    bench::Report::note("query_scan_group: files in " + bench::installation_root() + ", stored rows of " +
                        std::to_string(layout.length) + " bytes");
    IsamTable* plain = load_table("plain", false);
    IsamTable* packed = load_table("packed", true);
    void* peer = nullptr;
#if defined(QX_BENCH_HAVE_SQLITE)
    sqlite3* db = open_peer();
    peer = db;
#else
    bench::Report::note("query_scan_group: the embedded SQL engine's development package is not installed; no peer");
#endif
    install_process();
    // One transaction spans both measurements; the process services report it to the query layer.
    bench::begin();
    bench::Report report;
    measure(report, "plain", plain, peer);
    measure(report, "compressed", packed, peer);
    bench::commit();
#if defined(QX_BENCH_HAVE_SQLITE)
    // Closed before the installation ends, because its database file lies inside it.
    sqlite3_close(db);
#endif
    IsClose(plain);
    IsClose(packed);
    VM_Terminate();
    unregister_query_server_services();
    // The arena is closed by hand, since the process object itself lives in a global until the
    // program exits.
    close_arena(&process->arena);
    bench::end_installation();
    return report.finish();
}
