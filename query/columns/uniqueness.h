// Whether a relation's rows are unique as far as one table decides it: the table's
// needed columns contain a unique key, or all its columns are needed, or none is.
#pragma once

#include "query/columns/projection_work.h"

namespace qx {

// Sets the entry's kTableUniqueKeyNeeded, kTableAllNeeded, kTableNoneNeeded and
// kTableLongText flags from its needed columns (other flags kept).
void classify_table(TableMapEntry* entry);

// True when the entry's flags say the table makes its rows unique.
bool table_keeps_rows_unique(const TableMapEntry& entry);

}  // namespace qx
