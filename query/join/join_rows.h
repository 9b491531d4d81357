// Output rows of a join: joined rows, outer rows padded with NULLs, and their
// duplicate counts.
//
// 1. Rows whose columns are all NULL are delivered, joined and outer rows alike.
// 2. The first `left_columns` output columns come from the left row, the others from
//    the right row; the duplicate count column is computed, never moved.
// 3. A duplicate count that is NULL or missing counts 1; a product beyond 32 bits
//    fails with -12126 instead of wrapping.
#pragma once

#include "common/base/result_code.h"
#include "query/process/query_tables.h"

namespace qx {

struct ResultColumn;

// The current left and right rows as one output row, counted.
ResultCode build_joined_row(Selection* join, uint8_t* destination);
// The left columns with the right ones NULL, the left row's count; counted.
ResultCode left_outer_row(Selection* join, uint8_t* destination);
// The mirror of left_outer_row.
ResultCode right_outer_row(Selection* join, uint8_t* destination);

// NULL indicators and every value byte 1.
void null_row(const ResultColumn* columns, uint16_t count, uint8_t* destination);

// The output's duplicate count: the product of both rows' counts, the left row's or
// the right row's.
ResultCode join_dod_column(Selection* join, uint8_t* destination);
ResultCode left_dod_column(Selection* join, uint8_t* destination);
ResultCode right_dod_column(Selection* join, uint8_t* destination);

}  // namespace qx
