// A join that reads its table's rows by record id after an index (a record-access
// join) needs no stored row when the index holds every column the query needs of
// the table: the index relation replaces the join, under a projection when the join
// delivered fewer columns than the index. Not when a needed column is a long text
// (the index keeps only its prefix) or when the query uses a text built-in, which
// would read the texts whole.
#pragma once

#include "query/columns/projection_work.h"

namespace qx {

// True when an expression anywhere in the query calls a built-in that reads or
// builds texts (concat, upper, lower, substr, locate, replace, translate,
// locatewords, left, right, the pads, trims and initcap). Nested queries included.
bool uses_text_builtins(const QueryHeader* query);

// After both sides of the join in *slot are projected: replaces it by its index side
// when the rule above allows; the query's built-ins (work->text_query) are looked for
// at the first join that could go. kServerNoMemory when the projection cannot be made.
ResultCode index_projection(ProjectionWork* work, RelationNode** slot);

}  // namespace qx
