// Binding the result columns of a prepared Selection tree: scans that execute a
// projection and Projecting Selections compute their columns from the node's
// expressions; Restriction_Filter and Join copy theirs by offset from a child's row.
//
// 1. A column found in no child (relation and column number), or longer than the
//    child's column, is refused with -12848, so no copy reads outside the child's row.
// 2. Expressions are bound against the Selection that evaluates them
//    (selection_binding_source): stored-row Selections place a column by the table's
//    layout, others by their child's description over their own row buffer; a join
//    by its left child's description, then its right child's, each over the part of
//    the join's row buffer that holds that child's row.
// 3. A join's output columns come from its left child up to its count of left
//    columns, then from its right child; its duplicate count column is computed.
#pragma once

#include "common/base/result_code.h"
#include "query/eval/expression_binding.h"
#include "query/process/query_tables.h"

namespace qx {

// Walks the tree from the root; kinds that bind nothing known here give -12457.
ResultCode set_result_columns(Selection* root);

// Each ResultColumn takes the expression of the projection item with its relation and
// column number (-12848 when none has them); sets flag 0x40.
ResultCode set_result_column_expr(Selection* selection);

// Each ResultColumn takes its source offsets from the second child's description,
// then the first's (a join: by rule 3), and its move function; sets flag 0x20.
ResultCode set_result_column_offset(Selection* selection);

// Binds the items of the projection node a Selection executes, stopping at the first
// failure; an item the projection pass pruned (no expression, its column not in the
// description) is skipped. Flag 0x80 when an item is not a plain column variable, flag 0x02 kept only
// when item i (from 1) reads column i of the Selection's own relation.
ResultCode bind_projection(Selection* selection);

// The columns a Selection's expressions may read.
BindingSource selection_binding_source(Selection* selection);

}  // namespace qx
