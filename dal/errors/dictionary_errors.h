// Raisers of errors about dictionary objects: the item names the object or column as a
// person reads it ("creator.name", "database!creator.name", "database!table.column").
// Names come from the dictionary of the alias's open database (its object head and
// column records); they are copied out of db_bang_a_dot_b's buffer at once. Without an
// item the qualified name alone is item 1. Class 1, the current line; the results are
// those of i_error_with_2_items.
#pragma once

#include <cstdint>

namespace qx {

struct DatabaseAlias;

}  // namespace qx

namespace qx::vm {

// object: an object head in the active dictionary's block.
int i_error_with_object_ptr(int32_t code, const uint8_t* object);
int i_error_with_object(int32_t code, const char* item, const DatabaseAlias* alias,
                        uint32_t object_id);
// The primary and secondary codes split from `value`.
int i_sql_error_with_object(int32_t value, const char* item, const DatabaseAlias* alias,
                            uint32_t object_id);
int i_error_with_column(int32_t code, const char* item, const DatabaseAlias* alias,
                        uint32_t object_id, int32_t column_number);
int i_sql_error_with_column(int32_t value, const char* item, const DatabaseAlias* alias,
                            uint32_t object_id, int32_t column_number);
// database!table.column from the three names (empty parts left out); no item.
int i_error_with_column_name(int32_t code, const char* database, const char* table,
                             const char* column);
// column: a column record in the alias's dictionary block.
int i_error_with_column_ptr(int32_t code, const char* item, const DatabaseAlias* alias,
                            uint32_t object_id, const uint8_t* column);

}  // namespace qx::vm
