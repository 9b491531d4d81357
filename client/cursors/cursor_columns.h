// Columns of a cursor named by the DAL (an OBJNAME name or a 1-based number over the
// visible columns) and values stored into its current row: what the machine's ops 57
// and 59 and the library's cursor functions share.
//
// Rules:
// 1. Rows change only in a changeable cursor: end of data and kind 2 (-10023).
// 2. A value is converted to the column's type before it is stored; a failed
//    conversion stores nothing more and leaves its error.
// 3. A blob column gives up the client blob it held and takes one reference on the
//    new one.
#pragma once

#include <cstdint>

#include "client/cursors/cursor_record.h"
#include "values/literal.h"

namespace qx::client {

// Whether rows of the cursor may change.
bool cursor_changeable(const CursorRecord* cursor);
// The 0-based index of the visible column the literal names, or -1 after raising:
// -401 a non-basic value, -12385 NULL, -10150 a text that is no OBJNAME, -12156 an
// unknown name (with it), -12155 a number outside 1 .. visible columns.
int32_t cursor_column_index(const CursorRecord* cursor, const Literal* column);
// The writable current row, or null after raising -10023, -10021, -10022 or the
// error of making the page flat.
uint8_t* prepare_update_row(CursorRecord* cursor);
// Stores the values in order from the column on, up to the last visible column (the
// rest ignored); a null value skips its column. 1, or 0 when a value could not be
// converted. The values stay the caller's.
int set_cursor_columns(CursorRecord* cursor, uint8_t* row, int32_t first, Literal* const* values,
                       int32_t count);
// One value (freed afterwards).
int set_cursor_column(CursorRecord* cursor, uint8_t* row, int32_t index, Literal* value);

// The services of ops 57 and 59 (dal/services/client_services.point).
Literal* cursor_column_value(Literal* cursor, Literal* column);
int store_cursor_column(Literal* cursor, Literal* column, Literal* value);

}  // namespace qx::client
