// The files of a system table as a new database gets them: the record length from
// RowLayout over the catalogue's columns, index 0 on the catalogue's key, and the
// sizes a new table's files get.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "isam/descriptors/index_description.h"

namespace qx::dd {

inline constexpr uint16_t kIndexSizeUnits = 10;
inline constexpr uint16_t kNodeParameter = 4087;
inline constexpr int kMaxKeyDescriptions = 11;  // a composite entry, five marks and values

// Data size units of a record length: length x 50 / 512 + 1, within 10..1000.
uint16_t data_size_units(uint32_t record_length);
// The descriptions of index 0 of a system table; their count (0 for a virtual table).
int system_key_descriptions(int table, IndexDescription* out);
// Creates the pair of a system table of the database in the current transaction;
// 0 or the create error with the table's secondary code.
Result32 create_system_table(int32_t database, int table);

}  // namespace qx::dd
