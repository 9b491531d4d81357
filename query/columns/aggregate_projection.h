// Groups and applies in the projection pass.
//  - A group needs its grouping columns and reads its input ordered by them: a sort
//    by the grouping columns is put below it unless its child already sorts by them
//    first. It delivers its child's columns plus the integer group-id column.
//  - An apply delivers each aggregate's result column, then the needed columns of
//    its input (only the duplicate count when nested inside another apply), and the
//    duplicate count when one of its aggregates is weighted by it; what the aggregates
//    read becomes needed.
#pragma once

#include "query/columns/projection_work.h"

namespace qx {

// Before the child: marks the grouping columns and puts the sort in place;
// kOptimizerNoMemory when the sort cannot be made.
ResultCode prepare_group(ProjectionWork* work, GroupNode* node);
// After the child: the group's description.
ResultCode describe_group(ProjectionWork* work, GroupNode* node);

// Before the child: the apply's description and the columns its aggregates read.
ResultCode project_apply(ProjectionWork* work, ApplyNode* node, bool inside_apply);

}  // namespace qx
