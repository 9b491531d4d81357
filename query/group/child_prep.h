// The first step of preparing a one-child node of this folder.
#pragma once

#include "common/base/result_code.h"
#include "query/process/query_tables.h"
#include "query/tree/tree_nodes.h"

namespace qx {

// Prepares `child` and puts a Selection of `kind` over it (new_unary_selection). When
// either fails, what was made is closed and *out stays null.
ResultCode prepare_over_child(RelationNode* child, int32_t kind, Selection** out);

}  // namespace qx
