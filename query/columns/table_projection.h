// The descriptions of the relations that read a table: a base relation delivers the
// needed columns of its table in column order, an index relation every key column
// of its index in key order (long texts by their key prefix); either adds its
// record-id column when it carries one, and the duplicate count when an aggregating
// apply above needs it.
#pragma once

#include "query/columns/projection_work.h"

namespace qx {

// Set node->header.description. kColumnLinkError for a table outside the header or a
// key column the table lacks, kServerNoMemory when the arena has no room, and the
// dictionary's code when it cannot name an index's keys.
ResultCode project_base_relation(ProjectionWork* work, BaseNode* node, bool inside_apply);
ResultCode project_index_relation(ProjectionWork* work, IndexNode* node, bool inside_apply);

}  // namespace qx
