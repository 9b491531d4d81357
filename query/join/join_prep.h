// Preparing a join node (node kind 2) into a Join Selection (kind 9) in one of its
// three modes, or, for a right side read by record id, into a Record_Access Selection
// over the left side.
#pragma once

#include "common/base/result_code.h"
#include "query/process/query_tables.h"
#include "query/tree/tree_nodes.h"

namespace qx {

// -12457 for a record-access right side that is not a base relation read by record
// id, and for a merge join whose right side is outer and that has a residual; -12848 when a child delivers fewer order items than join keys, or a key column
// its description lacks; -12596 without memory.
ResultCode prep_join_relation(RelationNode* node, Selection** out);

// A key that names a collating sequence on one sort only gets it on the other too.
void check_sequences(SortNode* left, SortNode* right, uint32_t key_count);

}  // namespace qx
