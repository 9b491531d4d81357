// Groups and applies in the projection pass.
//  - A group needs its grouping columns and reads its input ordered by them: a sort
//    by the grouping columns is put below it unless its child already sorts by them
//    first. It delivers its child's columns plus the integer group-id column.
//  - An apply delivers each aggregate's result column, then the needed columns of
//    its input (only the duplicate count when nested inside another apply), and the
//    duplicate count when one of its aggregates is weighted by it; what the aggregates
//    read becomes needed. A table column passed through by an item keeps its own
//    reference and is delivered once.
//  - An apply per group fills every column it delivers: what it passes on of its
//    input without an item gets a plain-column item (the group's value).
#pragma once

#include "query/columns/projection_work.h"

namespace qx {

// Before the child: marks the grouping columns and puts the sort in place;
// kOptimizerNoMemory when the sort cannot be made.
ResultCode prepare_group(ProjectionWork* work, GroupNode* node);
// After the child: the group's description.
ResultCode describe_group(ProjectionWork* work, GroupNode* node);

// Before the child: the apply's description and the columns its aggregates read. An
// apply per group may be rebuilt in its slot (complete_apply_gid_rel). An apply whose
// rows are the answer (`answer_rows`) carries no duplicate count column.
ResultCode project_apply(ProjectionWork* work, RelationNode** slot, bool inside_apply, bool answer_rows);

// Adds a plain-column item for every column of the apply's description that no item
// makes, the duplicate count excepted; a node without room is replaced in its slot by
// a larger copy (kServerNoMemory when none can be had).
ResultCode complete_apply_gid_rel(RelationNode** slot);

}  // namespace qx
