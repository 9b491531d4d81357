// What a node delivers of the relations below it: the tables and derived relations
// under the node are marked included, and its working description receives their
// needed columns: each included table's in column order (then its record id when
// needed), then the needed computed columns of the included derived relations in
// relation and column order, then, when asked, the duplicate count.
#pragma once

#include "query/columns/projection_work.h"

namespace qx {

// Marks the tables and derived relations of the subtree (the node included) and
// clears every other mark. kServerNoMemory when the walk's stack cannot grow.
ResultCode set_base_included(ProjectionWork* work, const RelationNode* node);

// Appends the needed columns of one table in column order.
void set_table(ProjectionWork* work, int16_t table);

// Appends the needed columns of everything included, as above.
void set_calc_columns(ProjectionWork* work, bool duplicate_count);

// Classifies the included tables (classify_table), then: true when the node's rows,
// whose columns are `columns`, are unique: every relation counts as unique under a
// select flag, else the node yields at most one row (by its flag or the shared
// single-row test), or it carries a record id, or delivered_rows_unique says so.
bool included_rows_unique(ProjectionWork* work, const RelationNode* node,
                          const ResultColumn* columns, uint16_t count, bool record_id);

}  // namespace qx
