// The merge join (mode 0) over inputs sorted on the join keys.
//
// Per call, until a row or a status:
//   left needs a row  → fetch it; with a recorded right group, a left row of the
//                       group's key sends the right input back to the group's start
//   right needs a row → fetch it; at its end with a group recorded the left side
//                       moves on first (it may read the group again)
//   one side ended    → the other side's unmatched rows, when it is outer
//   both hold a row   → compare the keys:
//       NULL key      → that side gives its row up (an outer row when outer)
//       equal         → a joined row when the residual holds, and then both rows
//                       are matched;
//                       the right side moves on, recording the group it starts
//                       (a right input that cannot be read again: the side the
//                       one-row-per-key flags leave with many rows per key); an
//                       index side whose next key differs starts no group and
//                       keeps its row while the left side moves on
//       left smaller  → the left row is given up (an outer row when unmatched)
//       right smaller → the right row likewise; the group is dropped
// At the end the inputs' sort pages are released unless the join is rewindable.
#pragma once

#include "common/base/result_code.h"
#include "query/process/query_tables.h"

namespace qx {

ResultCode join_row(Selection* join, uint8_t* destination);

}  // namespace qx
