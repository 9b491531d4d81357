// Whether a relation's rows are unique as far as one table decides it: the table's
// needed columns contain a unique key, or all its columns are needed and it has a
// unique key or index (a table without one may hold equal rows), or none is needed.
#pragma once

#include "query/columns/projection_work.h"

namespace qx {

// Sets the entry's kTableUniqueKeyNeeded, kTableAllNeeded, kTableNoneNeeded and
// kTableLongText flags from its needed columns (other flags kept).
void classify_table(TableMapEntry* entry);

// True when the entry's flags and keys say the table makes its rows unique.
bool table_keeps_rows_unique(const TableMapEntry& entry);

// True when the table's needed columns hold a unique key once each key column equal-
// joined to a needed column counts as needed too (match_alternativ_key).
bool match_alternativ_key(const ProjectionWork& work, int16_t table);

// A TableKeysSource over the work's table map, for the shared single-row test.
TableKeysSource table_map_keys(const ProjectionWork& work);

}  // namespace qx
