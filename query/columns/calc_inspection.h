// The inspection that opens a projection pass, in pre-order over the tree:
//  - every projection, set operation and apply gets the next derived relation number
//    (-1, -2, ...; 255, 254, ... as its relation byte);
//  - the columns projections and applies compute are registered with their types (an
//    aggregate without argument, and COUNT, as a 4-byte integer) and, for a plain
//    column, with its source;
//  - base and index relations of table 0 in an UPDATE or DELETE, and index relations
//    of a SELECT with a select flag, get a record-id column (relation -1, column 256
//    + table) unless they carry one; the first is the statement's;
//  - COUNT without argument (per group, or over a join whose residual is TRUE), SUM
//    and AVG are weighted by the duplicate count of their input;
//  - equalities between two columns in inner join conditions join the alias list.
// Afterwards no computed column is needed but the statement's record id.
// Nested queries (kind 13) are inspected by their own pass.
#pragma once

#include "query/columns/projection_work.h"

namespace qx {

// kColumnLinkError beyond 128 derived relations or for a column outside the registry;
// kServerNoMemory when the walk's stack cannot grow.
ResultCode inspect_calc_columns(ProjectionWork* work, QueryHeader* query, bool update_or_delete);

}  // namespace qx
