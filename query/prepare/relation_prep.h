// Preparing a relation tree into Selections: the dispatch over node kinds and the
// globals of the statement being prepared.
//
// The preparers by node kind:
//   0 base                 prep_leaf_relation (relation_leaves.point: prep_base_relation)
//   1 index                prep_index_relation
//   2 join                 prep_join_relation
//   3 restriction          prep_restrict_relation
//   4, 5 projection        prep_project_relation
//   6, 7, 8 set operation  prep_binary_relation
//   9 group                prep_group_relation
//   10, 11 apply           prep_apply_relation, prep_apply_gid_relation
//   12 sort                prep_sort_relation
//   other                  -12457
#pragma once

#include "common/base/result_code.h"
#include "query/process/query_tables.h"
#include "query/tree/tree_nodes.h"

namespace qx {

// Clears *out; a null node or a kind without a preparer gives -12457. Whenever a
// Selection was made (also after a failure) it becomes `current_relation`, executes
// this node and takes the node's ResultDescription and its row length.
ResultCode prep_relation(RelationNode* node, Selection** out);

// A zero-filled Selection from the process arena (-12596 when it has no room).
ResultCode Init_Rel_Support(Selection** out);

// The Selection being prepared (expressions bind against it) and the QueryObjects of
// the statement being prepared.
Selection* current_relation();
void set_current_relation(Selection* selection);
QueryObject* query_object_array();
int16_t query_object_count();
void set_query_object_array(QueryObject* objects, int16_t count);

}  // namespace qx
