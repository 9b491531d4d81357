/*
 * Builds the join's output row in the caller's buffer from the two side rows held in the join
 * state. Columns before left_columns come from the left row and the rest from the right; an outer
 * row gets NULLs for the side without a partner. The duplicate count column is left out of both
 * parts and written last, and join->rows goes up only when that succeeds.
 */
#include "query/join/join_rows.h"

#include <cstring>
#include <limits>

#include "common/base/codes.h"
#include "query/join/join_state.h"
#include "query/process/result_description.h"
#include "query/select/row_projection.h"

namespace qx {

namespace {

// Moves output columns [from, to) from `source`, the duplicate count column excepted.
void move_part(const Selection* join, uint16_t from, uint16_t to, const uint8_t* source,
               uint8_t* destination) {
    const JoinState* j = join_state(join);
    const ResultColumn* columns = join->description->columns;
    for (uint16_t i = from; i < to; ++i)
        if (static_cast<int32_t>(i) != j->output_count_column)
            move_row(&columns[i], 1, source, destination);
}

void null_part(const Selection* join, uint16_t from, uint16_t to, uint8_t* destination) {
    const JoinState* j = join_state(join);
    const ResultColumn* columns = join->description->columns;
    for (uint16_t i = from; i < to; ++i)
        if (static_cast<int32_t>(i) != j->output_count_column)
            null_row(&columns[i], 1, destination);
}

// A side without a count column, or with a NULL in it, stands for one row. The 64-bit result lets
// two 32-bit counts be multiplied without overflow.
int64_t side_count(const JoinSide& side) {
    if (!side.counted || side.row[side.count_indicator] != 0) return 1;
    int32_t count = 0;
    std::memcpy(&count, side.row + side.count_value, sizeof count);
    return count;
}

ResultCode put_count(const Selection* join, int64_t count, uint8_t* destination) {
    const JoinState* j = join_state(join);
    if (j->output_count_column < 0) return 0;
    // The check comes before the write, so on kSizeOverflow the count column keeps its old bytes
    // although the other columns are already filled.
    if (count > std::numeric_limits<int32_t>::max() || count < std::numeric_limits<int32_t>::min())
        return kSizeOverflow;
    const ResultColumn& c = join->description->columns[j->output_count_column];
    const auto value = static_cast<int32_t>(count);
    destination[c.indicator_offset] = 0;
    std::memcpy(destination + c.value_offset, &value, sizeof value);
    return 0;
}

ResultCode counted(Selection* join, ResultCode code) {
    if (code == 0) ++join->rows;
    return code;
}

}  // namespace

void null_row(const ResultColumn* columns, uint16_t count, uint8_t* destination) {
    for (uint16_t i = 0; i < count; ++i) {
        destination[columns[i].indicator_offset] = 1;
        // The value bytes are set too, so they do not depend on what the buffer held before.
        std::memset(destination + columns[i].value_offset, 1, type_length(columns[i].type));
    }
}

ResultCode join_dod_column(Selection* join, uint8_t* destination) {
    const JoinState* j = join_state(join);
    // Each left duplicate pairs with each right one: counts 3 and 2 give 6, while 70000 and 70000
    // give 4900000000, which put_count refuses if the output has a count column.
    return put_count(join, side_count(j->left) * side_count(j->right), destination);
}

ResultCode left_dod_column(Selection* join, uint8_t* destination) {
    return put_count(join, side_count(join_state(join)->left), destination);
}

ResultCode right_dod_column(Selection* join, uint8_t* destination) {
    return put_count(join, side_count(join_state(join)->right), destination);
}

ResultCode build_joined_row(Selection* join, uint8_t* destination) {
    const JoinState* j = join_state(join);
    const uint16_t all = join->description->column_count;
    // With left_columns 2 and five output columns, 0 and 1 come from the left row and 2 to 4 from
    // the right.
    move_part(join, 0, j->left_columns, j->left.row, destination);
    move_part(join, j->left_columns, all, j->right.row, destination);
    return counted(join, join_dod_column(join, destination));
}

ResultCode left_outer_row(Selection* join, uint8_t* destination) {
    const JoinState* j = join_state(join);
    const uint16_t all = join->description->column_count;
    move_part(join, 0, j->left_columns, j->left.row, destination);
    null_part(join, j->left_columns, all, destination);
    return counted(join, left_dod_column(join, destination));
}

ResultCode right_outer_row(Selection* join, uint8_t* destination) {
    const JoinState* j = join_state(join);
    const uint16_t all = join->description->column_count;
    null_part(join, 0, j->left_columns, destination);
    move_part(join, j->left_columns, all, j->right.row, destination);
    // The left count stays out of it, since left.row is no part of this row.
    return counted(join, right_dod_column(join, destination));
}

}  // namespace qx
