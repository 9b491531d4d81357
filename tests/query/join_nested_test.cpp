// Joins without keys: the cartesian product, which reads its right input again for
// every left row, and the single-tuple join.
#include <algorithm>

#include "tests/query/join_fixture.h"

namespace qx::test {
namespace {

using Texts = std::vector<std::string>;

// Builds a side with one integer column and no key. access takes kDescOuterSide and result takes
// kDescAtMostOneRow; a caller that sets the latter must pass no more than one value.
SideSpec ints(int16_t relation, std::vector<int32_t> values, uint8_t access = 0, uint8_t result = 0) {
    SideSpec s{relation, {kInt4Type}, {}, 0, access, result};
    for (int32_t v : values) s.rows.push_back({num(v)});
    return s;
}

// v > k * 10 over left k and right v.
ExpressionNode* above_ten_times() {
    // The comparison is strict: k = 2 gives 20, which accepts v = 30 but not v = 20.
    return op2(kLess, op(make_operator(kClassMath, kMathMul, 2), kInt4Type, {col(0, 1), lit(10)}), col(1, 1));
}

class NestedJoin : public JoinTest {};

// Rows are compared unsorted: for each left row the right rows follow in input order, and a left
// row that joined nothing is padded in its own turn.
TEST_F(NestedJoin, a_cartesian_product_pairs_every_left_row_with_every_right_row) {
    struct Case {
        const char* name;
        SideSpec left, right;
        bool residual;
        Texts expected;
    };
    // In the residual cases k = 3 needs v > 30 and finds none, so an outer left side gives "3|-".
    // With both sides outer, 10 and 5 exceed no k * 10 and come last in input order, not in value
    // order. k = 0 accepts both of its right rows, which leaves nothing to pad.
    const Case cases[] = {
        {"plain", ints(0, {1, 2}), ints(1, {10, 20, 30}), false,
         {"1|10", "1|20", "1|30", "2|10", "2|20", "2|30"}},
        {"residual", ints(0, {1, 2, 3}), ints(1, {10, 20, 30}), true, {"1|20", "1|30", "2|30"}},
        {"outer left, residual", ints(0, {1, 2, 3}, kDescOuterSide), ints(1, {10, 20, 30}), true,
         {"1|20", "1|30", "2|30", "3|-"}},
        {"outer left over an empty right", ints(0, {1, 2}, kDescOuterSide), ints(1, {}), false,
         {"1|-", "2|-"}},
        {"empty left", ints(0, {}, kDescOuterSide), ints(1, {10}), false, {}},
        // the right rows no left row joined come last, padded
        {"outer right, residual", ints(0, {1, 2, 3}), ints(1, {10, 20, 30}, kDescOuterSide), true,
         {"1|20", "1|30", "2|30", "-|10"}},
        {"outer both, residual", ints(0, {1, 2, 3}, kDescOuterSide), ints(1, {10, 20, 30, 5}, kDescOuterSide), true,
         {"1|20", "1|30", "2|30", "3|-", "-|10", "-|5"}},
        {"outer right, every right row joined", ints(0, {0}), ints(1, {10, 20}, kDescOuterSide), true,
         {"0|10", "0|20"}},
        {"outer right over an empty left", ints(0, {}, kDescOuterSide), ints(1, {10, 20}, kDescOuterSide), false,
         {"-|10", "-|20"}},
        {"outer both over an empty right", ints(0, {1, 2}, kDescOuterSide), ints(1, {}, kDescOuterSide), false,
         {"1|-", "2|-"}},
    };
    for (const Case& c : cases) {
        Selection* s = join(c.left, c.right, c.residual ? above_ten_times() : nullptr);
        ASSERT_NE(s, nullptr);
        // The mode must be the cartesian one even when a side is empty or outer, so the expected
        // rows really test that path.
        EXPECT_EQ(s->join_mode, kJoinCartesian) << c.name;
        EXPECT_EQ(rows(s), c.expected) << c.name;
    }
}

// Both results print as "-|-" but arise differently: first two NULL rows pair, as there is no
// condition to fail, then the left row is padded over an empty right side. A row made up of NULLs
// must not be taken for the end of data.
TEST_F(NestedJoin, rows_whose_columns_are_all_null_are_delivered) {
    SideSpec null_left{0, {kInt4Type}, {{kNull}}, 0, kDescOuterSide};
    SideSpec null_right{1, {kInt4Type}, {{kNull}}, 0};
    EXPECT_EQ(rows(join(null_left, null_right)), (Texts{"-|-"})) << "joined";
    EXPECT_EQ(rows(join(null_left, ints(1, {}))), (Texts{"-|-"})) << "outer";
}

// kDescAtMostOneRow on either side is enough to select the single-tuple mode. The output follows
// the order of the other side, and an empty single side leaves an inner join with no rows.
TEST_F(NestedJoin, a_single_tuple_side_pairs_its_row_with_every_row_of_the_other) {
    struct Case {
        const char* name;
        SideSpec left, right;
        Texts expected;
    };
    const Case cases[] = {
        {"right single", ints(0, {1, 2, 3}), ints(1, {7}, 0, kDescAtMostOneRow), {"1|7", "2|7", "3|7"}},
        {"left single", ints(0, {5}, 0, kDescAtMostOneRow), ints(1, {1, 2}), {"5|1", "5|2"}},
        {"both single", ints(0, {5}, 0, kDescAtMostOneRow), ints(1, {6}, 0, kDescAtMostOneRow), {"5|6"}},
        {"empty single side", ints(0, {1, 2}), ints(1, {}, 0, kDescAtMostOneRow), {}},
    };
    for (const Case& c : cases) {
        Selection* s = join(c.left, c.right);
        EXPECT_EQ(s->join_mode, kJoinSingleTuple) << c.name;
        EXPECT_EQ(rows(s), c.expected) << c.name;
    }
}

TEST_F(NestedJoin, a_single_tuple_join_tests_its_residual_or_else_its_join_condition) {
    // No residual: the equality condition decides.
    Selection* by_condition = prepared(join_node(side(ints(0, {2}, 0, kDescAtMostOneRow)),
                                                 side(ints(1, {1, 2, 3})), nullptr,
                                                 eq(col(0, 1), col(1, 1))));
    EXPECT_EQ(rows(by_condition), (Texts{"2|2"}));
    // The single left value 2 sets the limit at 20, so 10 and 20 fail and 30 joins.
    Selection* by_residual = join(ints(0, {2}, 0, kDescAtMostOneRow), ints(1, {10, 20, 30}),
                                  above_ten_times());
    EXPECT_EQ(rows(by_residual), (Texts{"2|30"}));
}

// An outer side keeps every row: one that pairs with nothing comes with NULLs, whether
// it is read row by row or is the single row (delivered once the other side ended). The
// residual v > k * 10 reads the left k and the right v.
TEST_F(NestedJoin, a_single_tuple_join_keeps_the_unpaired_rows_of_its_outer_side) {
    struct Case {
        const char* name;
        SideSpec left, right;
        Texts expected;
    };
    const uint8_t one = kDescAtMostOneRow;
    // A single v = 25 accepts k = 1 and k = 2 (limits 10 and 20) but not k = 3 (limit 30), so 3 is
    // padded if its side is outer and dropped if not. A single k = 5 needs v > 50 and finds none.
    const Case cases[] = {
        {"outer left, right single", ints(0, {1, 2, 3}, kDescOuterSide), ints(1, {25}, 0, one), {"1|25", "2|25", "3|-"}},
        {"outer left, empty right single", ints(0, {1, 2}, kDescOuterSide), ints(1, {}, 0, one), {"1|-", "2|-"}},
        {"outer right, left single", ints(0, {2}, 0, one), ints(1, {10, 30}, kDescOuterSide), {"-|10", "2|30"}},
        {"outer right, empty left single", ints(0, {}, 0, one), ints(1, {10, 30}, kDescOuterSide), {"-|10", "-|30"}},
        {"outer single left, no pair", ints(0, {5}, kDescOuterSide, one), ints(1, {10, 30}), {"5|-"}},
        {"outer single left, paired", ints(0, {2}, kDescOuterSide, one), ints(1, {10, 30}), {"2|30"}},
        {"outer single right, no pair", ints(0, {1, 2}), ints(1, {5}, kDescOuterSide, one), {"-|5"}},
        {"inner, right single", ints(0, {1, 2, 3}), ints(1, {25}, 0, one), {"1|25", "2|25"}},
    };
    for (const Case& c : cases) {
        Selection* s = join(c.left, c.right, above_ten_times());
        ASSERT_NE(s, nullptr) << c.name;
        EXPECT_EQ(s->join_mode, kJoinSingleTuple) << c.name;
        Texts got = rows(s);
        // Sorting makes the check independent of where a padded row is delivered. "-" sorts before
        // the digits in ASCII, so the expected lists put "-|10" ahead of "2|30".
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST_F(NestedJoin, rewinding_a_cartesian_product_starts_it_again) {
    Selection* s = join(ints(0, {1, 2}, kDescOuterSide), ints(1, {10, 20}), above_ten_times());
    const Texts first = rows(s);
    // k = 1 joins 20 but not 10; k = 2 would need more than 20 and is padded.
    EXPECT_EQ(first, (Texts{"1|20", "2|-"}));
    EXPECT_EQ(rewind_selection(s), 0);
    EXPECT_EQ(rows(s), first);
    // also after the right outer pass, and in the middle of it
    s = join(ints(0, {1, 2}), ints(1, {10, 20, 5}, kDescOuterSide), above_ten_times());
    const Texts outer = rows(s);
    // The left side is inner here, so k = 2 vanishes, while the right values 10 and 5 joined
    // nothing and follow in the right outer pass.
    EXPECT_EQ(outer, (Texts{"1|20", "-|10", "-|5"}));
    EXPECT_EQ(rewind_selection(s), 0);
    EXPECT_EQ(rows(s), outer);
    EXPECT_EQ(rewind_selection(s), 0);
    uint8_t row[64] = {};
    // Two fetches take "1|20" and "-|10", so the next rewind falls inside the right outer pass
    // with "-|5" still to come. The full result afterwards shows that the pass and its record of
    // joined rows start afresh.
    ASSERT_EQ(fetch_selection(s, row), 0);
    ASSERT_EQ(fetch_selection(s, row), 0);
    EXPECT_EQ(rewind_selection(s), 0);
    EXPECT_EQ(rows(s), outer);
}

// Rewound (as the inner input of a nested loop), a single-tuple join keeps its single
// row and reads its other side again from the start: every pair again, not only the
// current one (which lost the other rows of that side); with both sides of at most one
// row, the pair once more.
TEST_F(NestedJoin, rewinding_a_single_tuple_join_reads_its_other_side_again) {
    Selection* s = join(ints(0, {5}, 0, kDescAtMostOneRow), ints(1, {1, 2, 3}));
    uint8_t row[64] = {};
    // Delivers 5|1 and 5|2, which leaves the right side between its second and third row at the
    // rewind.
    ASSERT_EQ(fetch_selection(s, row), 0);
    ASSERT_EQ(fetch_selection(s, row), 0);
    EXPECT_EQ(rewind_selection(s), 0);
    EXPECT_EQ(rows(s), (Texts{"5|1", "5|2", "5|3"})) << "rewound in the middle";
    EXPECT_EQ(rewind_selection(s), 0);
    EXPECT_EQ(rows(s), (Texts{"5|1", "5|2", "5|3"})) << "rewound after the end";
    // The count covers the partial pass and both full passes: a rewind must reuse the stored
    // single row instead of fetching it again.
    EXPECT_EQ(table_of(s->first).calls, 1) << "the single left row is read once";
    // With a single row on both sides there is no longer side to read again, so the rewind itself
    // must make the one pair available once more.
    Selection* pair = join(ints(0, {5}, 0, kDescAtMostOneRow), ints(1, {7}, 0, kDescAtMostOneRow));
    EXPECT_EQ(rows(pair), (Texts{"5|7"}));
    EXPECT_EQ(rewind_selection(pair), 0);
    EXPECT_EQ(rows(pair), (Texts{"5|7"}));
}

// The cases cover pauses within a right pass, between passes, in the right outer pass and while
// the single row is being fetched. None of them may change the rows or their order.
TEST_F(NestedJoin, slices_and_lock_waits_at_every_call_give_the_same_rows) {
    struct Case {
        const char* name;
        SideSpec left, right;
    };
    const Case cases[] = {
        {"cartesian", ints(0, {1, 2, 3}, kDescOuterSide), ints(1, {10, 20, 30})},
        {"cartesian, both outer", ints(0, {1, 2, 3}, kDescOuterSide), ints(1, {10, 20, 30, 5}, kDescOuterSide)},
        {"single tuple", ints(0, {1, 2, 3}), ints(1, {25}, 0, kDescAtMostOneRow)},
    };
    for (const Case& c : cases) {
        // Taken from a separate join without injected statuses, so it shares no state with the one
        // that is paused.
        const Texts expected = rows(join(c.left, c.right, above_ten_times()));
        ASSERT_FALSE(expected.empty()) << c.name;
        for (ResultCode status : {kSliceUsedUp, kWaitAndRetry}) {
            Selection* s = join(c.left, c.right, above_ten_times());
            // The status comes at even call numbers, so the call that follows a pause can go
            // through.
            for (int call = 0; call < 60; call += 2) {
                table_of(s->first).inject[call] = status;
                table_of(s->second).inject[call] = status;
            }
            int pauses = 0;
            Texts out;
            for (const Bytes& r : pull(s, nullptr, &pauses)) out.push_back(text_of(s->description, r));
            EXPECT_EQ(out, expected) << c.name << " status " << status;
            // Guards against a run in which the injected statuses were not met and the comparison
            // proved nothing.
            EXPECT_GT(pauses, 3) << c.name;
        }
    }
}

TEST_F(NestedJoin, a_join_mode_outside_the_three_is_refused) {
    Selection* s = join(ints(0, {1}), ints(1, {2}));
    // Overwritten after a successful preparation, so the refusal has to come from the fetch, which
    // must check the mode before it uses it.
    s->join_mode = 3;
    uint8_t row[64] = {};
    EXPECT_EQ(fetch_selection(s, row), kServerNotImplemented);
}

TEST_F(NestedJoin, a_closed_join_answers_its_end_without_reading_its_inputs) {
    Selection* s = join(ints(0, {1, 2}), ints(1, {10}));
    uint8_t row[64] = {};
    // Takes just one of the two pairs, so the end reported after closing comes from the close and
    // not from inputs that ran out.
    ASSERT_EQ(fetch_selection(s, row), 0);
    EXPECT_EQ(close_selection(s), 0);
    // Counted after the close, so that reads made by closing itself, if there are some, do not
    // matter to the comparison.
    const int reads = table_of(s->first).calls + table_of(s->second).calls;
    EXPECT_EQ(fetch_selection(s, row), kEndOfData);
    EXPECT_EQ(table_of(s->first).calls + table_of(s->second).calls, reads);
}

}  // namespace
}  // namespace qx::test
