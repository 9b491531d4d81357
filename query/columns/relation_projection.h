// The top-down walk of the projection pass over the node kinds it shapes: base and
// index relations, joins, restrictions, projections, set operations, sorts, groups
// and applies. A node's description is laid out before its children are projected,
// so the columns its own expressions read become needed in the children; a join
// marks its sides once both are projected, a sort copies its child's description
// (its order items take their columns' collating sequences), a group adds its group
// id to its child's and a set operation renames its left input's.
//
// The walk keeps its own stack (a client's tree may nest deeper than the thread's).
#pragma once

#include "query/columns/projection_work.h"

namespace qx {

// The parent kind of the root.
inline constexpr int32_t kNoParent = -1;

// Projects the node in *slot and everything below it. kServerNotImplemented for
// nested queries (kind 13), whose shaping is not built; kQueryStructureBad for an
// operator without its inputs;
// kColumnLinkError for a column no table or registry holds; kServerNoMemory.
ResultCode project_relation(ProjectionWork* work, int32_t parent_kind, RelationNode** slot);

// The whole pass over a statement's tree: its work areas taken, the tables described,
// the inspection, then the walk from the root; the work areas given back on every
// path. `update_or_delete` names a statement that modifies the rows of table 0. With
// `described`, the header's table descriptions (table_count of them, in the arena) are
// copied there after a successful pass, so that the statement need not describe its
// tables again.
ResultCode project_query(QueryHeader* query, const TableColumnsSource& dictionary,
                         bool update_or_delete, TableColumns* described = nullptr);

}  // namespace qx
