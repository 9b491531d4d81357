// DESCRIBE PRIVILEGES and DESCRIBE COLUMN PRIVILEGES of an open database's entry, as a
// result page laid out by calc_offsets.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "datadic/connections/connection_records.h"
#include "values/row_layout.h"

namespace qx::dd {

inline constexpr int32_t kDescribePrivilegesColumns = 7;
inline constexpr int32_t kDescribeColumnPrivilegesColumns = 4;
inline constexpr size_t kDescribePrivilegesHeader = 40;

// Object word 0: the 7 columns ("object", then "select_priv" ... "execute_priv") and
// one row per object the user created (last found first), then one per list entry;
// a DBA gets no rows. A table's word: the 4 columns ("object", "select_priv",
// "insert_priv", "update_priv") and one row per simple column. The page (answer type
// 4, freed with dic_memory_free) or none when there are no rows. 0; -12034 for a list
// entry or table the dictionary lacks (a table: its id high); -12295 for another kind;
// -551 for a table the user neither created nor holds an entry for;
// kDictionaryBlockNoMemory.
Result32 dd_describe_privileges(const OpenDatabaseEntry* entry, int32_t* column_count,
                                const ColumnDescriptor** descriptors, uint8_t** page,
                                uint32_t object_word);

}  // namespace qx::dd
