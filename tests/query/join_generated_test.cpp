// Generated merge joins against a nested-loop reference: keys from a small domain with
// NULLs, every combination of outer sides, with and without a residual.
#include <algorithm>
#include <cstdio>
#include <random>

#include "tests/query/join_fixture.h"
#include "tests/query/sort_fixture.h"

namespace qx::test {
namespace {

using Texts = std::vector<std::string>;
using Rows = std::vector<std::vector<Cell>>;

// NULL becomes "-", which is also how a padded column prints, so reference rows and joined rows
// compare as plain strings.
std::string cell_text(const Cell& c) {
    return c.null ? "-" : std::to_string(c.number);
}

// Rows ordered on their first column, NULLs last.
void order(Rows* rows) {
    // Stable, so rows with equal keys keep the order they were generated in.
    std::stable_sort(rows->begin(), rows->end(), [](const auto& a, const auto& b) {
        // With one NULL among the two keys, a goes first exactly when b holds the NULL.
        if (a[0].null != b[0].null) return b[0].null;
        // Two NULL keys compare as equivalent, which keeps this the strict weak ordering
        // std::stable_sort requires.
        return !a[0].null && a[0].number < b[0].number;
    });
}

// About one value in six becomes NULL. The caller has drawn the value before this draw, so a NULL
// uses up as many random numbers as a number does.
Cell maybe_null(std::mt19937& random, int32_t value) {
    return random() % 6 == 0 ? kNull : num(value);
}

// The rows a join must give: pairs of equal non-NULL keys whose residual (a < b) holds
// when there is one; rows that joined no row on their outer side, padded (SQL's ON).
Texts reference(const Rows& left, const Rows& right, bool left_outer, bool right_outer,
                bool residual) {
    Texts out;
    // Kept across the whole left loop, because a right row is padded just when no left row joined
    // it.
    std::vector<bool> right_met(right.size(), false);
    for (const auto& l : left) {
        bool met = false;
        for (size_t i = 0; i < right.size(); ++i) {
            const auto& r = right[i];
            // A NULL key equals nothing, not even another NULL.
            if (l[0].null || r[0].null || l[0].number != r[0].number) continue;
            // A NULL in a or b makes the residual fail. For equal keys, a = 5 joins b = 6 but not
            // b = 5.
            const bool holds = !residual || (!l[1].null && !r[1].null && l[1].number < r[1].number);
            // Skipped before met is set, so a key match that fails the residual still leaves both
            // rows open to padding.
            if (!holds) continue;
            met = true;
            right_met[i] = true;
            out.push_back(cell_text(l[0]) + "|" + cell_text(l[1]) + "|" + cell_text(r[0]) + "|" + cell_text(r[1]));
        }
        if (!met && left_outer) out.push_back(cell_text(l[0]) + "|" + cell_text(l[1]) + "|-|-");
    }
    for (size_t i = 0; i < right.size(); ++i)
        if (!right_met[i] && right_outer)
            out.push_back("-|-|" + cell_text(right[i][0]) + "|" + cell_text(right[i][1]));
    // Sorted as text, since the reference does not fix an output order. Repeated rows stay, so a
    // lost or doubled pair still shows.
    std::sort(out.begin(), out.end());
    return out;
}

class GeneratedJoin : public JoinTest {};

TEST_F(GeneratedJoin, merge_joins_with_a_one_row_per_key_side_equal_the_reference) {
    // The seed differs from run to run; it is printed and traced so that a failing run can be
    // repeated with it.
    const uint32_t seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::printf("seed %u\n", seed);
    for (int round = 0; round < 150; ++round) {
        // The side with one row per key has distinct keys; NULL keys may repeat.
        const bool unique_left = random() % 2 == 0;
        Rows left, right;
        std::vector<int32_t> domain = {0, 1, 2, 3, 4, 5};
        std::shuffle(domain.begin(), domain.end(), random);
        // At most 6 distinct rows over a domain of 6 keys, so i % domain.size() does not wrap and
        // no key is taken twice. The other side gets 0 to 8 rows, so either input can be empty.
        const size_t unique_rows = random() % 7, many_rows = random() % 9;
        const size_t left_rows = unique_left ? unique_rows : many_rows;
        const size_t right_rows = unique_left ? many_rows : unique_rows;
        for (size_t i = 0; i < left_rows; ++i) {
            const int32_t key = unique_left ? domain[i % domain.size()] : static_cast<int32_t>(random() % 6);
            left.push_back({maybe_null(random, key), maybe_null(random, static_cast<int32_t>(random() % 10))});
        }
        for (size_t i = 0; i < right_rows; ++i) {
            const int32_t key = unique_left ? static_cast<int32_t>(random() % 6) : domain[i % domain.size()];
            right.push_back({maybe_null(random, key), maybe_null(random, static_cast<int32_t>(random() % 10))});
        }
        // The merge needs its inputs in key order, and the keys drawn above are in shuffled or
        // random order.
        order(&left);
        order(&right);
        const bool left_outer = random() % 2 == 0, right_outer = random() % 2 == 0;
        // a right outer side takes no residual (join_prep.h)
        const bool residual = !right_outer && random() % 2 == 0;
        // The cast undoes the promotion of | to int, which would be a narrowing conversion in the
        // braces of a uint8_t field.
        const auto flags = [](bool one_per_key, bool outer) {
            return static_cast<uint8_t>((one_per_key ? kDescOneRowPerKey : 0) | (outer ? kDescOuterSide : 0));
        };
        SideSpec l = {0, {kInt4Type, kInt4Type}, left, 1, flags(unique_left, left_outer)};
        SideSpec r = {1, {kInt4Type, kInt4Type}, right, 1, flags(!unique_left, right_outer)};
        // col counts columns from 1, so this is a < b on the second columns, the same test that
        // reference makes.
        Selection* s = join(l, r, residual ? op2(kLess, col(0, 2), col(1, 2)) : nullptr);
        Texts out = rows(s);
        std::sort(out.begin(), out.end());
        ASSERT_EQ(out, reference(left, right, left_outer, right_outer, residual))
            << "round " << round << (unique_left ? " unique left" : " unique right")
            << (left_outer ? " left outer" : "") << (right_outer ? " right outer" : "")
            << (residual ? " residual" : "");
        EXPECT_EQ(close_selection(s), 0);
    }
}

// The join helpers on top of the sort fixture, so that a join can take sorted inputs and its rows
// can be drained in slices.
class GeneratedSortedJoin : public JoinTestOf<SortTest> {};

// Neither side is flagged as having one row per key, so the rows of a key must pair in full: two
// left and three right rows of key 3 give six rows when there is no residual.
TEST_F(GeneratedSortedJoin, merge_joins_of_sorted_sides_with_many_rows_per_key_equal_the_reference) {
    const uint32_t seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::printf("seed %u\n", seed);
    // Up to ten rows over four keys make repeated keys common. The rows stay unordered here, as
    // both sides pass through sorted below.
    const auto generate = [&](size_t count) {
        Rows rows;
        for (size_t i = 0; i < count; ++i)
            rows.push_back({maybe_null(random, static_cast<int32_t>(random() % 4)),
                            maybe_null(random, static_cast<int32_t>(random() % 10))});
        return rows;
    };
    for (int round = 0; round < 100; ++round) {
        const Rows left = generate(random() % 11), right = generate(random() % 11);
        const bool left_outer = random() % 2 == 0, right_outer = random() % 2 == 0;
        const bool residual = !right_outer && random() % 2 == 0;
        // The reference knows nothing of the slice, so the joined rows must be the same for all
        // values from 0 to 3.
        const uint32_t slice = random() % 4;
        SideSpec l = {0, {kInt4Type, kInt4Type}, left, 1, left_outer ? kDescOuterSide : uint8_t{0}};
        SideSpec r = {1, {kInt4Type, kInt4Type}, right, 1, right_outer ? kDescOuterSide : uint8_t{0}};
        Selection* s = prepared(join_node(sorted(l), sorted(r),
                                          residual ? op2(kLess, col(0, 2), col(1, 2)) : nullptr));
        Texts out;
        for (const Bytes& row : drain(s, slice)) out.push_back(text_of(s->description, row));
        std::sort(out.begin(), out.end());
        ASSERT_EQ(out, reference(left, right, left_outer, right_outer, residual))
            << "round " << round << (left_outer ? " left outer" : "") << (right_outer ? " right outer" : "")
            << (residual ? " residual" : "") << " slice " << slice;
        EXPECT_EQ(close_selection(s), 0);
    }
}

}  // namespace
}  // namespace qx::test
