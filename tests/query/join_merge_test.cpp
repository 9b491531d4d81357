// The merge join over inputs ordered on their keys, where one side holds one row per
// key: joined rows, outer rows, the residual, NULL keys, duplicate counts, and the
// statuses -12892 and -12890.
#include "tests/query/join_fixture.h"

namespace qx::test {
namespace {

using Texts = std::vector<std::string>;

// Keys 1, 2, 4 meet keys 2, 2, 3, 5: key 2 joins twice, 1 and 4 exist just on the left, 3 and 5
// just on the right. Unmatched rows thus come before, between and after the joined ones.
class MergeJoin : public JoinTest {
  protected:
    // Left (k, a) with one row per key; right (k, b) with two rows for key 2.
    SideSpec left(uint8_t flags = 0) {
        // The one-row-per-key flag is always set here and the caller's flags are added to it. Rows
        // added to this side must keep their keys distinct and ascending.
        return {0, {kInt4Type, kInt4Type}, {{num(1), num(10)}, {num(2), num(20)}, {num(4), num(40)}},
                1, static_cast<uint8_t>(kDescOneRowPerKey | flags)};
    }
    // Key 2 repeats, so this side must not be given kDescOneRowPerKey.
    SideSpec right(uint8_t flags = 0) {
        return {1,
                {kInt4Type, kInt4Type},
                {{num(2), num(200)}, {num(2), num(201)}, {num(3), num(300)}, {num(5), num(500)}},
                1,
                flags};
    }
};

TEST_F(MergeJoin, outer_joins_pad_the_unmatched_rows_of_their_outer_sides_once) {
    struct Case {
        const char* name;
        uint8_t left_flags, right_flags;
        Texts expected;
    };
    // The digit in each name is the row's key; l and r rows are padded, j rows are joined.
    const std::string l1 = "1|10|-|-", l4 = "4|40|-|-", r3 = "-|-|3|300", r5 = "-|-|5|500";
    const std::string j1 = "2|20|2|200", j2 = "2|20|2|201";
    // The rows are compared unsorted, so the cases also fix the order: the full outer join
    // interleaves padded rows of both sides by key, with right key 3 before left key 4.
    const Case cases[] = {
        {"inner", 0, 0, {j1, j2}},
        {"left outer", kDescOuterSide, 0, {l1, j1, j2, l4}},
        {"right outer", 0, kDescOuterSide, {j1, j2, r3, r5}},
        {"full outer", kDescOuterSide, kDescOuterSide, {l1, j1, j2, r3, l4, r5}},
    };
    for (const Case& c : cases) {
        Selection* s = join(left(c.left_flags), right(c.right_flags));
        ASSERT_NE(s, nullptr);
        // Checks the mode chosen by preparation, so that the case cannot pass through another kind
        // of join.
        EXPECT_EQ(s->join_mode, kJoinSortedDomains) << c.name;
        EXPECT_EQ(rows(s), c.expected) << c.name;
        // The selection's row count includes padded rows: 2 for the inner case, 6 for the full
        // outer one.
        EXPECT_EQ(s->rows, static_cast<int32_t>(c.expected.size())) << c.name;
    }
}

// Here the left side repeats key 2, so the right row (2, 7) must stay current while the left side
// moves on to its second row of that key. Left keys 1 and 3 find no partner and are dropped.
TEST_F(MergeJoin, a_one_row_per_key_right_side_joins_every_left_row_of_its_key) {
    SideSpec l = {0, {kInt4Type}, {{num(1)}, {num(2)}, {num(2)}, {num(3)}, {num(4)}}, 1, 0};
    SideSpec r = {1, {kInt4Type, kInt4Type}, {{num(2), num(7)}, {num(4), num(9)}}, 1, kDescOneRowPerKey};
    EXPECT_EQ(rows(join(l, r)), (Texts{"2|2|7", "2|2|7", "4|4|9"}));
}

TEST_F(MergeJoin, padded_columns_are_null_with_every_value_byte_one) {
    Selection* s = join(left(kDescOuterSide), right());
    const std::vector<Bytes> out = pull(s);
    // Left key 1 is the lowest key and has no match, so its padded row is out[0], ahead of the two
    // joined rows and left key 4.
    ASSERT_EQ(out.size(), 4u);
    // The output columns are left k, left a, right k, right b, so index 3 is the padded right b,
    // an INT4 of four bytes.
    const ResultColumn& b = s->description->columns[3];
    EXPECT_EQ(out[0][b.indicator_offset], 1);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(out[0][b.value_offset + i], 1) << "byte " << i;
}

TEST_F(MergeJoin, a_left_row_whose_key_matches_fail_the_residual_is_an_outer_row) {
    // b > 200 over the right column: of key 2 only (2, 201) joins.
    struct Case {
        const char* name;
        // A function rather than a node, so that the expression is built for the join that uses
        // it.
        ExpressionNode* (*residual)();
        uint8_t left_flags;
        Texts expected;
    };
    const Case cases[] = {
        {"inner, b > 200", [] { return op2(kLess, lit(200), col(1, 2)); }, 0, {"2|20|2|201"}},
        {"left outer, b > 200", [] { return op2(kLess, lit(200), col(1, 2)); }, kDescOuterSide,
         {"1|10|-|-", "2|20|2|201", "4|40|-|-"}},
        // never true: the left row 2 matched its key but joined nothing
        {"left outer, b < 0", [] { return op2(kLess, col(1, 2), lit(0)); }, kDescOuterSide,
         {"1|10|-|-", "2|20|-|-", "4|40|-|-"}},
    };
    for (const Case& c : cases) {
        Selection* s = join(left(c.left_flags), right(), c.residual());
        EXPECT_EQ(rows(s), c.expected) << c.name;
    }
}

TEST_F(MergeJoin, a_right_outer_side_with_a_residual_is_refused) {
    // uint8_t{0} gives both list elements one type, which the braced list needs to be deduced.
    for (uint8_t left_flags : {uint8_t{0}, kDescOuterSide}) {
        Selection* s = nullptr;
        // Calls prep_relation directly because its status is what is checked: the refusal comes at
        // preparation, before a row is fetched, and does not depend on the left side being outer.
        EXPECT_EQ(prep_relation(join_node(side(left(left_flags)), side(right(kDescOuterSide)),
                                          op2(kLess, lit(200), col(1, 2))),
                                &s),
                  kServerNotImplemented);
    }
}

TEST_F(MergeJoin, the_residual_reads_columns_of_both_sides) {
    // a * 10 + 1 = b for the left row 2: only (2, 201).
    ExpressionNode* residual = eq(op(kAdd, kInt4Type, {col(0, 2), lit(181)}), col(1, 2));
    // For the left row (2, 20) the sum is 20 + 181 = 201, which equals b in (2, 201) but not in
    // (2, 200).
    EXPECT_EQ(rows(join(left(), right(), residual)), (Texts{"2|20|2|201"}));
}

TEST_F(MergeJoin, rows_with_a_null_key_never_join_and_outer_sides_emit_them_once) {
    // NULL keys sort last on both sides.
    struct Case {
        uint8_t left_flags, right_flags;
        Texts expected;
    };
    // The NULL-key rows: two on the left, told apart by 11 and 12, and one on the right. They must
    // not pair although both sides have them, so a full outer join gives three padded rows after
    // the joined one.
    const std::string joined = "1|10|1|100", l1 = "-|11|-|-", l2 = "-|12|-|-", r = "-|-|-|101";
    const Case cases[] = {
        {0, 0, {joined}},
        {kDescOuterSide, 0, {joined, l1, l2}},
        {0, kDescOuterSide, {joined, r}},
        {kDescOuterSide, kDescOuterSide, {joined, l1, l2, r}},
    };
    for (const Case& c : cases) {
        // Carries the one-row-per-key flag in spite of two NULL keys: NULLs match nothing, so they
        // may repeat on such a side.
        SideSpec l = {0, {kInt4Type, kInt4Type}, {{num(1), num(10)}, {kNull, num(11)}, {kNull, num(12)}},
                      1, static_cast<uint8_t>(kDescOneRowPerKey | c.left_flags)};
        SideSpec rs = {1, {kInt4Type, kInt4Type}, {{num(1), num(100)}, {kNull, num(101)}}, 1, c.right_flags};
        EXPECT_EQ(rows(join(l, rs)), c.expected)
            << "left " << int(c.left_flags) << " right " << int(c.right_flags);
    }
}

TEST_F(MergeJoin, duplicate_counts_are_multiplied_and_outer_rows_keep_their_sides_count) {
    // Left (k, count) one row per key; right (k, v, count). A NULL count counts 1.
    SideSpec l = {0, {kInt4Type, kCountType}, {{num(1), num(3)}, {num(2), kNull}, {num(3), num(4)}},
                  1, kDescOneRowPerKey | kDescOuterSide, 0, 2};
    SideSpec r = {1, {kInt4Type, kInt4Type, kCountType},
                  {{num(1), num(10), num(5)}, {num(1), num(11), num(2)}, {num(2), num(20), num(7)}},
                  1, 0, 0, 3};
    // The last column is the resulting count: 3 * 5 = 15 and 3 * 2 = 6 for key 1, 1 * 7 = 7 for
    // key 2 with its NULL count, and the unchanged 4 for the padded left row 3.
    EXPECT_EQ(rows(join(l, r)), (Texts{"1|1|10|15", "1|1|11|6", "2|2|20|7", "3|-|-|4"}));
}

TEST_F(MergeJoin, a_count_product_beyond_32_bits_fails_instead_of_wrapping) {
    // 65536 * 65536 is 2 to the power of 32, one more than 32 bits can hold; wrapped, it would
    // become a count of 0.
    SideSpec l = {0, {kInt4Type, kCountType}, {{num(1), num(65536)}}, 1, kDescOneRowPerKey, 0, 2};
    SideSpec r = {1, {kInt4Type, kCountType}, {{num(1), num(65536)}}, 1, 0, 0, 2};
    ResultCode error = 0;
    EXPECT_TRUE(rows(join(l, r), &error).empty());
    EXPECT_EQ(error, kSizeOverflow);
}

TEST_F(MergeJoin, slices_and_lock_waits_at_every_call_of_either_side_give_the_same_rows) {
    // The undisturbed join sets the expected rows and their order.
    const Texts expected = rows(join(left(kDescOuterSide), right(kDescOuterSide)));
    ASSERT_EQ(expected.size(), 6u);
    for (ResultCode status : {kSliceUsedUp, kWaitAndRetry}) {
        Selection* s = join(left(kDescOuterSide), right(kDescOuterSide));
        // Even calls from 0 to 38 return the status and odd ones have none injected, so a retry
        // after a pause can make progress.
        for (int call = 0; call < 40; call += 2) {
            table_of(s->first).inject[call] = status;
            table_of(s->second).inject[call] = status;
        }
        int pauses = 0;
        std::vector<std::string> out;
        for (const Bytes& r : pull(s, nullptr, &pauses)) out.push_back(text_of(s->description, r));
        // A join that lost its place at a pause would skip a row, repeat one, or pad a row that
        // had already joined.
        EXPECT_EQ(out, expected) << "status " << status;
        // Shows that the injected statuses really reached the join; without this the comparison
        // could pass with no pause at all.
        EXPECT_GE(pauses, 8) << "status " << status;
    }
}

TEST_F(MergeJoin, an_error_of_a_side_ends_the_join_with_its_code) {
    Selection* s = join(left(), right());
    // Calls count from 0, so the right side delivers (2, 200) first and fails when asked for its
    // second row. The pair already formed is still delivered before the error.
    table_of(s->second).inject[1] = kServerNoMemory;
    ResultCode error = 0;
    EXPECT_EQ(rows(s, &error), (Texts{"2|20|2|200"}));
    EXPECT_EQ(error, kServerNoMemory);
    uint8_t row[64] = {};
    EXPECT_EQ(fetch_selection(s, row), kServerNoMemory) << "a failed side stays failed";
}

TEST_F(MergeJoin, rewinding_delivers_the_rows_again) {
    Selection* s = join(left(kDescOuterSide), right(kDescOuterSide));
    const Texts first = rows(s);
    // Makes sure the comparison below is not between two empty results.
    ASSERT_EQ(first.size(), 6u);
    EXPECT_EQ(rewind_selection(s), 0);
    EXPECT_EQ(rows(s), first);
}

// Keys of different character types must still match by value, with the VARCHAR on either side and
// also with a longer declared length. The values fill all four characters, so blank padding plays
// no part; "aaaa" and "cccc" each exist on one side and drop out.
TEST_F(MergeJoin, char_keys_meet_varchar_keys_compared_mixed) {
    struct Case {
        TypeWord left_type, right_type;
    };
    for (const Case& c : {Case{char_type(4), varchar_type(4)}, Case{varchar_type(4), char_type(4)},
                          Case{varchar_type(8), char_type(4)}}) {
        SideSpec l = {0, {c.left_type}, {{txt("aaaa")}, {txt("bbbb")}}, 1, kDescOneRowPerKey};
        SideSpec r = {1, {c.right_type}, {{txt("bbbb")}, {txt("cccc")}}, 1, kDescOneRowPerKey};
        EXPECT_EQ(rows(join(l, r)), (Texts{"bbbb|bbbb"}))
            << "left " << c.left_type << " right " << c.right_type;
    }
}

}  // namespace
}  // namespace qx::test
