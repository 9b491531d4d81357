// Placing a projection node (kinds 4 and 5) over its prepared child: folded into a scan
// that reads stored rows, or a Projecting Selection (kind 11) on top.
#pragma once

#include "common/base/result_code.h"
#include "query/process/query_tables.h"
#include "query/tree/tree_nodes.h"

namespace qx {

// After the child is prepared: folds the projection into a child that reads stored
// rows, computes nothing, is no Base_Count_Lookup and executes no projection yet (its
// rows move whole when the projection has as many columns as the table); otherwise
// puts a Projecting Selection from the process arena on top (-12596). Then binds the
// items (bind_projection) and chooses the row transform. *out is the Selection that
// executes the node, also after a failure of binding.
ResultCode place_projection(ProjectNode* node, Selection* child, Selection** out);

}  // namespace qx
