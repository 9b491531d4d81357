// Column pruning: the columns an expression reads become needed, table columns in the
// table map, computed columns (and the duplicate count and record ids of relation -1)
// in the registry. Nested queries keep their own needs and are not entered.
#pragma once

#include "query/columns/projection_work.h"

namespace qx {

// kColumnLinkError for a column of no table of the header, a column number the table
// lacks or one outside the registry; kServerNoMemory when the walk's stack cannot grow.
ResultCode mark_needed_column(ProjectionWork* work, ColumnReference column);
ResultCode mark_expression_columns(ProjectionWork* work, const ExpressionNode* expression);

// The column is no longer needed (a node above the child makes it); unknown columns
// are ignored.
void forget_needed_column(ProjectionWork* work, ColumnReference column);

// The type of a table or registered computed column, or 0 when none holds it.
TypeWord passed_column_type(const ProjectionWork* work, ColumnReference column);

}  // namespace qx
