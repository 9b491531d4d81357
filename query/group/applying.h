// Applying (kind 10): aggregates over the rows of its input, for node kind 10 one row
// for the whole input, for node kind 11 one row per group id (the input comes from a
// Grouping, sorted by its groups).
//
// 1. A row is produced for a group that had at least one input row, whatever its
//    values (an all-NULL group is kept); a plain apply over no rows still gives one
//    row: COUNT 0, the others NULL. An apply per group over no rows gives none.
// 2. An apply per group emits a group's row when the first row of the next group
//    arrives: a call may consume one row more than it emits.
// 3. -12892, -12890 and errors of the child are returned before anything changes: the
//    sums of the current group stay and the same call goes on later. After the end
//    every call gives -12893.
// 4. SUM, AVG and COUNT(*) weighted by the input's duplicate count count each input
//    row as often as it stands for; a DISTINCT aggregate (over input sorted by its
//    argument) counts each value once.
#pragma once

#include "common/base/result_code.h"
#include "query/process/query_tables.h"
#include "query/tree/tree_nodes.h"

namespace qx {

// Node kinds 10 and 11 over the prepared child: the ApplyState with its aggregate row,
// the aggregates bound against the input row (result columns missing from the node's
// description, or of another length than their argument: -12848; kind 6 or above 7:
// -12457); for kind 11 the group-id column in the child's description (-12848).
ResultCode prep_apply_relation(RelationNode* node, Selection** out);
ResultCode prep_apply_gid_relation(RelationNode* node, Selection** out);

ResultCode apply_relation_row(Selection* selection, uint8_t* destination);

// Every aggregate back to its start: COUNT 0; SUM and AVG NULL with value bytes 0 and
// no values; MAX, MIN and plain columns NULL.
void reset_counters(Selection* selection);

// The aggregate row into `destination` (AVG finished, NULL values' bytes filled with
// their indicator), the counters reset and the row counted. A group without input rows
// is rejected (-12891) unless `always`.
ResultCode create_apply_output_row(Selection* selection, uint8_t* destination, bool always);

}  // namespace qx
