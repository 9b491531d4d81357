// The joins without keys: the cartesian product (mode 1), which reads the right input
// again for every left row (with a right outer side, once the left input has ended,
// each right row again with every left row: one that none joins comes padded), and
// the single-tuple join (mode 2), which pairs the one row of a side with every row of
// the other; a row of an outer side that pairs with nothing (the other side empty
// included) comes padded with NULLs, the single row once the other side has ended.
//
// Loop states: 2 next left row (a left outer row first when the left row never
// joined), 1 rewind the right input, 0 scan the right input; 3 (mode 2) deliver the
// current pair again after a rewind; 4-8 the right outer pass (join_state.h).
#pragma once

#include "common/base/result_code.h"
#include "query/process/query_tables.h"

namespace qx {

ResultCode cathesian_join_row(Selection* join, uint8_t* destination);
ResultCode single_join_row(Selection* join, uint8_t* destination);

}  // namespace qx
