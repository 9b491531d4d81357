// One-row-per-key and rewindable marks of join sides.
#include "query/columns/join_marks.h"

namespace qx {

namespace {

// Decides by counts: with 2 join keys, 2 columns qualify at once, 3 only if one is the duplicate
// count, and 4 never. The keys themselves are not looked up among the columns.
bool one_row_per_key(const ResultDescription* side) {
    const uint32_t keys = side->join_keys;
    if (side->column_count == keys) return true;
    if (side->column_count != keys + 1) return false;
    for (uint16_t i = 0; i < side->column_count; ++i) {
        if (is_duplicate_count(side->columns[i].relation, side->columns[i].column)) return true;
    }
    return false;
}

bool at_most_one_row(const ResultDescription* side) {
    return (side->result_flags & kDescAtMostOneRow) != 0;
}

}  // namespace

void mark_join_sides(ResultDescription* left, ResultDescription* right) {
    const bool left_unique_key = one_row_per_key(left);
    const bool right_unique_key = one_row_per_key(right);
    if (left_unique_key) left->access_flags |= kDescOneRowPerKey;
    if (right_unique_key) right->access_flags |= kDescOneRowPerKey;
    const bool cartesian = left->join_keys == 0 && !at_most_one_row(left) && !at_most_one_row(right);
    // The cartesian case is tested apart because a side with no keys and no columns (0 == 0)
    // already passes as one row per key.
    if ((!left_unique_key && !right_unique_key) || cartesian) right->result_flags |= kDescRewindable;
}

}  // namespace qx
