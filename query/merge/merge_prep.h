// Preparing UNION, INTERSECT and MINUS nodes (kinds 7, 8, 6) into merge Selections
// (kinds 18, 19, 20) over their two prepared inputs.
#pragma once

#include "common/base/result_code.h"
#include "query/process/query_tables.h"
#include "query/tree/tree_nodes.h"

namespace qx {

// Makes the merge Selection, prepares the left and then the right input, allocates the
// row buffer (the left row, then the right row at the left row length rounded up to 8)
// and the merge state, and notes the duplicate count columns of both inputs and the
// output. Both inputs must deliver the output's columns in the same types (-12848).
// Both rows are compared by the right input's order items; -12596 without memory.
ResultCode prep_binary_relation(RelationNode* node, Selection** out);

}  // namespace qx
