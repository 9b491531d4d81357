// Uniqueness, settled once every node is described, and the sorts it calls for.
// A relation is unique under a select flag, when it yields at most one row, carries
// a record id, has a row too long to sort, or when its own columns tell the rows of
// everything below it apart: each table yields at most one row or has a unique key
// among the delivered columns (a key column equal-joined to a delivered one counts),
// or all its columns under a unique key or index (a table may hold equal rows). A key
// that only a condition or a join below reads does not count. A parent that needs unique
// input gets a sort over all columns between it and a child whose rows are not known
// to be unique: the root of a SELECT without select flags, a UNION without ALL, a
// MINUS, an INTERSECT, each join side that is not an index side, a group, and an
// apply with a DISTINCT aggregate (whose column leads the order). Set operations
// merge ordered inputs, so their inputs always get one; a sort whose description
// carries the unique flag only orders, one without it removes duplicates.
#pragma once

#include "query/columns/projection_work.h"

namespace qx {

// A copy in the arena of a description (its columns with it); null without memory.
ResultDescription* copy_description(const ResultDescription* description);

// Orders the sort by every column of the description not yet among its keys (but
// the duplicate count); kColumnLinkError when a key names no column of the row.
ResultCode full_order(SortNode* sort, const ResultDescription* description);

// Settles every node's unique flag bottom-up with the needed columns of the whole
// pass (sorts, groups and set operations take their input's), then puts the sorts in
// place below and at the root; `select_root` names a SELECT whose root must deliver
// unique rows. kServerNoMemory when a sort cannot be made.
ResultCode unique_relation(ProjectionWork* work, QueryHeader* query, bool select_root);

}  // namespace qx
