// The row function of the merging set operations: Merging_Union (kind 18),
// Merging_Intersection (kind 19) and Merging_Difference (kind 20).
#pragma once

#include "common/base/result_code.h"
#include "query/process/query_tables.h"

namespace qx {

// The next row of the set operation into `destination` (the output's layout): 0, the
// inputs' -12892 and -12890 (the next call repeats the same fetch), -12893 at the end,
// -12126 when a duplicate count passes 32 bits, or an input's error (every later call
// returns it).
ResultCode merge_relation_row(Selection* s, uint8_t* destination);

}  // namespace qx
