// Join sides after projection: one row per key value, and the right side made
// rewindable when it is read again.
#include "query/columns/join_marks.h"

#include <gtest/gtest.h>

#include <vector>

namespace qx {
namespace {

// Checks how mark_join_sides judges two projected join sides from their column lists, key counts
// and flags. Each case builds a left and a right Side, turns them into descriptions, marks the
// pair and compares the flags set on both. A description only borrows the columns of its Side, so
// that Side must outlive it.
struct Side {
    uint8_t join_keys;
    std::vector<ResultColumn> columns;
    uint8_t result_flags = 0;
    ResultDescription description() {
        ResultDescription d{};
        d.join_keys = join_keys;
        d.result_flags = result_flags;
        d.column_count = static_cast<uint16_t>(columns.size());
        d.columns = columns.data();
        return d;
    }
};

ResultColumn col(int16_t relation, int16_t column) {
    ResultColumn c{};
    c.relation = relation;
    c.column = column;
    return c;
}

TEST(JoinMarks, sides_with_only_their_keys_hold_one_row_per_key_else_right_rewinds) {
    // dup is the duplicate count and does not count as a column beside the keys: a right side of k
    // and dup has two columns for one join key and still holds one row per key.
    const ResultColumn a = col(0, 1), b = col(0, 2), k = col(1, 1), dup = col(-1, 255);
    const struct {
        const char* name;
        Side left, right;
        bool left_one, right_one, right_rewinds;
    } cases[] = {
        {"right_only_keys", {1, {a, b}}, {1, {k}}, false, true, false},
        {"right_keys_and_duplicate_count", {1, {a, b}}, {1, {k, dup}}, false, true, false},
        {"right_keys_and_other_column", {1, {a, b}}, {1, {k, b}}, false, false, true},
        {"left_only_keys", {1, {a}}, {1, {k, b}}, true, false, false},
        {"neither_side", {1, {a, b}}, {1, {k, a}}, false, false, true},
        // No join keys on the left: the right side is read again for every left row.
        {"cartesian", {0, {a}}, {0, {}}, false, true, true},
        {"cartesian_left_one_row", {0, {a}, kDescAtMostOneRow}, {0, {}}, false, true, false},
        {"cartesian_right_one_row", {0, {a}}, {0, {}, kDescAtMostOneRow}, false, true, false},
    };
    // Copied because description() is not const and hands out a writable pointer into the columns.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        ResultDescription left = c.left.description();
        ResultDescription right = c.right.description();
        mark_join_sides(&left, &right);
        EXPECT_EQ((left.access_flags & kDescOneRowPerKey) != 0, c.left_one);
        EXPECT_EQ((right.access_flags & kDescOneRowPerKey) != 0, c.right_one);
        EXPECT_EQ((right.result_flags & kDescRewindable) != 0, c.right_rewinds);
        // Whatever the case, the left side is not marked rewindable.
        EXPECT_EQ(left.result_flags & kDescRewindable, 0);
    }
}

}  // namespace
}  // namespace qx
