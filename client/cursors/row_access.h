// The current row of a cursor, its columns as literals, and rows inserted into or
// deleted from the rows the cursor holds.
//
// Rules:
// 1. A compressed row is expanded into a buffer of the row length, never past it:
//    data that expands further is -12660; the rest of a short row is bytes of 1
//    (trailing columns NULL); the copy is converted and localised like a flat page.
// 2. Inserting and deleting make the current page flat first.
// 3. A deleted row's client blobs are released; an inserted row starts all NULL.
#pragma once

#include <cstdint>

#include "client/cursors/cursor_record.h"
#include "values/literal.h"

namespace qx::client {

// The current row: 0, or -10021 (before the first row), -10022 (after the last),
// -10112, -12660.
int16_t cursor_row_data(CursorRecord* cursor, uint8_t** row);
// A new literal (count 0) of the column (0-based index) of the current row; null after
// raising -10021, -10022, -10112 or -12660.
Literal* column_literal(CursorRecord* cursor, int32_t index);
// The 1-based number of the visible column of that name (case-blind), 0 if none.
int32_t column_number(const CursorRecord* cursor, const char* name);
// The same by object-name comparison, for the cursor a variable holds.
int32_t cursor_find_alias(Symbol* symbol, const char* name);
// Makes the current page flat. 0, -10112 or -12660.
int16_t rp_uncompress_page(CursorRecord* cursor);
// Deletes the current row. 0, -10021, -10022, -10112 or -12660.
int16_t rp_delete_row(CursorRecord* cursor);
// Inserts an all-NULL row at the current position (P = 1: before the first row; P =
// 3: after the last) and makes it current. The row, or null after raising the error.
uint8_t* cursor_insert_row(CursorRecord* cursor);

}  // namespace qx::client
