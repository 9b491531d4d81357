// Running a Join Selection (kind 9): rows by its JoinMode, rewinding and closing.
#pragma once

#include "common/base/result_code.h"
#include "query/process/query_tables.h"

namespace qx {

// join_row, cathesian_join_row or single_join_row by the mode; another mode -12457.
ResultCode fetch_join(Selection* join, uint8_t* destination);

// Modes 0 and 1: both sides need a row, the group is dropped, the left row counts as
// joined, and the left and then the right input are rewound. Mode 2 keeps its single
// row and rewinds the other input (every pair again); with both sides single, or the
// other an index side, it leaves its inputs alone: the next call delivers the current
// pair again.
ResultCode rewind_join(Selection* join);

// Ends the join: later calls answer -12893 without reading the closed inputs.
ResultCode close_join(Selection* join);

}  // namespace qx
