// Grouping (kind 15): passes the rows of its input, sorted by the grouping columns,
// with the id of their group added: 1 for the first row, one more whenever the first g
// order items of the input (g grouping columns) differ from the previous row's.
#pragma once

#include "common/base/result_code.h"
#include "query/process/query_tables.h"
#include "query/tree/tree_nodes.h"

namespace qx {

// Node kind 9 over the prepared child: the child's order items (fewer than the grouping
// columns: -12848), a row buffer for the previous row (-12596), the group-id column in
// the node's description (-12848); group id 1.
ResultCode prep_group_relation(RelationNode* node, Selection** out);

ResultCode group_relation_row(Selection* selection, uint8_t* destination);

}  // namespace qx
