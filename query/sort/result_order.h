// The CompareItems of a sort: from the sort node's order items, or from every column
// of the row when the node names none; each with its collating sequence and compare
// function.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "query/process/query_tables.h"
#include "query/tree/tree_nodes.h"

namespace qx {

// Builds `count` CompareItems from order items over the Selection's description into
// its order items: a column the description lacks gives -12848; the sequence is the
// one the item names, else the column's domain's, else for UNICODE the default one
// (none: -12659); then setup_compare_function (-12457). -12596 without memory.
ResultCode prep_resultOrder(Selection* selection, const OrderItem* items, uint16_t count);

// Every column of the description but the duplicate count, ascending, as order items
// from the process arena (null without memory or columns).
OrderItem* inherite_full_order(const ResultDescription* description, uint16_t* count);

// The collating sequence of a table column's domain, found at the Selection below
// `from` that reads the table's stored rows: 0 with *out null when the domain names
// none, or get_sequence's code.
ResultCode get_domain_seq(const Selection* from, int16_t relation, int16_t column,
                          const void** out);

}  // namespace qx
