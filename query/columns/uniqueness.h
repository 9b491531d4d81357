// Whether a relation's rows are unique by the columns it delivers: every relation
// below it whose rows may repeat is told apart by what the node passes on of it.
#pragma once

#include "query/columns/projection_work.h"

namespace qx {

// Sets the entry's kTableUniqueKeyNeeded, kTableAllNeeded, kTableNoneNeeded and
// kTableLongText flags from its needed columns (other flags kept); at once when the
// needed columns are those it last classified.
void classify_table(TableMapEntry* entry);

// True when the delivered columns (`count` of them, plain copies followed back to
// what they copy) tell the table's rows apart: they hold a unique key of it, once
// each of its columns equal-joined (inner joins) to a delivered column counts as
// delivered too, or all its columns under a unique key or index.
bool delivered_key(const ProjectionWork& work, int16_t table, const ResultColumn* columns,
                   uint16_t count);

// True when the rows of `node`, whose columns are `columns`, are unique as far as the
// relations below it decide: each table read below it either yields at most one row
// or is told apart by the delivered columns (delivered_key), and each set operation,
// apply or nested query below it has unique rows that the node delivers whole. A
// relation without a description yet counts as a table scan without columns when the
// whole pass needs none of its table.
bool delivered_rows_unique(const ProjectionWork& work, const RelationNode* node,
                           const ResultColumn* columns, uint16_t count);

// A TableKeysSource over the work's table map, for the shared single-row test.
TableKeysSource table_map_keys(const ProjectionWork& work);

}  // namespace qx
