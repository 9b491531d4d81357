// How an index relation describes its rows: its key columns in key order under the
// types the index stores them with, its record id, and whether the index alone holds
// every column the query needs of its table.
#pragma once

#include <cstdint>

#include "query/columns/result_layout.h"

namespace qx {

// Text columns of at least this many bytes are long: an index keeps only a prefix.
inline constexpr uint32_t kLongTextBytes = 244;
// The key type of a long CHAR, VARCHAR or LONGCHAR column: VARCHAR(245).
inline constexpr TypeWord kLongTextKeyType = 1003527;

// UNICODE, CHAR or VARCHAR of at least 244 bytes, or LONGCHAR.
bool is_long_text_type(TypeWord type);

// The type of a column as an index key: a long UNICODE column keeps its code and
// scale with length 244; a long CHAR, VARCHAR or LONGCHAR column is kLongTextKeyType;
// other columns keep their type.
TypeWord index_key_type(TypeWord column_type);

struct IndexColumns {
    int16_t table;               // the table's position in the QueryHeader
    uint16_t key_count;
    const uint16_t* key_columns;  // 1-based column numbers in key order
    uint16_t column_count;
    const TypeWord* column_types;  // the table's column types, column c at c - 1
};

// Appends the key columns (then the record id of the table when `record_id`) to the
// working description. kColumnLinkError for a key column the table lacks,
// kServerNoMemory when the description is full.
ResultCode set_index_columns(WorkingDescription* work, const IndexColumns& index, bool record_id);

// Sets kDescIndexCovers when the key columns contain every needed column of the
// table (sets of kColumnSetWords words) and the record id is not needed, and
// kDescIndexKeysOnly when they contain them and some are needed (record id or not).
void mark_index_cover(WorkingDescription* work, const uint32_t* key_set, const uint32_t* needed,
                      bool record_id_needed);

}  // namespace qx
