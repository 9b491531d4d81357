// Index Selections over a stored table, warm: a million rows (id INTEGER unique, k
// INTEGER of 1000 values; the layout of bench/query_scan_group's first two columns,
// but id a dense permutation of 0..999999 so that a range of 100 ids holds 100 rows)
// with a unique index on id, an index on k and a compound index on (id, k); the
// embedded SQL engine holds the same rows and indexes and runs prepared statements in
// the same run.
//
//   1. Lookups: 500k random `id =` and 500k random `k =` through one prepared Index
//      Selection, re-positioned per key as a join's inner side is (the literal changed,
//      the start key written again, the Selection rewound); `k =` takes the first row
//      of its key (each k has 1000 rows), as the peer's step does. Target 1.0.
//   2. Range scans: 20k `id BETWEEN a AND a + 99` summing k, through the covering (id, k)
//      index (target 1.0), and through the id index and Record_Access, every row a
//      record read (at least 0.3x the engine's speed: a time ratio of 3.33 at most;
//      the record-access share per row is printed).
//
// The lookups as whole SELECT images through a ServerProcess over "mem" are
// bench/sql_select_index (a system table's unique index, through the data server).
// Every answer is checked against the rows' formula. Medians of interleaved rounds, CPU
// time. An unoptimised or sanitized build prints no figures.
#include <cstdio>
#include <cstring>
#include <functional>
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
#include "isam/descriptors/index_description.h"
#include "isam/errors/isam_errors.h"
#include "isam/rows/row_operations.h"
#include "isam/table/table_ops.h"
#include "query/index/index_access.h"
#include "query/prepare/relation_prep.h"
#include "query/prepare/statement_locks.h"
#include "query/process/process_arena.h"
#include "query/process/result_description.h"
#include "query/process/server_process.h"
#include "query/select/row_projection.h"
#include "query/select/selection_run.h"
#include "query/tree/node_constructors.h"
#include "query/tree/node_storage.h"
#include "query/tree/tree_release.h"
#include "trans/hooks/server_services.h"
#include "values/conversion_control.h"
#include "values/row_layout.h"

namespace qx {
namespace {

constexpr int kRows = 1000000;
constexpr int kKeyValues = 1000;
constexpr int64_t kLookups = 500000;
constexpr int64_t kScans = 20000;
constexpr int32_t kSpan = 100;
// 1 GiB in bytes, given to both engines so that neither has the larger cache.
constexpr uint32_t kCacheBudget = 1024u << 20;

const TypeWord kInt = make_type_word(kTypeInt, 0, 4);

// Reads the shared ISAM error state, so it must be called straight after the failing call, before
// another one can change it.
[[noreturn]] void fail_isam(const char* what) { bench::fail(what, isam_error_state.iserr); }

// 7919 shares no factor with 1000000, so i = 0..999999 yields each id exactly once, in scattered
// order: 1 gives 7919 and 127 gives 1005713 % 1000000 = 5713. The product passes the range of 32
// bits, hence int64_t.
int32_t id_of(int i) { return static_cast<int32_t>((static_cast<int64_t>(i) * 7919) % kRows); }
// The unsigned product wraps modulo 2^32, which is well defined: 1 gives 503, and 106041 is the
// first to wrap, to 11327, giving 327. Loader, peer and checks call this same function, so they
// agree on k.
int32_t k_of(int i) { return static_cast<int32_t>((static_cast<uint32_t>(i) * 40503u) % kKeyValues); }

// The stored-row layout of (id, k), NULL indicators beside the values.
struct Layout {
    StoredColumn columns[2] = {};
    uint16_t length = 0;
    // Uses kInt, which is initialised first because it stands earlier in this file. Moving the
    // global layout above kInt would place columns with a type not yet set.
    Layout() {
        RowPlacement placement;
        for (StoredColumn& c : columns) {
            uint64_t v = 0, i = 0;
            place_column(&placement, kInt, &v, &i);
            c = StoredColumn{static_cast<uint32_t>(v), static_cast<uint32_t>(i), kInt, 0};
        }
        length = static_cast<uint16_t>(row_length(placement));
    }
};
Layout layout;

// Creates the table with its three indexes in one transaction, then opens and fills it in a
// second. The caller gets the open table and must close it; any failure ends the benchmark.
IsamTable* load_table() {
    FileDescriptorBlock data{};
    FileDescriptorBlock index{};
    set_fdb(&data, "indexed.dat", 7, 0, kCurrentStorage, kFileData);
    set_fdb(&index, "indexed.idx", 7, 0, kCurrentStorage, kFileIndex);
    const auto at = [](int c, bool indicator) {
        return static_cast<uint16_t>(indicator ? layout.columns[c].indicator_offset : layout.columns[c].value_offset);
    };
    const TypeWord mark = make_type_word(kTypeWord, 0, 1);
    // The first three entries are the indexes and the last four are the parts of the compound key.
    // Its parts are id's indicator, id, k's indicator and k, at key offsets 0, 1, 5 and 6, so the
    // key length is 1 + 4 + 1 + 4 = 10, the length in the third entry's type.
    IndexDescription d[] = {
        {at(0, false), 4, kInt, -1, nullptr, 0},                          // id, unique
        {at(1, false), 4, kInt, -1, nullptr, 2},                          // k, duplicates
        {4, 0, make_type_word(21, 0, 10), -1, nullptr, 7},                // (id, k): four components
        {at(0, true), 0, mark, -1, nullptr, 4},  {at(0, false), 1, kInt, -1, nullptr, 4},
        {at(1, true), 5, mark, -1, nullptr, 4},  {at(1, false), 6, kInt, -1, nullptr, 4},
    };
    bench::begin();
    if (!IsCreat(&data, &index, 100, 100, layout.length, layout.length, 3, d, 100, 100, 4087)) fail_isam("IsCreat");
    bench::commit();
    bench::begin();
    IsamTable* table = nullptr;
    if (!IsOpen(&table, &data, &index, 2, 7)) fail_isam("IsOpen");
    // One row buffer is reused for all inserts. It starts zeroed and the loop stores only values,
    // so the indicator bytes stay zero in every row.
    std::vector<uint8_t> row(layout.length, 0);
    for (int i = 0; i < kRows; ++i) {
        store_value<int32_t>(&row[layout.columns[0].value_offset], id_of(i));
        store_value<int32_t>(&row[layout.columns[1].value_offset], k_of(i));
        if (!IsNew(table, row.data())) fail_isam("IsNew");
    }
    bench::commit_durable();
    return table;
}

// ---- Our side ----------------------------------------------------------------------

std::unique_ptr<ServerProcess> process;
QueryObject objects[1];
std::vector<uint8_t> object_row;

// Makes the process current, routes tree nodes to its allocator and publishes the table as
// relation 0. It must run before any tree is built, so before measure().
void install_process(IsamTable* table) {
    process = std::make_unique<ServerProcess>();
    init_arena(&process->arena);
    ServerGlobalServices global;
    global.current_process = [] { return process.get(); };
    register_server_global(global);
    // From here on, the node constructors used by prepare and its callers take their storage from
    // the process allocator.
    set_new_node_func(proc_alloc, proc_free);
    object_row.assign(layout.length, 0);
    // This entry points to the layout, the row buffer and the open table. The first two are
    // globals that outlive it; the table is not, so main withdraws the array before closing the
    // table.
    QueryObject& o = objects[0];
    o = QueryObject{};
    o.table = table;
    o.object = object_word(1, kObjectKindTable);
    o.stored_columns = layout.columns;
    o.stored_column_count = 2;
    o.row_length = layout.length;
    o.row_buffer = object_row.data();
    set_query_object_array(objects, 1);
    set_prepared_statement(PreparedStatement{});
}

// A description of the columns (relation 0, column c; or the record id), placed.
ResultDescription* placed(const std::vector<int16_t>& columns) {
    auto* d = static_cast<ResultDescription*>(proc_alloc(sizeof(ResultDescription)));
    auto* c = static_cast<ResultColumn*>(proc_alloc(sizeof(ResultColumn) * columns.size()));
    // The allocation runs no constructor and only three fields are assigned below, so the others,
    // access_flags among them, need this zero. The columns are assigned whole and need none.
    std::memset(d, 0, sizeof *d);
    RowPlacement placement;
    for (size_t i = 0; i < columns.size(); ++i) {
        // A negative number stands for the record id, which has its own relation number and the
        // count type. Other numbers are columns of relation 0, counted from 1.
        const bool record = columns[i] < 0;
        c[i] = ResultColumn{static_cast<int16_t>(record ? kComputedRelation : 0),
                            static_cast<int16_t>(record ? kRecordIdColumnBase : columns[i]), 0, 0,
                            record ? kCountType : kInt, nullptr, nullptr, 0, 0};
        uint64_t value = 0, indicator = 0;
        place_column(&placement, c[i].type, &value, &indicator);
        c[i].value_offset = static_cast<uint32_t>(value);
        c[i].indicator_offset = static_cast<uint32_t>(indicator);
    }
    d->column_count = static_cast<uint16_t>(columns.size());
    d->columns = c;
    d->row_length = static_cast<uint32_t>(row_length(placement));
    return d;
}

ExpressionNode* column(int16_t c) { return &new_column_var(kInt, 0, c)->header; }

// One prepared Selection whose literals are changed per key.
struct Prepared {
    Selection* root = nullptr;
    Selection* index = nullptr;  // the Index Selection under it
    // In the order in which position() takes its values: the single key for a lookup, low then
    // high for a range.
    std::vector<LiteralNode*> literals;
    int16_t mode = 0;  // the read mode of the first preparation
    std::vector<uint8_t> row;

    // The literals set, the start key written again, the Selection rewound.
    void position(const std::vector<int32_t>& values) {
        // One value is needed for each literal; a shorter list would be read past its end.
        for (size_t i = 0; i < literals.size(); ++i) store_value<int32_t>(literals[i]->value, values[i]);
        IndexInstance* instance = index_instance(index);
        // Put back before the range is prepared, so every key starts from the same mode as the
        // first, whatever the previous scan left there.
        instance->mode = mode;
        // The start key is made from the literals, so it must come after they are stored and
        // before the rewind, which would otherwise go to the previous key.
        prep_index_range(instance);
        // Under a join the index is a Selection of its own and is rewound first, then the root.
        // When the index is the root, one rewind does.
        if (root != index) rewind_selection(index);
        rewind_selection(root);
    }
    const ResultColumn& out(int i) const { return root->description->columns[i]; }
    // i counts output columns from 0. k is output 1 both in the covering scan and in the join, so
    // one summing loop serves the two.
    int32_t value(int i) const { return load_value<int32_t>(&row[out(i).value_offset]); }
};

// An Index Selection of relation 0 over the key columns (the record id last) under the
// restriction, prepared through prep_relation; with `record_access` a join with the
// stored rows above it delivering (id, k).
Prepared prepare(const std::vector<int16_t>& keys, ExpressionNode* restriction, std::vector<LiteralNode*> literals,
                 bool record_access = false) {
    // The record id is added last, so the key columns keep the positions the caller gave them.
    std::vector<int16_t> columns = keys;
    columns.push_back(-1);
    IndexNode* node = new_index_rel(0, 7, 1, restriction, 1, 0, 0);
    node->header.description = placed(columns);
    RelationNode* top = &node->header;
    // The join becomes the new root with the index scan as its first input. Its description lists
    // columns 1 and 2, the same order as the covering index.
    if (record_access) {
        BaseNode* base = new_base_rel(0, 0, 1);
        base->header.description = placed({1});
        base->header.description->access_flags = kDescRecordAccessSide;
        JoinNode* join = new_join_rel(&node->header, &base->header, nullptr, nullptr);
        join->header.description = placed({1, 2});
        top = &join->header;
    }
    Prepared p;
    const ResultCode code = prep_relation(top, &p.root);
    if (code != 0) bench::fail("prep_relation", code);
    // Follows the first inputs down from the root, which suits both shapes: the loop stops at once
    // for a plain index scan and goes down into the join otherwise. It relies on an Index
    // Selection being on that path.
    p.index = p.root;
    while (p.index->kind != kSelIndex) p.index = p.index->first;
    p.literals = std::move(literals);
    // Saved before the first fetch, while it still holds what preparation chose.
    p.mode = index_instance(p.index)->start_mode;
    p.row.assign(p.root->description->row_length + 8, 0);
    return p;
}

Prepared equal_lookup(int16_t c) {
    // The 0 is a placeholder; position() overwrites it before the first fetch.
    LiteralNode* value = new_literal_expr(kInt, 0);
    ExpressionNode* r = &new_binary_bool_expr(make_operator(kClassCompare, 3, 2), column(c), &value->header)->header;
    return prepare({c}, r, {value});
}

// covering finds k in the index itself, record_access goes to the stored row for it, and
// id_index_alone delivers no k and is run just to be subtracted from record_access.
enum class Range { covering, id_index_alone, record_access };

Prepared range_scan(Range how) {
    LiteralNode* low = new_literal_expr(kInt, 0);
    LiteralNode* high = new_literal_expr(kInt, 0);
    // BETWEEN includes both ends, so a and a + 99 select 100 ids, each held by exactly one row.
    ExpressionNode* r = &new_between_expr(column(1), &low->header, &high->header)->header;
    if (how == Range::covering) return prepare({1, 2}, r, {low, high});
    return prepare({1}, r, {low, high}, how == Range::record_access);
}

// ---- The peer ----------------------------------------------------------------------

#if defined(QX_BENCH_HAVE_SQLITE)
sqlite3* open_peer() {
    sqlite3* db = nullptr;
    const std::string path = bench::installation_root() + "/peer_index.db";
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) bench::fail("the peer's open", 0);
    // SQLite reads a negative cache_size as KiB, so the byte budget is shifted down by 10: 1 GiB
    // becomes -1048576.
    const std::string setup = "PRAGMA journal_mode=WAL; PRAGMA cache_size=-" + std::to_string(kCacheBudget >> 10) +
                              "; CREATE TABLE t(id INTEGER, k INTEGER);";
    if (sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) bench::fail("the peer's set-up", 0);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?)", -1, &insert, nullptr);
    // One transaction around all inserts; outside one, SQLite would commit every row on its own.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < kRows; ++i) {
        sqlite3_bind_int(insert, 1, id_of(i));
        sqlite3_bind_int(insert, 2, k_of(i));
        if (sqlite3_step(insert) != SQLITE_DONE) bench::fail("the peer's insert", 0);
        // A stepped statement has to be reset before new values can be bound to it.
        sqlite3_reset(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(insert);
    // The same three indexes as on our side, built after the load. The names t_id and t_id_k are
    // used again by the INDEXED BY clauses in measure().
    const char* indexes = "CREATE UNIQUE INDEX t_id ON t(id); CREATE INDEX t_k ON t(k); CREATE INDEX t_id_k ON t(id, k);";
    if (sqlite3_exec(db, indexes, nullptr, nullptr, nullptr) != SQLITE_OK) bench::fail("the peer's indexes", 0);
    return db;
}
sqlite3_stmt* peer_prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) bench::fail("the peer's prepare", 0);
    return s;
}
#endif

// ---- Measuring ---------------------------------------------------------------------

struct Keys {
    // All keys are drawn before timing starts and from a fixed seed, so both engines get the same
    // keys in the same order, and so does the next run.
    std::vector<int32_t> ids, ks, starts;
    std::vector<int32_t> k_by_id = std::vector<int32_t>(kRows);
    Keys() {
        std::mt19937 random(42);
        for (int64_t i = 0; i < kLookups; ++i) {
            ids.push_back(static_cast<int32_t>(random() % kRows));
            ks.push_back(static_cast<int32_t>(random() % kKeyValues));
        }
        // The modulus is 999900, so the highest start is 999899 and its range ends at 999998,
        // inside the table. Every scan therefore finds exactly 100 rows.
        for (int64_t i = 0; i < kScans; ++i) starts.push_back(static_cast<int32_t>(random() % (kRows - kSpan)));
        // The inverse of id_of with k attached. Since id_of hits each id once, every slot is
        // filled.
        for (int i = 0; i < kRows; ++i) k_by_id[id_of(i)] = k_of(i);
    }
};

// ns[0] is ours and ns[1] the peer's, if there is one. With a single figure the peer name, peer
// time and target are left empty, and the note gives our rate alone.
void add_row(bench::Report& report, const char* routine, const std::string& scenario, const std::vector<double>& ns,
             double target, const std::string& extra = "") {
    const bool peer = ns.size() > 1;
    report.add({routine, scenario, ns[0], peer ? "embedded SQL engine, prepared" : "", peer ? ns[1] : 0,
                peer ? target : 0});
    char text[240];
    // The ratio is our time over the engine's, so lower is better: 2000 ns against 1600 ns prints
    // 500000/s, 625000/s and 1.25.
    if (peer)
        std::snprintf(text, sizeof text, "query_index: %s: %.0f/s, the engine %.0f/s, time ratio %.2f (target %.2f)%s",
                      scenario.c_str(), 1e9 / ns[0], 1e9 / ns[1], ns[0] / ns[1], target, extra.c_str());
    else
        std::snprintf(text, sizeof text, "query_index: %s: %.0f/s%s", scenario.c_str(), 1e9 / ns[0], extra.c_str());
    bench::Report::note(text);
}

// peer is a void pointer so that the signature also compiles without SQLite. Needs the installed
// process and an open transaction, both provided by main. Wrong answers are counted over all
// rounds and contenders, and one is enough to end the benchmark.
void measure(bench::Report& report, void* peer) {
    const Keys keys;
    int64_t wrong = 0;

    // Lookups.
    for (const int16_t c : {int16_t{1}, int16_t{2}}) {
        Prepared p = equal_lookup(c);
        const std::vector<int32_t>& wanted = c == 1 ? keys.ids : keys.ks;
        std::vector<bench::Contender> contenders = {{"ours", [&] {
                                                         for (int32_t key : wanted) {
                                                             p.position({key});
                                                             // Only the first row is fetched. For k many rows may
                                                             // share the key, and any of them passes, since the
                                                             // check compares the key alone.
                                                             if (fetch_selection(p.root, p.row.data()) != 0 ||
                                                                 p.value(0) != key)
                                                                 ++wrong;
                                                         }
                                                     }}};
#if defined(QX_BENCH_HAVE_SQLITE)
        sqlite3_stmt* s = peer_prepare(static_cast<sqlite3*>(peer),
                                       c == 1 ? "SELECT id FROM t WHERE id = ?" : "SELECT k FROM t WHERE k = ?");
        contenders.push_back({"peer", [&] {
                                  for (int32_t key : wanted) {
                                      sqlite3_bind_int(s, 1, key);
                                      // The same check as on our side, so both contenders do the
                                      // same work per key.
                                      if (sqlite3_step(s) != SQLITE_ROW || sqlite3_column_int(s, 0) != key) ++wrong;
                                      sqlite3_reset(s);
                                  }
                              }});
#else
        (void)peer;
#endif
        // Divided by the number of lookups, so the figures are nanoseconds per lookup.
        const std::vector<double> ns = bench::time_interleaved(contenders, kLookups, 5);
#if defined(QX_BENCH_HAVE_SQLITE)
        // The contender holds the statement, so it can be finalized only after the timing.
        sqlite3_finalize(s);
#endif
        close_selection(p.root);
        add_row(report, "ind_restrict_row", c == 1 ? "lookup id = ?, unique index" : "lookup k = ?, first row of 1000",
                ns, 1.0);
    }

    // Range scans: the covering index, then the id index and Record_Access.
    for (const bool covering : {true, false}) {
        Prepared p = range_scan(covering ? Range::covering : Range::record_access);
        int64_t access_ns = 0;
        std::vector<bench::Contender> contenders = {{"ours", [&] {
                                                         for (int32_t a : keys.starts) {
                                                             // The upper bound is inclusive, hence the - 1: start
                                                             // 500 scans 500..599.
                                                             p.position({a, a + kSpan - 1});
                                                             int64_t sum = 0;
                                                             int32_t rows = 0;
                                                             while (fetch_selection(p.root, p.row.data()) == 0) {
                                                                 sum += p.value(1);
                                                                 ++rows;
                                                             }
                                                             int64_t expected = 0;
                                                             for (int32_t id = a; id < a + kSpan; ++id)
                                                                 expected += keys.k_by_id[id];
                                                             // Both tests are needed: a lost row whose k is 0
                                                             // leaves the sum unchanged, and a wrong row in place
                                                             // of a right one leaves the count unchanged.
                                                             if (rows != kSpan || sum != expected) ++wrong;
                                                         }
                                                     }}};
#if defined(QX_BENCH_HAVE_SQLITE)
        // INDEXED BY binds SQLite to the named index. Without it, the second query could be
        // answered from t_id_k, which holds k already, and would no longer match a scan that reads
        // records.
        sqlite3_stmt* s = peer_prepare(static_cast<sqlite3*>(peer),
                                       covering ? "SELECT SUM(k) FROM t INDEXED BY t_id_k WHERE id BETWEEN ? AND ?"
                                                : "SELECT SUM(k) FROM t INDEXED BY t_id WHERE id BETWEEN ? AND ?");
        contenders.push_back({"peer", [&] {
                                  for (int32_t a : keys.starts) {
                                      sqlite3_bind_int(s, 1, a);
                                      sqlite3_bind_int(s, 2, a + kSpan - 1);
                                      // SUM without GROUP BY gives exactly one row, so a single
                                      // step does the whole scan.
                                      if (sqlite3_step(s) != SQLITE_ROW) ++wrong;
                                      bench::keep(sqlite3_column_int64(s, 0));
                                      sqlite3_reset(s);
                                  }
                              }});
#endif
        // Divided by the number of scans, so these are nanoseconds per scan of 100 rows, not per
        // row.
        const std::vector<double> ns = bench::time_interleaved(contenders, kScans, 5);
#if defined(QX_BENCH_HAVE_SQLITE)
        sqlite3_finalize(s);
#endif
        std::string extra;
        if (!covering) {
            // The share of Record_Access per row: the same scans through the id index alone.
            Prepared alone = range_scan(Range::id_index_alone);
            const int64_t start = bench::now_ns();
            for (int32_t a : keys.starts) {
                // The same starts and the same repositioning as in the timed scans, so what
                // differs is the join and its record reads.
                alone.position({a, a + kSpan - 1});
                while (fetch_selection(alone.root, alone.row.data()) == 0) bench::keep(alone.row[0]);
            }
            const double index_ns = static_cast<double>(bench::now_ns() - start) / static_cast<double>(kScans);
            close_selection(alone.root);
            // Both terms are per scan; the division by kSpan below makes them per row. With 60000
            // ns for the join and 20000 ns for the index alone, the note says 400 ns of 600 ns per
            // row.
            access_ns = static_cast<int64_t>(ns[0] - index_ns);
            char text[120];
            std::snprintf(text, sizeof text, "; record access %.0f ns of %.0f ns per row", access_ns / double(kSpan),
                          ns[0] / kSpan);
            extra = text;
        }
        close_selection(p.root);
        // The target is a time ratio, so 0.3 of the engine's speed turns into 1 / 0.3, about 3.33.
        add_row(report, covering ? "ind_restrict_row" : "record_join_row",
                covering ? "20k scans id BETWEEN a AND a + 99, SUM(k), covering (id, k) index"
                         : "20k scans id BETWEEN a AND a + 99, SUM(k), id index + Record_Access",
                ns, covering ? 1.0 : 1.0 / 0.3, extra);
    }
    // Checked after both groups, so the notes for all four scenarios are already out when a wrong
    // answer ends the run.
    if (wrong != 0)
        bench::fail("answers differing from the rows' formula", static_cast<int>(wrong));
}

}  // namespace
}  // namespace qx

// The installation comes first because both databases live in it, and the table is loaded and
// committed before the process is set up around it. Builds whose times would mean nothing return 2
// before creating anything.
int main() {
    using namespace qx;
#if !defined(__OPTIMIZE__) || defined(QX_SANITIZE)
    std::fprintf(stderr,
                 "query_index: this build is unoptimised or sanitized, its times mean nothing;\n"
                 "  build bench with -DCMAKE_BUILD_TYPE=Release (make bench, or bench/README.md)\n");
    return 2;
#endif
    set_conversion_control_dflts(&cc);
    bench::start_installation({"query_index", kCacheBudget, true, false});
    IsamTable* table = load_table();
    void* peer = nullptr;
#if defined(QX_BENCH_HAVE_SQLITE)
    sqlite3* db = open_peer();
    peer = db;
#else
    bench::Report::note("query_index: the embedded SQL engine's development package is not installed; no peer");
#endif
    install_process(table);
    // A single transaction spans all measurements, so no begin or commit falls into a timed round.
    bench::begin();
    bench::Report report;
    measure(report, peer);
    bench::commit();
#if defined(QX_BENCH_HAVE_SQLITE)
    sqlite3_close(db);
#endif
    // The array still points to the table, so it is withdrawn before the table is closed.
    set_query_object_array(nullptr, 0);
    IsClose(table);
    // The prepared trees live in process storage, so the arena closes after measure() has closed
    // its Selections, and the installation ends last.
    close_arena(&process->arena);
    bench::end_installation();
    return report.finish();
}
