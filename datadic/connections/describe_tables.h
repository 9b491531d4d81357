// DESCRIBE TABLES: one row per table and view of a database in (owner, name) order,
// in a result page.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "datadic/connections/connection_records.h"
#include "values/row_layout.h"

namespace qx::dd {

inline constexpr int16_t kDescribeTablesColumns = 10;
inline constexpr size_t kDescribeTablesHeader = 40;

// The 10 result columns ("name", "type", "ordered", "colcnt", "rowcnt", "parentcnt",
// "childcnt", "title", "remarks", "owner") with their offsets, and a page of the rows
// (answer type 4, byte 32 set, row count at 34, row size at 36, rows from 40; freed
// with dic_memory_free), or no page when no object qualifies. Objects owned by
// "system" (case ignored) only `with_system_objects`. 0 or kDictionaryBlockNoMemory.
ResultCode dd_describe_tables(const OpenDatabaseEntry* entry, int16_t* column_count,
                              const ColumnDescriptor** columns, uint8_t** rows,
                              bool with_system_objects);

}  // namespace qx::dd
