// Sorting, grouping, joins and set operations against SQLite: two generated tables
// (k1 INTEGER 0..4, k2 INTEGER 0..2, c CHAR(8), r REAL in quarters, p CHAR(120) so that
// sorts spill, d DECIMAL(9,2) in quarters; one value in seven NULL; 0, 1, 40 and 3000
// rows, some rows stored more than once and some in both tables; no unique key), held
// by test virtual tables and by ISAM tables loaded with IsNew, plain and
// compressed, and generated queries of the optimiser's shapes, run through the
// projection pass and prep_query as the data server prepares them, with a large page
// store and with its minimum (sorts spill to the swap file). ORDER BY compares the sequence of sort keys with ties as
// multisets; the other shapes compare multisets. What SQLite answers differently
// (INTERSECT ALL, EXCEPT ALL) is evaluated in the test; a join whose right side is outer
// takes no residual (the data server refuses it), so it is not generated. Every
// query also runs under slices and, over the test tables, with lock waits from its
// tables, and must give the rows of its uninterrupted run; a failing read ends it with
// the read's code. The seed is printed; QX_SEED repeats a run.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/process/ticks_and_wait.h"
#include "isam/blocks/block_file.h"
#include "query/sort/sort_relation.h"
#include "tests/common/memory_test_support.h"
#include "tests/query/differential/stored_tables.h"
#include "tests/query/prepare_fixture.h"
#include "trans/hooks/server_services.h"

namespace qx::test {
namespace {

const TypeWord kChar8 = char_type(8);
const TypeWord kDecimal92 = make_type_word(kTypeDecimal, 2, 5);
const std::vector<TypeWord> kColumns = {kInt4Type, kInt4Type, kChar8, kReal8, char_type(120), kDecimal92};
const char* const kNames[] = {"k1", "k2", "c", "r", "p", "d"};
const char* const kChars[] = {"", "ab", "abc", "b", "zz", "b c"};
constexpr ResultCode kInjectedError = -11005;  // an inconsistent stored row

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

std::string real_text(double v) {
    char out[32];
    std::snprintf(out, sizeof out, "%.3f", v);
    return out;
}

// A value of an output row as text: NULL, integers, reals with three decimals, CHAR
// without its trailing blanks.
std::string value_text(const ResultColumn& c, const Bytes& row) {
    if (row[c.indicator_offset] != 0) return "NULL";
    const uint8_t* v = row.data() + c.value_offset;
    const uint32_t length = type_length(c.type);
    switch (type_code(c.type)) {
        case kTypeInt:
            if (length == 2) return std::to_string(load_value<int16_t>(v));
            if (length == 8) return std::to_string(load_value<int64_t>(v));
            return std::to_string(load_value<int32_t>(v));
        case kTypeReal:
            return real_text(length == 4 ? double{load_value<float>(v)} : load_value<double>(v));
        case kTypeDecimal: {
            double value = 0;
            uint32_t size = sizeof value;
            EXPECT_EQ(dec_to_real(&size, 0, &value, length, static_cast<int32_t>(type_scale(c.type)), v), 0);
            char text[32];
            std::snprintf(text, sizeof text, "%.2f", value);
            return text;
        }
        default: {
            std::string s(reinterpret_cast<const char*>(v), length);
            s.erase(s.find_last_not_of(' ') + 1);
            return s;
        }
    }
}

// How a query's rows are compared with the reference.
enum class Compare { kMultiset, kOrdered };

struct Query {
    std::string name;                         // the SQL text (or what the evaluator does)
    std::function<QueryHeader*()> build;      // the tree, built afresh for each run
    std::vector<ColumnReference> out;         // the output columns, in the reference's order
    Compare compare = Compare::kMultiset;
    size_t keys = 0;                          // ORDER BY: leading output columns that are keys
    std::function<Rows()> evaluate;           // the in-test reference, else SQLite runs `name`
};

class Generator {
  public:
    explicit Generator(uint32_t seed) : random_(seed) {}
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    bool one_in(int n) { return pick(n) == 0; }

    // `n` rows, one in four a copy of an earlier one, of this table or (one in two of
    // those) of `other`'s: whole rows repeat within a table and across both.
    std::vector<std::vector<Cell>> rows(size_t n, const std::vector<std::vector<Cell>>& other) {
        std::vector<std::vector<Cell>> out;
        for (size_t i = 0; i < n; ++i) {
            const bool copied = one_in(4);
            const auto& from = !other.empty() && (out.empty() || one_in(2)) ? other : out;
            out.push_back(copied && !from.empty() ? from[static_cast<size_t>(pick(static_cast<int>(from.size())))]
                                                  : row());
        }
        return out;
    }

    std::vector<Cell> row() {
        std::vector<Cell> r(6);
        if (!one_in(7)) r[0] = num(pick(5));
        if (!one_in(7)) r[1] = num(pick(3));
        if (!one_in(7)) r[2] = txt(kChars[pick(6)]);
        if (!one_in(7)) r[3] = real((pick(17) - 8) / 4.0);
        r[4] = txt("p" + std::to_string(pick(50)));
        if (!one_in(7)) r[5] = real((pick(801) - 400) / 4.0);
        return r;
    }

  private:
    std::mt19937 random_;
};

// Where the tables' rows are: test virtual tables, or stored tables plain or compressed.
enum class Storage { kVirtual, kPlain, kCompressed };

class OperatorsDifferential : public PrepareTest {
  public:
    static inline uint32_t now = 0;
    static inline uint32_t deadline = 0;
    static inline bool slices = false;

  protected:
    static inline StoredTables* stored = nullptr;  // the storage of stored tables, if any

    void SetUp() override {
        PrepareTest::SetUp();
        now = 0;
        deadline = 0;
        slices = false;
        if (stored == nullptr) FakeSettings::install({});  // else the storage's settings
        FakeSwap::install();
        register_tick_source({[] { return ++now; }});
        ServerGlobalServices global;
        global.current_process = [] { return CurrentProcessTest::current; };
        global.slice_deadline = [](uint32_t* tick) {
            *tick = deadline;
            return slices;
        };
        register_server_global(global);
        ServerProcessServices processes;
        processes.get_field = [](const ServerProcess*, ServerProcessField field) -> int64_t {
            return field == kSpTransaction && stored != nullptr ? int64_t{stored->transaction()} : 0;
        };
        register_server_processes(processes);
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    }
    void TearDown() override {
        sqlite3_close(db_);
        if (stored != nullptr) stored->stop();
        PrepareTest::TearDown();
        unregister_server_processes();
        unregister_tick_source();
        VM_Terminate();
        clear_memory_registrations();
    }

    void before_fetch() override { deadline = now + slice_; }

    void load(const char* name, const std::vector<std::vector<Cell>>& rows) {
        const std::string create = std::string("DROP TABLE IF EXISTS ") + name + "; CREATE TABLE " + name +
                                   " (k1 INTEGER, k2 INTEGER, c TEXT, r REAL, p TEXT, d REAL)";
        ASSERT_EQ(sqlite3_exec(db_, create.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        const std::string sql = std::string("INSERT INTO ") + name + " VALUES (?, ?, ?, ?, ?, ?)";
        ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &insert, nullptr), SQLITE_OK);
        for (const auto& r : rows) {
            for (int c = 0; c < 6; ++c) {
                if (r[c].null) sqlite3_bind_null(insert, c + 1);
                else if (c == 3 || c == 5) sqlite3_bind_double(insert, c + 1, r[c].real);
                else if (c < 2) sqlite3_bind_int(insert, c + 1, r[c].number);
                else sqlite3_bind_text(insert, c + 1, r[c].text.c_str(), -1, SQLITE_TRANSIENT);
            }
            ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    }

    Rows reference(const std::string& sql) {
        Rows out;
        sqlite3_stmt* select = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &select, nullptr), SQLITE_OK) << sql << sqlite3_errmsg(db_);
        while (select != nullptr && sqlite3_step(select) == SQLITE_ROW) {
            Row line;
            for (int k = 0; k < sqlite3_column_count(select); ++k) {
                if (sqlite3_column_type(select, k) == SQLITE_NULL)
                    line.push_back("NULL");
                else if (sqlite3_column_type(select, k) == SQLITE_FLOAT)
                    line.push_back(real_text(sqlite3_column_double(select, k)));
                else
                    line.push_back(reinterpret_cast<const char*>(sqlite3_column_text(select, k)));
            }
            out.push_back(line);
        }
        sqlite3_finalize(select);
        return out;
    }

    // The rows of a prepared query, its output columns rendered; `slice` ticks per
    // call (0: no slices).
    Rows run(const Query& q, uint32_t slice, ResultCode* error) {
        for (TestTable* t : described) {
            t->position = 0;
            t->calls = 0;
        }
        QueryHeader* query = q.build();
        QueryTableSet* set = table_set(query);
        for (size_t i = 0; i < files_.size() && i < query->table_count; ++i) {
            set->entries[i].table = files_[i];
            set->entries[i].set_id = files_[i]->data_file->set_id;
            set->entries[i].object_set_id = files_[i]->data_file->set_id;
        }
        *error = prep_query(query, process_.get(), 0);
        Selection* top = set->selection;
        if (top != nullptr) roots_.push_back(top);
        if (*error != 0 || top == nullptr) return {};
        slice_ = slice;
        slices = slice != 0;
        const std::vector<Bytes> rows = pull(top, error, &pauses_);
        slices = false;
        Rows out;
        const ResultDescription* d = top->description;
        for (const Bytes& r : rows) {
            Row line;
            int32_t count = 1;
            for (uint16_t i = 0; i < d->column_count; ++i)
                if (is_duplicate_count(d->columns[i].relation, d->columns[i].column))
                    count = load_value<int32_t>(r.data() + d->columns[i].value_offset);
            for (const ColumnReference& c : q.out) {
                const ResultColumn* column = find_res_column(d, c.relation, c.column);
                EXPECT_NE(column, nullptr) << q.name << " lacks column " << c.relation << "," << c.column;
                line.push_back(column == nullptr ? "?" : value_text(*column, r));
            }
            for (int32_t k = 0; k < count; ++k) out.push_back(line);
        }
        EXPECT_EQ(close_selection(top), 0);
        roots_.erase(std::find(roots_.begin(), roots_.end(), top));
        return out;
    }

    // Runs of equal keys sorted, so ties compare as multisets.
    static Rows ties_sorted(Rows rows, size_t keys) {
        const auto same_keys = [keys](const Row& a, const Row& b) {
            return std::equal(a.begin(), a.begin() + static_cast<long>(keys), b.begin());
        };
        for (auto first = rows.begin(); first != rows.end();) {
            auto last = first + 1;
            while (last != rows.end() && same_keys(*first, *last)) ++last;
            std::sort(first, last);
            first = last;
        }
        return rows;
    }

    void check(const Query& q, const std::string& where) {
        Rows expected = q.evaluate ? q.evaluate() : reference(q.name);
        for (const int32_t store : {kVmDefaultLimit * 8, kVmMinimumLimit}) {
            ASSERT_EQ(VM_SetSize(store), 0);
            ASSERT_EQ(VM_Init(), 0);
            ResultCode error = 0;
            const Rows whole = run(q, 0, &error);
            ASSERT_EQ(error, 0) << q.name << where << " store " << store;
            Rows ours = whole;
            Rows wanted = expected;
            if (q.compare == Compare::kOrdered) {
                ours = ties_sorted(ours, q.keys);
                wanted = ties_sorted(wanted, q.keys);
            } else {
                std::sort(ours.begin(), ours.end());
                std::sort(wanted.begin(), wanted.end());
            }
            ASSERT_EQ(ours, wanted) << q.name << where << " store " << store;
            compared_ += ours.size();
            if (store == kVmMinimumLimit) spilled_ = VM_Statistics().pages_written;
            if (store != kVmMinimumLimit) continue;
            for (const uint32_t slice : {1u, 2u, 3u, 7u}) {
                const Rows sliced = run(q, slice, &error);
                ASSERT_EQ(error, 0) << q.name << where << " slice " << slice;
                ASSERT_EQ(sliced, whole) << q.name << where << " slice " << slice;
            }
            if (!files_.empty()) continue;  // stored tables inject nothing
            // Lock waits from both tables at chosen reads: each repeated call continues.
            for (TestTable* t : described)
                for (int call : {0, 1, 2, 5, 17, 41, 300, 2999}) t->inject[call] = kWaitAndRetry;
            const Rows waited = run(q, 0, &error);
            ASSERT_EQ(error, 0) << q.name << where << " with lock waits";
            ASSERT_EQ(waited, whole) << q.name << where << " with lock waits";
            // A failing read ends the statement with its code.
            for (TestTable* t : described) t->inject = {{0, kInjectedError}};
            run(q, 0, &error);
            EXPECT_EQ(error, kInjectedError) << q.name << where;
            for (TestTable* t : described) t->inject.clear();
        }
    }

    void generated(const std::vector<Storage>& storages);

    sqlite3* db_ = nullptr;
    std::vector<IsamTable*> files_;  // the stored tables the queries read, if any
    uint32_t slice_ = 0;
    size_t compared_ = 0;  // rows compared with the reference
    size_t spilled_ = 0;   // pages written to the swap file so far
    int pauses_ = 0;       // calls answered -12892 or -12890 and repeated
};

// ---- Trees of the optimiser's shapes ---------------------------------------------------

// A table column of relation `r` (its type from the table).
ExpressionNode* tcol(int16_t r, int16_t c) {
    return col(r, c, kColumns[static_cast<size_t>(c - 1)]);
}

RelationNode* pass_all(RelationNode* child, const std::vector<ColumnReference>& columns) {
    ProjectNode* p = new_project_rel(child, static_cast<uint16_t>(columns.size()));
    for (const ColumnReference& c : columns) EXPECT_EQ(append_project_spec(p, {c, nullptr}), 0);
    return &p->header;
}

struct Key {
    int16_t column;
    bool descending;
};

// SELECT the keys and every column FROM t0 [WHERE k1 < 4] ORDER BY keys: a projection
// over a sort over a scan, or over a filter (a restriction folded into a stored scan).
Query order_by(const std::vector<Key>& keys, bool restricted) {
    Query q;
    std::string order;
    std::string keys_list;
    for (const Key& k : keys) {
        order += std::string(order.empty() ? "" : ", ") + kNames[k.column - 1] + (k.descending ? " DESC" : "") +
                 " NULLS LAST";
        keys_list += std::string(keys_list.empty() ? "" : ", ") + kNames[k.column - 1];
        q.out.push_back({0, k.column});
    }
    for (int16_t c = 1; c <= 5; ++c) q.out.push_back({0, c});
    q.name = "SELECT " + keys_list + ", k1, k2, c, r, p FROM t0" + (restricted ? " WHERE k1 < 4" : "") +
             " ORDER BY " + order;
    q.compare = Compare::kOrdered;
    q.keys = keys.size();
    q.build = [keys, restricted] {
        RelationNode* input = restricted ? restrict_(base(0), op2(kLess, tcol(0, 1), lit(4))) : base(0);
        SortNode* s = new_sort_rel(input, static_cast<uint16_t>(keys.size()));
        for (const Key& k : keys) {
            EXPECT_EQ(append_order(s, {0, k.column}), 0);
            s->items[s->count - 1].descending = k.descending ? 1 : 0;
        }
        return query(pass_all(&s->header, {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}}), 1, kSelectAllRows);
    };
    return q;
}

std::string decimal(const std::string& e);

// A column list as the reference selects it: d as decimal text.
std::string select_list(const std::vector<int16_t>& columns) {
    std::string list;
    for (int16_t c : columns)
        list += std::string(list.empty() ? "" : ", ") + (c == 6 ? decimal("d") : kNames[c - 1]);
    return list;
}

// SELECT DISTINCT of some columns FROM t0: the projection pass puts the sort in.
Query distinct(const std::vector<int16_t>& columns) {
    Query q;
    const std::string list = select_list(columns);
    std::vector<ColumnReference> out;
    for (int16_t c : columns) out.push_back({0, c});
    q.name = "SELECT DISTINCT " + list + " FROM t0";
    q.out = out;
    q.build = [out] { return query(pass_all(base(0), out), 1, 0); };
    return q;
}

// A DECIMAL(9,2) result as the reference's text: two decimals, NULL kept. The average
// of a DECIMAL is divided at the column's scale, the digits beyond it dropped: the
// reference divides the sum in cents by the count in integers.
std::string decimal(const std::string& e) {
    return "CASE WHEN " + e + " IS NULL THEN NULL ELSE printf('%.2f', " + e + ") END";
}

// SELECT the group columns and every aggregate FROM t0 GROUP BY them (none: one row).
Query grouped(const std::vector<int16_t>& columns) {
    Query q;
    std::string list;
    for (int16_t c : columns) list += std::string(kNames[c - 1]) + ", ";
    q.name = "SELECT " + list +
             "COUNT(*), COUNT(r), SUM(r), AVG(r), MAX(c), MIN(k2), SUM(k1), MIN(r), " + decimal("SUM(d)") + ", " +
             decimal("MAX(d)") + ", " + decimal("MIN(d)") + ", " +
             decimal("CAST(SUM(d * 100) AS INTEGER) / COUNT(d) / 100.0") + " FROM t0" +
             (columns.empty() ? "" : " GROUP BY " + list.substr(0, list.size() - 2));
    for (int16_t c : columns) q.out.push_back({0, c});
    for (int16_t i = 5; i <= 16; ++i) q.out.push_back({-1, i});
    q.build = [columns] {
        const auto items = [](ApplyNode* a) {
            a->items[a->count++] = {kAggregateCount, 0, 0, nullptr, {-1, 5}, {0, 0}};
            a->items[a->count++] = {kAggregateCount, 0, 0, tcol(0, 4), {-1, 6}, {0, 0}};
            a->items[a->count++] = {kAggregateSum, 0, 0, tcol(0, 4), {-1, 7}, {0, 0}};
            a->items[a->count++] = {kAggregateAvg, 0, 0, tcol(0, 4), {-1, 8}, {0, 0}};
            a->items[a->count++] = {kAggregateMax, 0, 0, tcol(0, 3), {-1, 9}, {0, 0}};
            a->items[a->count++] = {kAggregateMin, 0, 0, tcol(0, 2), {-1, 10}, {0, 0}};
            a->items[a->count++] = {kAggregateSum, 0, 0, tcol(0, 1), {-1, 11}, {0, 0}};
            a->items[a->count++] = {kAggregateMin, 0, 0, tcol(0, 4), {-1, 12}, {0, 0}};
            a->items[a->count++] = {kAggregateSum, 0, 0, tcol(0, 6), {-1, 13}, {0, 0}};
            a->items[a->count++] = {kAggregateMax, 0, 0, tcol(0, 6), {-1, 14}, {0, 0}};
            a->items[a->count++] = {kAggregateMin, 0, 0, tcol(0, 6), {-1, 15}, {0, 0}};
            a->items[a->count++] = {kAggregateAvg, 0, 0, tcol(0, 6), {-1, 16}, {0, 0}};
        };
        if (columns.empty()) {
            ApplyNode* a = new_apply_rel(base(0), 12);
            a->count = 0;
            items(a);
            return query(&a->header, 1, kSelectAllRows);
        }
        GroupNode* g = new_group_rel(base(0), static_cast<uint16_t>(columns.size()));
        for (int16_t c : columns) g->columns[g->count++] = {0, c};
        g->group_id = {-1, 4};
        ApplyNode* a = new_apply_per_gid_rel(&g->header, static_cast<uint16_t>(12 + columns.size()));
        a->group_id = {-1, 4};
        items(a);
        for (int16_t c : columns) a->items[a->count++] = {kAggregatePass, 0, 0, tcol(0, c), {0, c}, {0, 0}};
        return query(&a->header, 1, kSelectAllRows);
    };
    return q;
}



// The columns a join delivers: t0.k1, t0.k2, t0.c, t1.k1, t1.c, t1.r.
const std::vector<ColumnReference> kJoinOut = {{0, 1}, {0, 2}, {0, 3}, {1, 1}, {1, 3}, {1, 4}};
const char* const kJoinList = "t0.k1, t0.k2, t0.c, t1.k1, t1.c, t1.r";

struct JoinSpec {
    int keys;  // 1: k1, 2: k1 and k2
    bool residual;  // t0.r < t1.r
    bool left_outer;
    bool right_outer;
};

// A sort on the join keys (the leading columns) over the table; the keys' count and
// the outer flag on both nodes.
RelationNode* join_side(int16_t relation, int keys, bool outer) {
    RelationNode* table = base(relation);
    SortNode* s = new_sort_rel(table, static_cast<uint16_t>(keys));
    for (int16_t k = 1; k <= keys; ++k) EXPECT_EQ(append_order(s, {relation, k}), 0);
    for (RelationNode* n : {table, &s->header}) {
        n->join_keys = static_cast<uint8_t>(keys);
        if (outer) n->access_flags |= kDescOuterSide;
    }
    return &s->header;
}

// A join of t0 and t1 on their leading keys over sorted inputs.
Query keyed_join(const JoinSpec& j) {
    Query q;
    const char* kind = j.left_outer && j.right_outer ? " FULL JOIN "
                       : j.left_outer                ? " LEFT JOIN "
                       : j.right_outer               ? " RIGHT JOIN "
                                                     : " JOIN ";
    q.name = std::string("SELECT ") + kJoinList + " FROM t0" + kind + "t1 ON t0.k1 = t1.k1" +
             (j.keys == 2 ? " AND t0.k2 = t1.k2" : "") + (j.residual ? " AND t0.r < t1.r" : "");
    q.out = kJoinOut;
    q.build = [j] {
        ExpressionNode* equal = eq(tcol(0, 1), tcol(1, 1));
        if (j.keys == 2) equal = and_(equal, eq(tcol(0, 2), tcol(1, 2)));
        ExpressionNode* residual = j.residual ? op2(kLess, tcol(0, 4), tcol(1, 4)) : nullptr;
        JoinNode* join = new_join_rel(join_side(0, j.keys, j.left_outer), join_side(1, j.keys, j.right_outer),
                                      equal, residual);
        return query(pass_all(&join->header, kJoinOut), 2, kSelectAllRows);
    };
    return q;
}

// SELECT [DISTINCT] the keys of both sides FROM t0 <kind> JOIN t1 ON the keys: each
// side delivers only its keys, one row per key as far as its columns tell.
Query key_only_join(int keys, bool left_outer, bool right_outer, bool distinct) {
    Query q;
    const char* kind = left_outer && right_outer ? " FULL JOIN "
                       : left_outer              ? " LEFT JOIN "
                       : right_outer             ? " RIGHT JOIN "
                                                 : " JOIN ";
    q.name = std::string("SELECT ") + (distinct ? "DISTINCT " : "") + "t0.k1, t1.k1" +
             (keys == 2 ? ", t0.k2, t1.k2" : "") + " FROM t0" + kind + "t1 ON t0.k1 = t1.k1" +
             (keys == 2 ? " AND t0.k2 = t1.k2" : "");
    q.out = {{0, 1}, {1, 1}};
    if (keys == 2) q.out.insert(q.out.end(), {{0, 2}, {1, 2}});
    q.build = [keys, left_outer, right_outer, distinct, out = q.out] {
        ExpressionNode* equal = eq(tcol(0, 1), tcol(1, 1));
        if (keys == 2) equal = and_(equal, eq(tcol(0, 2), tcol(1, 2)));
        JoinNode* join = new_join_rel(join_side(0, keys, left_outer), join_side(1, keys, right_outer), equal,
                                      nullptr);
        return query(pass_all(&join->header, out), 2, distinct ? 0 : kSelectAllRows);
    };
    return q;
}

// Every pair of rows, with or without a residual.
Query cartesian(bool residual) {
    Query q;
    q.name = std::string("SELECT ") + kJoinList + " FROM t0, t1" + (residual ? " WHERE t0.r < t1.r" : "");
    q.out = kJoinOut;
    q.build = [residual] {
        JoinNode* join = new_join_rel(base(0), base(1), nullptr,
                                      residual ? op2(kLess, tcol(0, 4), tcol(1, 4)) : nullptr);
        return query(pass_all(&join->header, kJoinOut), 2, kSelectAllRows);
    };
    return q;
}

// Every row of t0 beside the one row of an aggregate over t1.
Query single_tuple() {
    Query q;
    q.name = "SELECT t0.k1, t0.c, x.m, x.n FROM t0 CROSS JOIN (SELECT MAX(k2) AS m, COUNT(*) AS n FROM t1) x";
    q.out = {{0, 1}, {0, 3}, {-2, 5}, {-2, 6}};
    q.build = [out = q.out] {
        ApplyNode* a = new_apply_rel(base(1), 2);
        a->header.relation = static_cast<uint8_t>(-2);  // the derived relation it makes
        a->items[0] = {kAggregateMax, 0, 0, tcol(1, 2), {-2, 5}, {0, 0}};
        a->items[1] = {kAggregateCount, 0, 0, nullptr, {-2, 6}, {0, 0}};
        JoinNode* join = new_join_rel(base(0), &a->header, nullptr, nullptr);
        return query(pass_all(&join->header, out), 2, kSelectAllRows);
    };
    return q;
}

// SELECT <columns> FROM t0 <operation> SELECT <columns> FROM t1; `left_rows` and
// `right_rows` give each side's rows as the reference selects them.
Query set_operation(uint16_t kind, bool all, const std::vector<int16_t>& columns, Query* left_rows,
                    Query* right_rows) {
    static const std::map<uint16_t, const char*> kWords = {
        {kRelUnion, " UNION "}, {kRelIntersect, " INTERSECT "}, {kRelMinus, " EXCEPT "}};
    Query q;
    const std::string list = select_list(columns);
    q.name = "SELECT " + list + " FROM t0" + kWords.at(kind) + (all ? "ALL " : "") + "SELECT " + list + " FROM t1";
    for (size_t i = 0; i < columns.size(); ++i) q.out.push_back({-1, static_cast<int16_t>(i + 1)});
    if (all && kind != kRelUnion) {
        // Bag rules over both inputs as SQLite gives them.
        q.evaluate = [kind, left_rows, right_rows] {
            std::map<Row, std::pair<int64_t, int64_t>> bags;
            for (const Row& r : left_rows->evaluate()) ++bags[r].first;
            for (const Row& r : right_rows->evaluate()) ++bags[r].second;
            Rows out;
            for (const auto& [row, mn] : bags) {
                int64_t k = kind == kRelIntersect ? std::min(mn.first, mn.second)
                                                  : std::max<int64_t>(mn.first - mn.second, 0);
                for (; k > 0; --k) out.push_back(row);
            }
            return out;
        };
    }
    q.build = [kind, all, columns] {
        const auto side = [&columns](int16_t table, int16_t relation) {
            std::vector<ProjectSpec> specs;
            for (size_t i = 0; i < columns.size(); ++i)
                specs.push_back({{relation, static_cast<int16_t>(i + 1)}, tcol(table, columns[i])});
            return project(base(table), specs);
        };
        const auto count = static_cast<uint16_t>(columns.size());
        SetOperationNode* set = new_binary_rel(side(0, -2), kind, side(1, -3), count);
        for (uint16_t i = 0; i < count; ++i) set->columns[i] = {-1, static_cast<int16_t>(i + 1)};
        set->all_rows = all ? 1 : 0;
        return query(&set->header, 2, all ? kSelectAllRows : 0);
    };
    return q;
}

}  // namespace

void OperatorsDifferential::generated(const std::vector<Storage>& storages) {
    const char* fixed = std::getenv("QX_SEED");
    const auto seed = fixed != nullptr ? static_cast<uint32_t>(std::strtoul(fixed, nullptr, 10))
                                       : static_cast<uint32_t>(std::time(nullptr));
    std::printf("operators differential seed %u (QX_SEED repeats it)\n", seed);
    Generator g(seed);
    const std::pair<size_t, size_t> sizes[] = {{0, 40}, {1, 1}, {40, 40}, {3000, 40}, {40, 3000}};
    for (const auto& [left_size, right_size] : sizes) {
        TestTable& t0 = table(kColumns);
        TestTable& t1 = table(kColumns);
        described = {&t0, &t1};
        t0.rows = g.rows(left_size, {});
        t1.rows = g.rows(right_size, t0.rows);
        load("t0", t0.rows);
        load("t1", t1.rows);
        std::vector<Query> queries;
        Query inputs[2][2];  // the inputs of the set operations by shape and side
        for (int k = 0; k < 3; ++k) {
            std::vector<Key> keys;
            std::vector<int16_t> columns = {1, 2, 3, 4, 5};
            std::shuffle(columns.begin(), columns.end(), std::mt19937(g.pick(1000)));
            for (int i = 0; i <= k; ++i) keys.push_back({columns[static_cast<size_t>(i)], g.one_in(2)});
            queries.push_back(order_by(keys, true));
            queries.push_back(order_by(keys, false));
        }
        queries.push_back(distinct({1, 3}));
        queries.push_back(distinct({2, 5, 4, 1}));
        queries.push_back(distinct({1, 2, 3, 4, 5, 6}));
        queries.push_back(grouped({}));
        queries.push_back(grouped({1}));
        queries.push_back(grouped({3, 2}));
        for (int k = 0; k < 4; ++k) {
            const bool right_outer = k == 2 || k == 3;
            const JoinSpec j{1 + g.pick(2), !right_outer && g.one_in(2), k == 1 || k == 3, right_outer};
            queries.push_back(keyed_join(j));
        }
        // a left row whose key matches all fail the residual is an outer row
        queries.push_back(keyed_join({2, true, true, false}));
        if (left_size * right_size <= 40 * 40) {
            // Keys repeat within each side whatever the rows: the small tables show it.
            for (int k = 0; k < 4; ++k)
                queries.push_back(key_only_join(1 + k % 2, k >= 2, k == 1 || k == 3, false));
            queries.push_back(key_only_join(1, true, true, true));
            queries.push_back(cartesian(g.one_in(2)));
        }
        queries.push_back(single_tuple());
        // Set operations of two columns and of whole rows.
        const std::vector<int16_t> kSetColumns[] = {{1, 3}, {1, 2, 3, 4, 5, 6}};
        for (int shape = 0; shape < 2; ++shape) {
            for (int side = 0; side < 2; ++side) {
                const std::string sql =
                    "SELECT " + select_list(kSetColumns[shape]) + " FROM t" + std::to_string(side);
                inputs[shape][side].evaluate = [this, sql] { return reference(sql); };
            }
            for (uint16_t kind : {uint16_t{kRelUnion}, uint16_t{kRelIntersect}, uint16_t{kRelMinus}})
                for (bool all : {false, true})
                    queries.push_back(
                        set_operation(kind, all, kSetColumns[shape], &inputs[shape][0], &inputs[shape][1]));
        }
        for (const Storage storage : storages) {
            static const char* const kForms[] = {"virtual", "plain", "compressed"};
            const std::string where = " over " + std::to_string(left_size) + " and " + std::to_string(right_size) +
                                      " " + kForms[static_cast<int>(storage)] + " rows, seed " + std::to_string(seed);
            files_.clear();
            if (storage != Storage::kVirtual) {
                for (const TestTable* t : {&t0, &t1}) {
                    std::vector<Bytes> rows;
                    for (const auto& r : t->rows) rows.push_back(t->stored(r));
                    const std::string name = kForms[static_cast<int>(storage)] + std::to_string(tables_.size()) +
                                             "_" + std::to_string(files_.size());
                    files_.push_back(stored->load(name, static_cast<uint16_t>(t->row_length), rows,
                                                  storage == Storage::kCompressed));
                    ASSERT_NE(files_.back(), nullptr) << where;
                }
            }
            for (const Query& q : queries) {
                if (storage != Storage::kVirtual && q.compare == Compare::kOrdered && q.out.size() > q.keys)
                    continue;
                check(q, where);
                if (HasFailure()) return;
            }
        }
    }
    std::printf("%zu rows compared, %zu pages spilled, %d calls repeated\n", compared_, spilled_, pauses_);
    EXPECT_GT(spilled_, 0u) << "the smallest store never spilled";
    EXPECT_GT(pauses_, 0) << "no slice ended and no wait came";
}

TEST_F(OperatorsDifferential, generated_queries_over_test_tables_equal_the_reference) {
    generated({Storage::kVirtual});
}

// The same over ISAM tables loaded with IsNew, read by Sequential_Scan.
class OperatorsOverStoredTables : public OperatorsDifferential {
  protected:
    void SetUp() override {
        stored = &storage_;
        storage_.start();
        OperatorsDifferential::SetUp();
    }
    void TearDown() override {
        OperatorsDifferential::TearDown();
        stored = nullptr;
    }
    StoredTables storage_;
};

// A case for each stored form, so that CTest can run them side by side.
TEST_F(OperatorsOverStoredTables, generated_queries_over_plain_stored_tables_equal_the_reference) {
    generated({Storage::kPlain});
}

TEST_F(OperatorsOverStoredTables, generated_queries_over_compressed_stored_tables_equal_the_reference) {
    generated({Storage::kCompressed});
}

}  // namespace qx::test
