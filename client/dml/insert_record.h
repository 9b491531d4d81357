// The INSERT record of the VALUES form: built empty (every column marked as having no
// value), one value at a time in the data server's form, finished (columns without
// value or default under compatibility bit 0) and compressed above 570 bytes.
//
// Record (little-endian before the statement conversion; offsets in
// query/dml/dml_layout.h): +48 database id, +52 table ObjectWord, +56 0 (VALUES),
// +58 error-control flag, +60 1 when the row is compressed, +62 RETURNING count, +64
// their ids (0 here: the ids travel beside the record), +68 the 8-byte item head whose
// i16 at +72 is the row length + 9, +76 the row laid out by calc_offsets. Size 68 +
// ((row length + 40) rounded down to 32).
#pragma once

#include <cstdint>

#include "client/optimiser/driver/tree_statement.h"
#include "values/literal.h"
#include "datadic/connections/connection_records.h"
#include "values/row_layout.h"

namespace qx {

struct DatabaseAlias;

inline constexpr uint8_t kNoValueMarker = 3;
inline constexpr uint8_t kNullMarker = 1;
inline constexpr uint32_t kLargestFlatInsert = 570;

// The record size of a row (or compressed row) of n bytes.
inline uint32_t insert_record_size(uint32_t n) {
    return 68 + ((n + 40) & ~uint32_t{31});
}

// A new record with every row byte 3; null after -10112 was raised.
TreeStatement* make_insert_stat(uint32_t row_length, uint32_t database, uint32_t table);
// Column `position` (0-based) of the row: the value converted to the column's TypeWord
// (consumed), or without one the indicator and value bytes `indicator` (1 NULL, 3 no
// value). 1, or 0 after the error was raised.
int set_insert_value(TreeStatement* record, DatabaseAlias* alias, int32_t position,
                     const ColumnDescriptor* descriptors, Literal* value, uint8_t indicator);
// Compatibility bit 0, then compression of a record above 570 bytes. The record to go
// on with (the old one freed when replaced), or null after the error was raised (the
// record freed).
TreeStatement* post_manipulate_insert(TreeStatement* record, uint32_t row_length,
                                      const dd::OpenDatabaseEntry* dictionary, uint32_t table,
                                      int32_t column_count, const ColumnDescriptor* descriptors);

}  // namespace qx
