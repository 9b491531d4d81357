// Preparing a relation tree into Selections: the dispatch over node kinds, the
// preparers of the operator modules, and the globals of the statement being prepared.
#pragma once

#include "common/base/result_code.h"
#include "query/process/query_tables.h"
#include "query/tree/tree_nodes.h"

namespace qx {

// Prepares one node of a kind into *out (null when nothing was made).
using RelationPreparer = ResultCode (*)(RelationNode* node, Selection** out);

// Installs the preparer of a node kind in 0..12; other kinds are ignored. Until an
// operator module installs its kinds they answer -12457.
void set_relation_preparer(uint32_t node_kind, RelationPreparer preparer);
// Puts every node kind back to the built-in preparers: base (0), restriction (3) and
// projection (4, 5); the others answer -12457 again.
void reset_relation_preparers();
// Installs the built-in preparers, leaving the other kinds as they are.
void install_builtin_preparers();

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
