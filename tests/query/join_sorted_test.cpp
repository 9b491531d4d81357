// Merge joins over sorts on the join keys where both sides may hold many rows per key:
// groups of the right side read again through the sort positions, the sorts released
// at the end, and time slices at every step.
#include <algorithm>

#include "query/sort/sort_state.h"
#include "tests/query/join_fixture.h"
#include "tests/query/sort_fixture.h"

namespace qx::test {
namespace {

using Texts = std::vector<std::string>;

class SortedJoin : public JoinTestOf<SortTest> {
  protected:
    Selection* sorted_join(const SideSpec& l, const SideSpec& r, ExpressionNode* residual = nullptr,
                           uint8_t result_flags = 0) {
        return prepared(join_node(sorted(l), sorted(r), residual, nullptr, result_flags));
    }
    static SideSpec pairs(int16_t relation, std::vector<std::pair<int32_t, int32_t>> values,
                          uint8_t flags = 0) {
        SideSpec s{relation, {kInt4Type, kInt4Type}, {}, 1, flags};
        for (auto [k, v] : values) s.rows.push_back({num(k), num(v)});
        return s;
    }
    std::vector<std::string> texts(Selection* s, uint32_t slice = 0) {
        Texts out;
        for (const Bytes& r : drain(s, slice)) out.push_back(text_of(s->description, r));
        return out;
    }
};

// The right sort is read again whatever the one-row-per-key flags say; the left one
// only when neither side has one row per key.
TEST_F(SortedJoin, the_right_sort_and_a_left_sort_with_many_rows_per_key_are_asked_to_be_rewindable) {
    struct Case {
        const char* name;
        uint8_t left_flags, right_flags;
        bool left_rewindable, right_rewindable;
    };
    for (const Case& c : {Case{"many on both sides", 0, 0, true, true},
                          Case{"left one per key", kDescOneRowPerKey, 0, false, true},
                          Case{"right one per key", 0, kDescOneRowPerKey, false, true},
                          Case{"right index side", 0, kDescIndexSide, true, false}}) {
        RelationNode* l = sorted(pairs(0, {{1, 10}, {1, 11}}, c.left_flags));
        RelationNode* r = sorted(pairs(1, {{1, 20}}, c.right_flags));
        ASSERT_NE(prepared(join_node(l, r)), nullptr) << c.name;
        EXPECT_EQ(as<SortNode>(l)->rewindable != 0, c.left_rewindable) << c.name;
        EXPECT_EQ(as<SortNode>(r)->rewindable != 0, c.right_rewindable) << c.name;
    }
}

TEST_F(SortedJoin, equal_keys_on_both_sides_join_every_pair_reading_the_right_group_again) {
    struct Case {
        const char* name;
        SideSpec left, right;
        Texts expected;
    };
    const Case cases[] = {
        {"keys 1, 2, 2 against 2, 2, 3", pairs(0, {{2, 21}, {1, 10}, {2, 20}}),
         pairs(1, {{3, 30}, {2, 201}, {2, 200}}),
         {"2|21|2|201", "2|21|2|200", "2|20|2|201", "2|20|2|200"}},
        {"the right group ends the input", pairs(0, {{2, 1}, {2, 2}}), pairs(1, {{2, 3}, {2, 4}}),
         {"2|1|2|3", "2|1|2|4", "2|2|2|3", "2|2|2|4"}},
        {"a group of one right row", pairs(0, {{2, 1}, {2, 2}, {3, 3}}), pairs(1, {{2, 5}, {4, 6}}),
         {"2|1|2|5", "2|2|2|5"}},
        {"two groups in a row", pairs(0, {{1, 1}, {1, 2}, {2, 3}, {2, 4}}),
         pairs(1, {{1, 5}, {1, 6}, {2, 7}, {2, 8}}),
         {"1|1|1|5", "1|1|1|6", "1|2|1|5", "1|2|1|6", "2|3|2|7", "2|3|2|8", "2|4|2|7", "2|4|2|8"}},
        {"a left key between groups", pairs(0, {{1, 1}, {1, 2}, {2, 3}, {3, 4}, {3, 5}}),
         pairs(1, {{1, 6}, {1, 7}, {3, 8}}),
         {"1|1|1|6", "1|1|1|7", "1|2|1|6", "1|2|1|7", "3|4|3|8", "3|5|3|8"}},
    };
    for (const Case& c : cases) {
        Texts out = texts(sorted_join(c.left, c.right));
        // The sorts keep equal keys in input order; the pairs within a key follow it.
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

// Rows taken as unique may repeat (a select flag takes every relation as unique): the
// right group is read again for every left row of its key, whichever side is flagged.
TEST_F(SortedJoin, sides_flagged_one_row_per_key_whose_keys_repeat_still_join_every_pair) {
    const std::string j1 = "1|10|1|100", j2 = "1|11|1|100", j3 = "2|20|2|200", j4 = "2|20|2|201";
    const std::string r0 = "-|-|0|0", l3 = "3|30|-|-";
    struct Case {
        const char* name;
        uint8_t left_flags, right_flags;
        Texts expected;
    };
    const Case cases[] = {
        {"left flagged", kDescOneRowPerKey, 0, {j1, j2, j3, j4}},
        {"right flagged", 0, kDescOneRowPerKey, {j1, j2, j3, j4}},
        {"both flagged", kDescOneRowPerKey, kDescOneRowPerKey, {j1, j2, j3, j4}},
        {"left flagged, left outer", kDescOneRowPerKey | kDescOuterSide, 0, {j1, j2, j3, j4, l3}},
        {"both flagged, full outer", kDescOneRowPerKey | kDescOuterSide, kDescOneRowPerKey | kDescOuterSide,
         {r0, j1, j2, j3, j4, l3}},
    };
    for (const Case& c : cases) {
        const Texts out = texts(sorted_join(pairs(0, {{1, 10}, {1, 11}, {2, 20}, {3, 30}}, c.left_flags),
                                            pairs(1, {{1, 100}, {0, 0}, {2, 200}, {2, 201}}, c.right_flags)));
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

TEST_F(SortedJoin, outer_rows_around_groups_are_emitted_once) {
    Selection* s = sorted_join(pairs(0, {{1, 10}, {2, 20}, {2, 21}, {4, 40}}, kDescOuterSide),
                               pairs(1, {{2, 200}, {2, 201}, {3, 300}}, kDescOuterSide));
    EXPECT_EQ(texts(s), (Texts{"1|10|-|-", "2|20|2|200", "2|20|2|201", "2|21|2|200", "2|21|2|201",
                               "-|-|3|300", "4|40|-|-"}));
}

// A left outer row whose key meets a right group is padded once when the residual
// declines every pair of the group (not once per right row or per reading of the
// group), and joins only the pairs the residual takes; at any time slice.
TEST_F(SortedJoin, a_left_outer_row_whose_group_fails_the_residual_is_padded_once) {
    struct Case {
        const char* name;
        std::vector<std::pair<int32_t, int32_t>> left, right;
        ExpressionNode* (*residual)();
        Texts expected;
    };
    const std::vector<std::pair<int32_t, int32_t>> left = {{1, 10}, {2, 20}, {2, 21}, {4, 40}};
    const std::vector<std::pair<int32_t, int32_t>> right = {{2, 200}, {2, 201}, {3, 300}};
    const Case cases[] = {
        {"never true", left, right, [] { return op2(kLess, col(1, 2), lit(0)); },
         {"1|10|-|-", "2|20|-|-", "2|21|-|-", "4|40|-|-"}},
        {"true for the second right row", left, right, [] { return op2(kLess, lit(200), col(1, 2)); },
         {"1|10|-|-", "2|20|2|201", "2|21|2|201", "4|40|-|-"}},
        {"true for the first right row", left, right, [] { return op2(kLess, col(1, 2), lit(201)); },
         {"1|10|-|-", "2|20|2|200", "2|21|2|200", "4|40|-|-"}},
        {"true for the second left row", left, right, [] { return op2(kLess, lit(20), col(0, 2)); },
         {"1|10|-|-", "2|20|-|-", "2|21|2|200", "2|21|2|201", "4|40|-|-"}},
        {"never true, the group ends both inputs", {{2, 20}, {2, 21}, {2, 22}}, {{1, 100}, {2, 200}, {2, 201}},
         [] { return op2(kLess, col(1, 2), lit(0)); }, {"2|20|-|-", "2|21|-|-", "2|22|-|-"}},
    };
    for (const Case& c : cases) {
        Texts wanted = c.expected;
        std::sort(wanted.begin(), wanted.end());
        for (uint32_t slice : {0u, 1u, 3u}) {
            Selection* s =
                sorted_join(pairs(0, c.left, kDescOuterSide), pairs(1, c.right), c.residual(), kDescRewindable);
            for (int pass = 1; pass <= 2; ++pass) {
                Texts out = texts(s, slice);
                std::sort(out.begin(), out.end());
                EXPECT_EQ(out, wanted) << c.name << ", slice " << slice << ", pass " << pass;
                ASSERT_EQ(rewind_selection(s), 0);
            }
        }
    }
}

TEST_F(SortedJoin, a_right_group_across_run_pages_is_read_again_whole) {
    // 600 right rows of key 5 span several run pages; three left rows of key 5.
    std::vector<std::pair<int32_t, int32_t>> right;
    for (int32_t i = 0; i < 600; ++i) right.push_back({5, i});
    right.push_back({6, 0});
    // Rewindable, so that the sorts keep their pages to be looked at.
    Selection* s = sorted_join(pairs(0, {{5, 1}, {4, 0}, {5, 2}, {5, 3}}), pairs(1, right), nullptr,
                               kDescRewindable);
    const Texts out = texts(s);
    ASSERT_GT(sort_state(s->second)->last, 0u) << "the right rows fill more than one page";
    ASSERT_EQ(out.size(), 1800u);
    for (size_t i = 0; i < out.size(); ++i) {
        const std::string expected = "5|" + std::to_string(i / 600 + 1) + "|5|" + std::to_string(i % 600);
        ASSERT_EQ(out[i], expected) << "row " << i;
    }
}

TEST_F(SortedJoin, the_sorts_give_their_pages_back_at_the_end_unless_the_join_is_rewindable) {
    const auto l = pairs(0, {{1, 1}, {1, 2}}), r = pairs(1, {{1, 3}, {1, 4}});
    Selection* once = sorted_join(l, r);
    EXPECT_EQ(texts(once).size(), 4u);
    for (Selection* side : {once->first, once->second}) {
        EXPECT_EQ(sort_state(side)->pages, nullptr);
        EXPECT_EQ(sort_state(side)->step, kSortEnded);
    }
    Selection* again = sorted_join(l, r, nullptr, kDescRewindable);
    const Texts first = texts(again);
    EXPECT_EQ(first.size(), 4u);
    EXPECT_NE(sort_state(again->second)->pages, nullptr);
    EXPECT_EQ(rewind_selection(again), 0);
    EXPECT_EQ(texts(again), first);
}

TEST_F(SortedJoin, time_slices_of_any_length_give_the_rows_of_an_uninterrupted_run) {
    std::vector<std::pair<int32_t, int32_t>> left, right;
    for (int32_t i = 0; i < 40; ++i) left.push_back({(i * 7) % 9, i});
    for (int32_t i = 0; i < 60; ++i) right.push_back({(i * 5) % 11, i});
    const auto l = pairs(0, left, kDescOuterSide), r = pairs(1, right, kDescOuterSide);
    const Texts expected = texts(sorted_join(l, r));
    ASSERT_GT(expected.size(), 100u);
    for (uint32_t slice : {1u, 2u, 3u, 7u}) {
        Selection* s = sorted_join(l, r);
        EXPECT_EQ(texts(s, slice), expected) << "slice " << slice;
    }
}

TEST_F(SortedJoin, a_cartesian_product_reads_a_sorted_right_side_again_for_every_left_row) {
    SideSpec l = pairs(0, {{2, 0}, {1, 0}, {3, 0}}, kDescOuterSide);
    SideSpec r = pairs(1, {{20, 1}, {10, 1}});
    const auto cartesian = [&] {
        // Sorts on the first column; the join has no keys.
        RelationNode* left = sorted(l);
        RelationNode* right = sorted(r);
        left->description->join_keys = right->description->join_keys = 0;
        // v > k * 10: the left row 3 meets no right row.
        return prepared(join_node(left, right,
                                  op2(kLess, op(make_operator(kClassMath, kMathMul, 2), kInt4Type,
                                                {col(0, 1), lit(10)}),
                                      col(1, 1))));
    };
    const Texts expected = {"1|0|20|1", "2|0|-|-", "3|0|-|-"};
    Selection* s = cartesian();
    EXPECT_EQ(s->join_mode, kJoinCartesian);
    EXPECT_EQ(texts(s), expected);
    for (uint32_t slice : {1u, 2u, 3u, 7u}) EXPECT_EQ(texts(cartesian(), slice), expected) << "slice " << slice;
}

// With a right outer side the left sort is read again for every right row once the
// left side has ended: it keeps its rows, also where its one row per key would not ask
// for that.
TEST_F(SortedJoin, a_cartesian_product_with_a_right_outer_side_reads_its_sorted_left_side_again) {
    SideSpec l = pairs(0, {{2, 0}, {1, 0}, {3, 0}}, kDescOneRowPerKey);
    SideSpec r = pairs(1, {{20, 1}, {10, 1}, {5, 1}}, kDescOuterSide);
    RelationNode* left_sort = nullptr;
    const auto cartesian = [&] {
        left_sort = sorted(l);
        RelationNode* right = sorted(r);
        left_sort->description->join_keys = right->description->join_keys = 0;
        // v > k * 10: the right rows 10 and 5 meet no left row.
        return prepared(join_node(left_sort, right,
                                  op2(kLess, op(make_operator(kClassMath, kMathMul, 2), kInt4Type,
                                                {col(0, 1), lit(10)}),
                                      col(1, 1))));
    };
    const Texts expected = {"-|-|10|1", "-|-|5|1", "1|0|20|1"};
    const auto sorted_texts = [&](Selection* s, uint32_t slice) {
        Texts out = texts(s, slice);
        std::sort(out.begin(), out.end());
        return out;
    };
    Selection* s = cartesian();
    EXPECT_EQ(s->join_mode, kJoinCartesian);
    EXPECT_NE(as<SortNode>(left_sort)->rewindable, 0);
    EXPECT_EQ(sorted_texts(s, 0), expected);
    for (uint32_t slice : {1u, 2u, 3u, 7u}) EXPECT_EQ(sorted_texts(cartesian(), slice), expected) << "slice " << slice;
}

}  // namespace
}  // namespace qx::test
