// The rows of one key or one index removed: what DROP KEY, DROP INDEX and DROP TABLE
// do for each of them.
#pragma once

#include <cstdint>
#include <vector>

#include "common/base/result_code.h"
#include "datadic/ddl/tables/row_steps.h"
#include "datadic/memory/dictionary_block.h"

namespace qx::dd {

// The SysObjects row ("Ind"), the SysIndices row (read by id with a row lock) and the
// SysIndexComps rows of positions 1 to its column count. SysIndices and SysIndexComps
// are open exclusively. ISAM failures carry -12536 (-12535 for SysIndexComps).
Result32 drop_index_rows(const MemoryDictionary* dictionary, int32_t id, SystemTableAccessor* indices,
                         SystemTableAccessor* components);

// The SysKeys row (read by id with a row lock), the SysObjects row ("Key") and, when
// the key had references, the SysReferences rows of positions 1 to their count.
// SysKeys and SysReferences are open exclusively. ISAM failures carry -12541.
Result32 drop_key_rows(const MemoryDictionary* dictionary, int32_t id, SystemTableAccessor* keys,
                       SystemTableAccessor* references);

// The rows of each id in turn (drop_index_rows or drop_key_rows), with the two tables
// they need opened exclusively for all of them; stops at the first failure.
using RowsDrop = Result32 (*)(const MemoryDictionary*, int32_t, SystemTableAccessor*, SystemTableAccessor*);
Result32 drop_rows_of_each(const MemoryDictionary* dictionary, const std::vector<int32_t>& ids, RowsDrop drop);

}  // namespace qx::dd
