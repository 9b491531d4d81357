// Applying: the aggregates over sorted inputs, per group and over the whole input.
#include <climits>
#include <functional>
#include <map>

#include "tests/query/group_fixture.h"

namespace qx::test {
namespace {

// Runs apply nodes over small in-memory tables and compares the delivered rows, as text, with
// expected ones. An Aggregate says what to compute; apply_over() turns each one into an apply item
// plus a described result column, and grouped() puts that on top of a group node over a sorted
// input. A test fills the table, builds the tree, prepares it into a Selection and pulls rows
// until the end or an error. Some refusals come from preparation and others only while rows are
// pulled, so the two results are checked separately.
struct Aggregate {
    int16_t function;
    ExpressionNode* argument;  // null: COUNT(*)
    TypeWord result_type;
    uint8_t distinct = 0;
    uint8_t weighted = 0;
};

class ApplyTest : public GroupTest {
  public:
    // An apply over `child` computing {-2, 1..n}; per group it reads the group id
    // {-1, 9}. With `count_out` it also delivers a duplicate count.
    ApplyNode* apply_over(RelationNode* child, bool per_group, const std::vector<Aggregate>& aggregates,
                          bool count_out = false) {
        const auto n = static_cast<uint16_t>(aggregates.size());
        ApplyNode* a = per_group ? new_apply_per_gid_rel(child, n) : new_apply_rel(child, n);
        // Reset so that the loop can use count both as the next free item and as the source of
        // column numbers; it ends equal to n again.
        a->count = 0;
        std::vector<Described> columns;
        for (const Aggregate& g : aggregates) {
            // Items are indexed from 0 but result columns numbered from 1, so the third aggregate
            // sits in items[2] and delivers {-2, 3}. It must be taken before count is advanced on
            // the next line.
            const auto column = static_cast<int16_t>(a->count + 1);
            // The item takes weighted before distinct, the reverse of their order in Aggregate.
            // Both are uint8_t, so the compiler would not notice a swap.
            a->items[a->count++] = {g.function, g.weighted, g.distinct, g.argument, {-2, column}, {0, 0}};
            columns.push_back({-2, column, g.result_type});
        }
        // Describing this column is all it takes to ask for the count. It goes last, so the
        // aggregates keep their positions in the description.
        if (count_out) columns.push_back({kComputedRelation, kDuplicateCountColumn, kCountType});
        // The id has to be a column the child delivers, which is why the per-group trees here put
        // a group node under the apply; otherwise preparation ends with kColumnLinkError.
        if (per_group) a->group_id = {-1, 9};
        // Each item's result must be found in this description, or preparation fails.
        a->header.description = describe(columns);
        return a;
    }

    // The table (g INTEGER, v, [duplicate count]) grouped by g, then the apply of the
    // group's g and one aggregate.
    ApplyNode* grouped(TestTable& t, bool counts, const Aggregate& aggregate) {
        std::vector<Described> columns = {{0, 1, kInt4Type}, {0, 2, t.types[1]}};
        // Takes the third place, where the table keeps its count values, so callers that pass
        // counts need a table with three columns.
        if (counts) columns.push_back({kComputedRelation, kDuplicateCountColumn, kCountType});
        GroupNode* g = group_over(sorted_input(t, columns, 2), 1);
        // The group's g is passed through as the first result, so an expected row such as {"1",
        // "7"} reads as group 1 with aggregate value 7.
        return apply_over(&g->header, true, {{kAggregatePass, col(0, 1), kInt4Type}, aggregate});
    }
};

// Lets tables that hold only INTEGER, REAL(8) or text cells feed DECIMAL, MONEY and REAL(4)
// aggregates, by converting the column inside the aggregate's argument.
ExpressionNode* as_type(TypeWord type, ExpressionNode* operand) {
    return &new_convert_expr(type, operand)->header;
}

// Weighted aggregates count a row as often as its duplicate count says: 2 once and 5 three times
// sum to 17, and 1 three times with 5 once averages 8 / 4 = 2. Without the flag SUM ignores the
// counts and gives 7. COUNT(*) uses them even with the flag unset, giving 1 + 3 = 4. DISTINCT
// overrides the weight, so 2, 5 and 5 sum to 7 whatever their counts.
TEST_F(ApplyTest, aggregates_per_group_over_sorted_rows) {
    struct Case {
        const char* name;
        TypeWord value_type;
        bool counts;  // the table's third column is the duplicate count
        std::vector<std::vector<Cell>> rows;
        // A function, so that the expression nodes of a case are created only when its turn comes.
        std::function<Aggregate()> aggregate;
        std::vector<Rendered> expected;
        // Zero means the rows are compared. The overflow cases go just past a limit: 2147483647 +
        // 1 and 2 * 2^30 for INTEGER, 6e38 for REAL(4), and 9999999 + 1 for the DECIMAL, which has
        // room for seven digits before the point.
        ResultCode error = 0;
    };
    const auto v = [](TypeWord type) { return col(0, 2, type); };
    // DECIMAL averages are cut toward zero, not rounded: 5 / 3 gives 1.66 and -19999997 / 3 gives
    // -6666665.66. The running sum and row count may exceed what the type holds as long as the
    // average fits: 29999994 / 3 is 9999998.00, and (8000000 - 6000000) / 10000000 is 0.20. With
    // weights 1000 and 999, 9999999 / 1999 gives 5002.50. The second group in these cases also
    // shows that sums start afresh.
    const std::vector<Case> cases = {
        {"count(*)", kInt4Type, false, {{num(1), num(5)}, {num(1), kNull}, {num(2), num(7)}},
         [&] { return Aggregate{kAggregateCount, nullptr, kCountType}; }, {{"1", "2"}, {"2", "1"}}},
        {"count(v) skips NULL", kInt4Type, false, {{num(1), num(5)}, {num(1), kNull}, {num(2), kNull}},
         [&] { return Aggregate{kAggregateCount, v(kInt4Type), kCountType}; }, {{"1", "1"}, {"2", "0"}}},
        {"count(distinct v) per group", kInt4Type, false,
         {{num(1), num(1)}, {num(1), num(1)}, {num(1), num(2)}, {num(2), num(2)}},
         [&] { return Aggregate{kAggregateCount, v(kInt4Type), kCountType, 1}; }, {{"1", "2"}, {"2", "1"}}},
        {"sum, an all-NULL group kept", kInt4Type, false, {{num(1), num(3)}, {num(1), num(4)}, {num(2), kNull}},
         [&] { return Aggregate{kAggregateSum, v(kInt4Type), kInt4Type}; }, {{"1", "7"}, {"2", "NULL"}}},
        {"max", kInt4Type, false, {{num(1), num(3)}, {num(1), kNull}, {num(1), num(9)}, {num(1), num(4)}},
         [&] { return Aggregate{kAggregateMax, v(kInt4Type), kInt4Type}; }, {{"1", "9"}}},
        {"min", kInt4Type, false, {{num(1), num(3)}, {num(1), kNull}, {num(1), num(-9)}, {num(1), num(4)}},
         [&] { return Aggregate{kAggregateMin, v(kInt4Type), kInt4Type}; }, {{"1", "-9"}}},
        {"max of INTEGERs at both ends of the range", kInt4Type, false,
         {{num(1), num(-1)}, {num(1), num(INT32_MIN)}, {num(1), num(INT32_MAX)}, {num(1), num(0)}},
         [&] { return Aggregate{kAggregateMax, v(kInt4Type), kInt4Type}; }, {{"1", "2147483647"}}},
        {"min of INTEGERs at both ends of the range", kInt4Type, false,
         {{num(1), num(1)}, {num(1), num(INT32_MAX)}, {num(1), num(INT32_MIN)}, {num(1), num(-1)}},
         [&] { return Aggregate{kAggregateMin, v(kInt4Type), kInt4Type}; }, {{"1", "-2147483648"}}},
        {"max of texts", kChar4, false, {{num(1), txt("b")}, {num(1), txt("c")}, {num(1), txt("a")}},
         [&] { return Aggregate{kAggregateMax, v(kChar4), kChar4}; }, {{"1", "c"}}},
        {"min of texts", kChar4, false, {{num(1), txt("b")}, {num(1), txt("c")}, {num(1), txt("a")}},
         [&] { return Aggregate{kAggregateMin, v(kChar4), kChar4}; }, {{"1", "a"}}},
        {"avg of REAL(8)", kReal8, false, {{num(1), real(1)}, {num(1), real(2)}, {num(2), real(-4)}},
         [&] { return Aggregate{kAggregateAvg, v(kReal8), kReal8}; }, {{"1", "1.5"}, {"2", "-4"}}},
        {"sum of REAL(4)", kReal8, false, {{num(1), real(1.5)}, {num(1), real(2.25)}},
         [&] { return Aggregate{kAggregateSum, as_type(kReal4, v(kReal8)), kReal4}; }, {{"1", "3.75"}}},
        {"avg of DECIMAL at its scale", kInt4Type, false, {{num(1), num(1)}, {num(1), num(2)}, {num(1), num(2)}},
         [&] { return Aggregate{kAggregateAvg, as_type(kDecimal92, v(kInt4Type)), kDecimal92}; }, {{"1", "1.66"}}},
        {"avg of DECIMAL over more rows than its type holds", kInt4Type, true,
         {{num(1), num(2), num(4000000)}, {num(1), num(-1), num(6000000)}, {num(2), num(-2), num(4000000)},
          {num(2), num(1), num(6000000)}},
         [&] { return Aggregate{kAggregateAvg, as_type(kDecimal92, v(kInt4Type)), kDecimal92, 0, 1}; },
         {{"1", "0.20"}, {"2", "-0.20"}}},
        {"avg of MONEY", kInt4Type, false, {{num(1), num(1)}, {num(1), num(2)}},
         [&] { return Aggregate{kAggregateAvg, as_type(kMoney, v(kInt4Type)), kMoney}; }, {{"1", "1.50"}}},
        {"sum weighted by the duplicate count", kInt4Type, true,
         {{num(1), num(2), num(1)}, {num(1), num(5), num(3)}, {num(2), num(1 << 29), num(3)}},
         [&] { return Aggregate{kAggregateSum, v(kInt4Type), kInt4Type, 0, 1}; }, {{"1", "17"}, {"2", "1610612736"}}},
        {"sum not weighted counts each row once", kInt4Type, true, {{num(1), num(2), num(1)}, {num(1), num(5), num(3)}},
         [&] { return Aggregate{kAggregateSum, v(kInt4Type), kInt4Type}; }, {{"1", "7"}}},
        {"count(*) weighted", kInt4Type, true, {{num(1), num(2), num(1)}, {num(1), num(5), num(3)}},
         [&] { return Aggregate{kAggregateCount, nullptr, kCountType}; }, {{"1", "4"}}},
        {"avg weighted", kReal8, true, {{num(1), real(1), num(3)}, {num(1), real(5), num(1)}},
         [&] { return Aggregate{kAggregateAvg, v(kReal8), kReal8, 0, 1}; }, {{"1", "2"}}},
        {"sum distinct counts a value once whatever its count", kInt4Type, true,
         {{num(1), num(2), num(1)}, {num(1), num(5), num(3)}, {num(1), num(5), num(1)}},
         [&] { return Aggregate{kAggregateSum, v(kInt4Type), kInt4Type, 1, 1}; }, {{"1", "7"}}},
        {"avg of INTEGER refused", kInt4Type, false, {{num(1), num(1)}},
         [&] { return Aggregate{kAggregateAvg, v(kInt4Type), kInt4Type}; }, {}, kServerNotImplemented},
        {"INTEGER sum overflow", kInt4Type, false, {{num(1), num(2147483647)}, {num(1), num(1)}},
         [&] { return Aggregate{kAggregateSum, v(kInt4Type), kInt4Type}; }, {}, kSizeOverflow},
        {"weighted INTEGER sum overflow", kInt4Type, true, {{num(1), num(1 << 30), num(2)}},
         [&] { return Aggregate{kAggregateSum, v(kInt4Type), kInt4Type, 0, 1}; }, {}, kSizeOverflow},
        {"REAL(4) sum overflow", kReal8, false, {{num(1), real(3e38)}, {num(1), real(3e38)}},
         [&] { return Aggregate{kAggregateSum, as_type(kReal4, v(kReal8)), kReal4}; }, {}, kSizeOverflow},
        {"DECIMAL sum overflow", kInt4Type, false, {{num(1), num(9999999)}, {num(1), num(1)}},
         [&] { return Aggregate{kAggregateSum, as_type(kDecimal92, v(kInt4Type)), kDecimal92}; }, {}, kSizeOverflow},
        {"avg of DECIMAL whose sum passes its type, in two groups", kInt4Type, false,
         {{num(1), num(9999999)}, {num(1), num(9999999)}, {num(1), num(9999996)}, {num(2), num(-9999999)},
          {num(2), num(-9999999)}, {num(2), num(1)}},
         [&] { return Aggregate{kAggregateAvg, as_type(kDecimal92, v(kInt4Type)), kDecimal92}; },
         {{"1", "9999998.00"}, {"2", "-6666665.66"}}},
        {"weighted avg of DECIMAL whose sum passes its type", kInt4Type, true,
         {{num(1), num(9999999), num(1000)}, {num(1), num(-9999999), num(999)}},
         [&] { return Aggregate{kAggregateAvg, as_type(kDecimal92, v(kInt4Type)), kDecimal92, 0, 1}; },
         {{"1", "5002.50"}}},
        {"sum of CHAR refused", kChar4, false, {{num(1), txt("a")}},
         [&] { return Aggregate{kAggregateSum, v(kChar4), kChar4}; }, {}, kServerNotImplemented},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TypeWord> types = {kInt4Type, c.value_type};
        if (c.counts) types.push_back(kInt4Type);
        TestTable& t = make_table(types);
        t.rows = c.rows;
        ApplyNode* a = grouped(t, c.counts, c.aggregate());
        Selection* s = nullptr;
        // Succeeds even for the cases that end in an error: an unsupported type such as AVG of
        // INTEGER is reported only by pull(). A failure here leaves the whole test, so later cases
        // do not run.
        ASSERT_EQ(prepare(&a->header, &s), 0);
        ResultCode error = 0;
        const auto rows = render_all(a->header.description, pull(s, &error));
        EXPECT_EQ(error, c.error);
        // Rows delivered before an error are not compared, so the error cases leave expected
        // empty.
        if (c.error == 0) {
            EXPECT_EQ(rows, c.expected);
        }
    }
}

TEST_F(ApplyTest, no_input_rows_give_one_plain_row_and_no_group_rows) {
    TestTable& t = make_table({kInt4Type, kInt4Type});
    const std::vector<Described> columns = {{0, 1, kInt4Type}, {0, 2, kInt4Type}};
    // Returns new nodes on each call, as two separate trees are built from it. The sum is marked
    // weighted although the input has no duplicate count column, and preparation must accept that.
    const auto aggregates = [] {
        return std::vector<Aggregate>{{kAggregateCount, nullptr, kCountType},
                                      {kAggregateMax, col(0, 2), kInt4Type},
                                      {kAggregateSum, col(0, 2), kInt4Type, 0, 1}};
    };
    ApplyNode* plain = apply_over(sorted_input(t, columns, 0), false, aggregates());
    Selection* s = nullptr;
    ASSERT_EQ(prepare(&plain->header, &s), 0);
    // COUNT over nothing is 0 while MAX and SUM are NULL, as SQL requires of an aggregate without
    // grouping.
    EXPECT_EQ(render_all(plain->header.description, pull(s)), (std::vector<Rendered>{{"0", "NULL", "NULL"}}));
    uint8_t row[64];
    EXPECT_EQ(fetch_selection(s, row), kEndOfData) << "after the end every call ends";

    GroupNode* g = group_over(sorted_input(t, columns, 1), 1);
    ApplyNode* per_group = apply_over(&g->header, true, aggregates());
    ASSERT_EQ(prepare(&per_group->header, &s), 0);
    // Without rows there is no group, so not even a row with a zero count may appear.
    EXPECT_TRUE(pull(s).empty());
    EXPECT_EQ(fetch_selection(s, row), kEndOfData);
}

TEST_F(ApplyTest, a_plain_apply_over_all_null_rows_and_groups_with_null_keys_are_delivered) {
    TestTable& t = make_table({kInt4Type, kInt4Type});
    t.rows = {{num(1), num(4)}, {kNull, kNull}, {kNull, kNull}};  // NULL keys sort last
    const std::vector<Described> columns = {{0, 1, kInt4Type}, {0, 2, kInt4Type}};
    // The two NULL keys count as equal for grouping and form one group, although a comparison of
    // NULLs in a predicate would be unknown.
    GroupNode* g = group_over(sorted_input(t, columns, 1), 1);
    ApplyNode* a = apply_over(&g->header, true,
                              {{kAggregatePass, col(0, 1), kInt4Type}, {kAggregateMin, col(0, 2), kInt4Type}},
                              true);
    Selection* s = nullptr;
    ASSERT_EQ(prepare(&a->header, &s), 0);
    // The raw bytes are kept because the rendered text shows only "NULL" and not what lies in the
    // value's place.
    const std::vector<Bytes> rows = pull(s);
    EXPECT_EQ(render_all(a->header.description, rows),
              (std::vector<Rendered>{{"1", "4", "1"}, {"NULL", "NULL", "1"}}))
        << "one row per group, each standing for one row";
    const ResultColumn& min = a->header.description->columns[1];
    // Stops the test here if a row is missing, since the next check indexes rows[1].
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(load_value<int32_t>(rows[1].data() + min.value_offset), 0x01010101)
        << "a NULL result's bytes are filled with its indicator";

    TestTable& nulls = make_table({kInt4Type, kInt4Type});
    nulls.rows = {{kNull, kNull}, {kNull, kNull}};
    // The three aggregates separate counting rows from counting values: COUNT(*) sees 2 rows,
    // COUNT of the column skips both NULLs and gives 0, and MIN has no value to return.
    ApplyNode* plain = apply_over(sorted_input(nulls, columns, 0), false,
                                  {{kAggregateCount, nullptr, kCountType},
                                   {kAggregateCount, col(0, 2), kCountType},
                                   {kAggregateMin, col(0, 2), kInt4Type}});
    ASSERT_EQ(prepare(&plain->header, &s), 0);
    EXPECT_EQ(render_all(plain->header.description, pull(s)), (std::vector<Rendered>{{"2", "0", "NULL"}}));
}

TEST_F(ApplyTest, preparation_refuses_unsupported_kinds_and_missing_columns) {
    // Each case is a tree that is correct apart from one thing: the kind, the described result or
    // the group id. The table stays empty because the refusal has to come from preparation, before
    // any row is needed.
    struct Case {
        const char* name;
        int16_t function;
        bool result_described;
        bool group_id_in_input;
        ResultCode expected;
    };
    const Case cases[] = {
        {"kind 6", 6, true, true, kServerNotImplemented},
        {"kind 8", 8, true, true, kServerNotImplemented},
        {"negative kind", -1, true, true, kServerNotImplemented},
        {"result column missing", kAggregateSum, false, true, kColumnLinkError},
        {"group id missing in the input", kAggregateSum, true, false, kColumnLinkError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestTable& t = make_table({kInt4Type, kInt4Type});
        const std::vector<Described> columns = {{0, 1, kInt4Type}, {0, 2, kInt4Type}};
        GroupNode* g = group_over(sorted_input(t, columns, 1), 1);
        ApplyNode* a = apply_over(&g->header, true, {{c.function, col(0, 2), kInt4Type}});
        // Column 7 is not in the description, which has only {-2, 1}. The change comes after
        // apply_over() has described the columns, so item and description disagree.
        if (!c.result_described) a->items[0].result = {-2, 7};
        // The other per-group trees read the id from {-1, 9}; column 8 is not delivered by the
        // input.
        if (!c.group_id_in_input) a->group_id = {-1, 8};
        Selection* s = nullptr;
        EXPECT_EQ(prepare(&a->header, &s), c.expected);
    }
}

TEST_F(ApplyTest, kind_7_is_prepared_and_refused_at_its_first_row) {
    TestTable& t = make_table({kInt4Type, kInt4Type});
    // One row is needed to reach the refusal. Unlike kinds 6 and 8, this kind passes preparation,
    // so its error shows up only in pull().
    t.rows = {{num(1), num(2)}};
    ApplyNode* a = apply_over(sorted_input(t, {{0, 1, kInt4Type}, {0, 2, kInt4Type}}, 0), false,
                              {{7, col(0, 2), kInt4Type}});
    Selection* s = nullptr;
    ASSERT_EQ(prepare(&a->header, &s), 0);
    ResultCode error = 0;
    EXPECT_TRUE(pull(s, &error).empty());
    EXPECT_EQ(error, kServerNotImplemented);
}

TEST_F(ApplyTest, a_pause_or_lock_wait_at_any_call_keeps_the_partial_sums) {
    const std::vector<std::vector<Cell>> rows = {
        {num(1), num(2)}, {num(1), num(3)}, {num(2), kNull}, {num(3), num(4)}, {num(3), num(4)}, {num(3), num(9)}};
    const std::vector<Described> columns = {{0, 1, kInt4Type}, {0, 2, kInt4Type}};
    // Runs the whole statement on a new table and a new tree, so nothing carries over between
    // runs. The map gives the status to inject at a numbered input call, counted from 0.
    const auto run = [&](std::map<int, ResultCode> inject, ResultCode* error, int* pauses) {
        TestTable& t = make_table({kInt4Type, kInt4Type});
        t.rows = rows;
        t.inject = std::move(inject);
        GroupNode* g = group_over(sorted_input(t, columns, 2), 1);
        // These keep different state across a pause: a sum, a maximum, and a distinct count that
        // must still recognise the second 4 of group 3 as a repeat when the pause falls between
        // the two.
        ApplyNode* a = apply_over(&g->header, true,
                                  {{kAggregatePass, col(0, 1), kInt4Type},
                                   {kAggregateSum, col(0, 2), kInt4Type},
                                   {kAggregateCount, col(0, 2), kCountType, 1},
                                   {kAggregateMax, col(0, 2), kInt4Type}});
        Selection* s = nullptr;
        // EXPECT rather than ASSERT, because the lambda returns the rendered rows.
        EXPECT_EQ(prepare(&a->header, &s), 0);
        return render_all(a->header.description, pull(s, error, pauses));
    };
    ResultCode error = 0;
    const auto expected = run({}, &error, nullptr);
    ASSERT_EQ(error, 0);
    // Pins the undisturbed result before it serves as the reference for the runs below. Group 3
    // sums 4 + 4 + 9 = 17 with two distinct values; group 2 has only a NULL, so its sum and
    // maximum are NULL and its count is 0.
    ASSERT_EQ(expected, (std::vector<Rendered>{{"1", "5", "2", "3"}, {"2", "NULL", "0", "NULL"}, {"3", "17", "2", "9"}}));
    // Six rows take calls 0 to 5. The bound includes call 6, the one that meets the end of the
    // input while the last group is still open.
    for (int call = 0; call <= static_cast<int>(rows.size()); ++call) {
        for (const ResultCode status : {kSliceUsedUp, kWaitAndRetry}) {
            SCOPED_TRACE(testing::Message() << "call " << call << " status " << status);
            int pauses = 0;
            error = 0;
            // The rows must equal the undisturbed ones exactly: a row added twice after resuming
            // would raise a sum, and a lost one would lower it.
            EXPECT_EQ(run({{call, status}}, &error, &pauses), expected);
            EXPECT_EQ(error, 0);
            EXPECT_EQ(pauses, 1) << "passed up once";
        }
        SCOPED_TRACE(testing::Message() << "error at call " << call);
        error = 0;
        // The rows pulled before the error are ignored; only the code that comes out is checked.
        run({{call, kRecordInconsistent}}, &error, nullptr);
        EXPECT_EQ(error, kRecordInconsistent) << "an error of the input ends the statement with its code";
    }
}

}  // namespace
}  // namespace qx::test
