// The order a one-child Selection delivers its rows in, derived from its child's.
#pragma once

#include "common/base/result_code.h"
#include "query/process/query_tables.h"

namespace qx {

// For each of the child's order items in turn, the column it names (through the
// child's description) is looked up in the Selection's description: found, an item
// with the same compare function, sequence and flags and the Selection's type, offsets
// and column index is appended; not found, a constant column is skipped and any other
// ends the order. -12596 when the items cannot be had.
ResultCode unary_derived_order(Selection* selection);

}  // namespace qx
