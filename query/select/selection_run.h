// Running Selections: fetching a row, closing and rewinding by the kind table.
//
// Status protocol (every row function):
//   0        a row was written to the caller's buffer
//   -12891   the candidate row is rejected; row loops read on and never pass it up
//   -12892   the slice is used up: positions are kept, the same call continues later
//   -12890   a lock could not be granted: the same call retries later
//   -12893   no more rows
//   other    an error, passed up unchanged
// 1. A status other than 0 moves no position: repeating the call continues exactly.
// 2. Closing frees a compression buffer whatever the kind, then ends the kind's own
//    state, then closes its children: the second child's status wins unless it is 0.
// 3. Kinds without an operator in this library (1 Index, 2 Join_Indexing, 3
//    Intersection, 4 Record_Access, 7 Join_Filter, 13 Base_Count_Lookup, 16) answer
//    -12457 for rows, and for rewinding where they rewind through their operator.
#pragma once

#include "common/base/result_code.h"
#include "query/process/query_tables.h"

namespace qx {

inline constexpr int32_t kSelectionKinds = 20;

ResultCode fetch_selection(Selection* selection, uint8_t* row);
ResultCode close_selection(Selection* selection);
ResultCode rewind_selection(Selection* selection);

}  // namespace qx
