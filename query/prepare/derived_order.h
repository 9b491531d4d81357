// The order a one-child Selection delivers its rows in, derived from its child's.
#pragma once

#include "common/base/result_code.h"
#include "query/process/query_tables.h"

namespace qx {

// For each of the items in turn (placed by the description `from`), the column it
// names is looked up in the Selection's description: found, an item with the same
// compare function, sequence and flags and the Selection's type, offsets and column
// index is appended; not found, a constant column is skipped and any other ends the
// order. The items may be the Selection's own. -12596 when the items cannot be had.
ResultCode derive_order(Selection* selection, const CompareItem* items, uint16_t count,
                        const ResultDescription* from);

// derive_order from the child's order items and description.
ResultCode unary_derived_order(Selection* selection);

}  // namespace qx
