// Steps the three join modes share: fetching a side's next row and testing the
// residual predicate on the current pair.
#pragma once

#include "common/base/result_code.h"
#include "query/join/join_state.h"

namespace qx {

// Fetches a side's next row into its part of the row buffer: 0 holds an unmatched
// row, -12893 ended, -12892 and -12890 leave the side as it was, other codes fail it.
ResultCode fetch_side(Selection* child, JoinSide* side);

// *holds: the residual is absent or true on the current rows; an evaluation error is
// returned.
ResultCode residual_holds(const JoinState* j, bool* holds);

}  // namespace qx
