// The description of a base relation: the needed columns of its table in column
// order, its record-id column when it carries one, and the duplicate count when an
// aggregating apply above needs it.
#pragma once

#include "query/columns/projection_work.h"

namespace qx {

// Sets node->header.description. kColumnLinkError for a table outside the header,
// kServerNoMemory when the arena has no room.
ResultCode project_base_relation(ProjectionWork* work, BaseNode* node, bool inside_apply);

}  // namespace qx
