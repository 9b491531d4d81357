// Preparing the one-child nodes that come with the scans: restrictions (kind 3) and
// projections (kinds 4 and 5).
//
// 1. The child is prepared first; when that fails its Selection (if any) is the result.
// 2. A restriction over a plain Sequential_Scan (a base node read in full, computing
//    nothing) turns the scan into a Restrict_Seq_Scan that keeps the predicate; no
//    Selection is added. Otherwise a Restriction_Filter (kind 12) goes on top, its
//    order derived from the child's. Either way the predicate is bound against the
//    Selection that evaluates it, which becomes `current_relation`.
// 3. A projection is folded into its scan or put on top as a Projecting Selection
//    (place_projection).
#pragma once

#include "common/base/result_code.h"
#include "query/process/query_tables.h"
#include "query/tree/tree_nodes.h"

namespace qx {

ResultCode prep_restrict_relation(RelationNode* node, Selection** out);
ResultCode prep_project_relation(RelationNode* node, Selection** out);

}  // namespace qx
