// Tables may hold equal rows: a relation that delivers every column of a table without
// a unique key is not duplicate-free. Set operations with and without ALL, merge joins
// (inner and outer) and DISTINCT over one-column tables holding repeated rows, prepared
// by the projection pass and prep_query as the data server does.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/process/ticks_and_wait.h"
#include "tests/common/memory_test_support.h"
#include "tests/query/prepare_fixture.h"
#include "trans/hooks/server_services.h"

namespace qx::test {
namespace {

using Texts = std::vector<std::string>;
using Values = std::vector<Cell>;

// Runs set operations, merge joins and DISTINCT over one-column integer tables with repeated rows,
// and compares how often each result row comes, not just which rows come. Small builders make the
// query trees; `run` prepares one, pulls its rows and turns them into sorted text. SetUp registers
// the services used on the way and TearDown withdraws them. The single test walks a list of cases
// and loads two fresh tables before building each tree, because a tree names its tables only by
// relation number.
class StoredDuplicates : public PrepareTest {
  protected:
    void SetUp() override {
        PrepareTest::SetUp();
        FakeSettings::install({});
        FakeSwap::install();
        // Each reading is one tick later than the one before, so time moves on without a real
        // clock.
        register_tick_source({[] { return ++now; }});
        ServerGlobalServices global;
        global.current_process = [] { return CurrentProcessTest::current; };
        // Writes 0 and returns false whatever the ticks say, so the outcome does not depend on how
        // often the counter above was read.
        global.slice_deadline = [](uint32_t* tick) {
            *tick = 0;
            return false;
        };
        register_server_global(global);
        ServerProcessServices processes;
        processes.get_field = [](const ServerProcess*, ServerProcessField) -> int64_t { return 0; };
        register_server_processes(processes);
        // A fatal failure here keeps the test body from running; TearDown still runs.
        ASSERT_EQ(VM_Init(), 0);
    }
    void TearDown() override {
        // The base fixture is taken down while the services and the VM still exist. The memory
        // registrations go last, after VM_Terminate.
        PrepareTest::TearDown();
        unregister_server_processes();
        unregister_tick_source();
        VM_Terminate();
        clear_memory_registrations();
    }

    // Two one-column INTEGER tables, relations 0 and 1.
    void tables(const Values& left, const Values& right) {
        // The left table is added first and so becomes relation 0. An empty list still adds a
        // table without rows, so relation 1 exists in the SELECT cases too.
        for (const Values* rows : {&left, &right}) {
            TestTable& t = table({kInt4Type});
            for (const Cell& c : *rows) t.rows.push_back({c});
        }
    }

    // The rows of the prepared query: its columns as text (NULL as '-') joined by ',',
    // each row as often as its duplicate count says, sorted.
    Texts run(QueryHeader* q, const std::vector<ColumnReference>& columns) {
        Selection* root = nullptr;
        EXPECT_EQ(prepare(q, &root), 0);
        if (root == nullptr) return {};
        const ResultDescription* d = root->description;
        // The duplicate count is optional in the description. A null pointer here means that each
        // delivered row stands for itself.
        const ResultColumn* count = find_res_column(d, kComputedRelation, kDuplicateCountColumn);
        Texts out;
        ResultCode error = 0;
        for (const Bytes& r : pull(root, &error)) {
            std::string line;
            for (const ColumnReference& column : columns) {
                const ResultColumn* k = find_res_column(d, column.relation, column.column);
                // This text equals no expected row, so the case fails with a readable difference
                // instead of following a null pointer.
                if (k == nullptr) return {"no column"};
                if (!line.empty()) line += ',';
                line += r[k->indicator_offset] != 0 ? "-"
                                                    : std::to_string(load_value<int32_t>(r.data() + k->value_offset));
            }
            // A row without a count column, or with a NULL count, counts once. A row "1,1" with
            // count 2 is pushed twice, and a count of 0 pushes nothing.
            int32_t n = 1;
            if (count != nullptr && r[count->indicator_offset] == 0)
                n = load_value<int32_t>(r.data() + count->value_offset);
            for (; n > 0; --n) out.push_back(line);
        }
        EXPECT_EQ(error, 0);
        // The order is that of the text: '-' sorts before the digits, so "-,0" stands before
        // "1,1". The expected lists must be written in this order.
        std::sort(out.begin(), out.end());
        return out;
    }

    // Static, so that the tick lambda can advance it without capturing the fixture.
    static inline uint32_t now = 0;
};

// A set operation of the whole rows of tables 0 and 1 (each side projected to a
// derived relation, as the optimiser sends it).
QueryHeader* set_query(uint16_t kind, bool all) {
    const auto side = [](int16_t table, int16_t relation) {
        return project(base(table), {{{relation, 1}, col(table, 1)}});
    };
    // The sides arrive as derived relations -2 and -3 with one column each; the result is named
    // {-1, 1}, the reference the cases look up in the output.
    SetOperationNode* set = new_binary_rel(side(0, -2), kind, side(1, -3), 1);
    set->columns[0] = {-1, 1};
    // ALL is stated twice, on the set node and in the query's select flags, and both must agree.
    set->all_rows = all ? 1 : 0;
    return query(&set->header, 2, all ? kSelectAllRows : 0);
}

// A sort on the key over the table, the join-key count and outer flag on both nodes.
RelationNode* join_side(int16_t relation, bool outer) {
    RelationNode* table = base(relation);
    SortNode* s = new_sort_rel(table, 1);
    EXPECT_EQ(append_order(s, {relation, 1}), 0);
    for (RelationNode* n : {table, &s->header}) {
        n->join_keys = 1;
        // The flag marks the side whose unmatched rows are kept: set on table 0 alone, it gives
        // the left join with its row "3,-".
        if (outer) n->access_flags |= kDescOuterSide;
    }
    return &s->header;
}

// SELECT t0.k, t1.k FROM t0 [LEFT | RIGHT | FULL] JOIN t1 ON t0.k = t1.k.
QueryHeader* join_query(bool left_outer, bool right_outer) {
    JoinNode* join = new_join_rel(join_side(0, left_outer), join_side(1, right_outer), eq(col(0, 1), col(1, 1)),
                                  nullptr);
    // The projection keeps the tables' own column references, so `run` finds {0, 1} and {1, 1} in
    // the description.
    return query(project(&join->header, {{{0, 1}, col(0, 1)}, {{1, 1}, col(1, 1)}}), 2, kSelectAllRows);
}

// SELECT [DISTINCT] k FROM t0.
QueryHeader* select_query(bool distinct) {
    // Two table entries are given although only relation 0 is read, matching the two tables that
    // each case loads.
    return query(project(base(0), {{{0, 1}, col(0, 1)}}), 2, distinct ? 0 : kSelectAllRows);
}

TEST_F(StoredDuplicates, equal_stored_rows_keep_their_multiplicity_in_set_operations_joins_and_distinct) {
    const Values kTwoOnes = {num(1), num(1), num(2)};
    // Against the right table, key 1 gives 2 x 1 = 2 pairs and key 2 gives 1 x 2 = 2. Key 3 exists
    // only on the left and key 0 only on the right, for the outer joins.
    const Values kJoinLeft = {num(1), num(1), num(2), num(3)};
    const Values kJoinRight = {num(1), num(0), num(2), num(2)};
    // Set operations treat NULLs as equal to each other: UNION leaves one '-', while UNION ALL
    // keeps 2 + 1 = 3.
    const Values kNullsLeft = {num(1), kNull, kNull};
    const Values kNullsRight = {kNull, num(2)};
    const std::vector<ColumnReference> kSetColumn = {{-1, 1}};
    const std::vector<ColumnReference> kTableColumn = {{0, 1}};
    const std::vector<ColumnReference> kJoinColumns = {{0, 1}, {1, 1}};
    struct Case {
        const char* name;
        Values left, right;
        // The tree is built by a call rather than stored, so that it comes into being after the
        // tables of its own case.
        std::function<QueryHeader*()> build;
        std::vector<ColumnReference> columns;
        Texts expected;
    };
    // With ALL the counts are combined: MINUS ALL {1} leaves 2 - 1 = 1 copy of 1, and INTERSECT
    // ALL with {1,1,1} leaves min(2, 3) = 2. Without ALL each surviving value comes once.
    const Case cases[] = {
        {"{1,1,2} UNION {3}", kTwoOnes, {num(3)}, [] { return set_query(kRelUnion, false); }, kSetColumn,
         {"1", "2", "3"}},
        {"{1,1,2} UNION ALL {3}", kTwoOnes, {num(3)}, [] { return set_query(kRelUnion, true); }, kSetColumn,
         {"1", "1", "2", "3"}},
        {"{1,1,2} MINUS {3}", kTwoOnes, {num(3)}, [] { return set_query(kRelMinus, false); }, kSetColumn,
         {"1", "2"}},
        {"{1,1,2} MINUS ALL {3}", kTwoOnes, {num(3)}, [] { return set_query(kRelMinus, true); }, kSetColumn,
         {"1", "1", "2"}},
        {"{1,1,2} MINUS {1}", kTwoOnes, {num(1)}, [] { return set_query(kRelMinus, false); }, kSetColumn, {"2"}},
        {"{1,1,2} MINUS ALL {1}", kTwoOnes, {num(1)}, [] { return set_query(kRelMinus, true); }, kSetColumn,
         {"1", "2"}},
        {"{1,1,2} INTERSECT {1,1,1}", kTwoOnes, {num(1), num(1), num(1)},
         [] { return set_query(kRelIntersect, false); }, kSetColumn, {"1"}},
        {"{1,1,2} INTERSECT ALL {1,1,1}", kTwoOnes, {num(1), num(1), num(1)},
         [] { return set_query(kRelIntersect, true); }, kSetColumn, {"1", "1"}},
        {"{1,NULL,NULL} UNION {NULL,2}", kNullsLeft, kNullsRight, [] { return set_query(kRelUnion, false); },
         kSetColumn, {"-", "1", "2"}},
        {"{1,NULL,NULL} UNION ALL {NULL,2}", kNullsLeft, kNullsRight, [] { return set_query(kRelUnion, true); },
         kSetColumn, {"-", "-", "-", "1", "2"}},
        {"join", kJoinLeft, kJoinRight, [] { return join_query(false, false); }, kJoinColumns,
         {"1,1", "1,1", "2,2", "2,2"}},
        {"left join", kJoinLeft, kJoinRight, [] { return join_query(true, false); }, kJoinColumns,
         {"1,1", "1,1", "2,2", "2,2", "3,-"}},
        {"right join", kJoinLeft, kJoinRight, [] { return join_query(false, true); }, kJoinColumns,
         {"-,0", "1,1", "1,1", "2,2", "2,2"}},
        {"full join", kJoinLeft, kJoinRight, [] { return join_query(true, true); }, kJoinColumns,
         {"-,0", "1,1", "1,1", "2,2", "2,2", "3,-"}},
        {"right side repeats: join", kJoinRight, kJoinLeft, [] { return join_query(false, false); },
         kJoinColumns, {"1,1", "1,1", "2,2", "2,2"}},
        {"SELECT DISTINCT k", {num(2), num(1), kNull, num(1), kNull, num(2)}, {},
         [] { return select_query(true); }, kTableColumn, {"-", "1", "2"}},
        {"SELECT k", {num(2), num(1), kNull, num(1)}, {}, [] { return select_query(false); }, kTableColumn,
         {"-", "1", "1", "2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the tables of the previous case, so that the two added next are relations 0 and 1
        // again.
        described.clear();
        tables(c.left, c.right);
        EXPECT_EQ(run(c.build(), c.columns), c.expected);
    }
}

}  // namespace
}  // namespace qx::test
