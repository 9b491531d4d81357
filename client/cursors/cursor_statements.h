// The cursor statements of the `command` table: 58 NEXT PAGE, 59 FETCH, 60 DESELECT,
// 64 EXTRACT, 65 RESET, 66 NEXT ROW.
//
// Rules:
// 1. Each names its cursor variable (after OF or INTO, or alone) or uses $cursor; an
//    unknown name raises -10004. FETCH, NEXT ROW, RESET and NEXT PAGE need an active
//    cursor; EXTRACT on a variable without one does nothing; DESELECT takes the
//    variable as it is.
// 2. FETCH, EXTRACT and NEXT PAGE return 0 when a page was requested (the statement
//    runs again once it is there), 1 when done. NEXT ROW returns 0 on a row, 1 when
//    the rows are over, 2 when it must run again after a page.
// 3. A page that cannot be requested ends the data: the cursor gets end of data and
//    the motion is made again.
#pragma once

#include <cstdint>

#include "client/cursors/cursor_record.h"
#include "values/literal.h"

namespace qx::client {

intptr_t cursor_next_page_stat(const char* text);
intptr_t cursor_fetch_stat(const char* text);
intptr_t cursor_deselect_stat(const char* text);
intptr_t cursor_extract_stat(const char* text);
intptr_t cursor_reset_stat(const char* text);
intptr_t cursor_next_row_stat(const char* text);

// The DAL's row services over a cursor object (codes as the runtime documents them):
// the first row: 0, 100 for an empty cursor, -12890 when a page must be requested;
// the next row: 0, -12894 while a page is awaited, -12893 at the end.
int16_t service_first_row(void* cursor);
int16_t service_next_row(void* cursor);
// What the output position says: 0 a row in hand, 1 a page awaited, 2 ended.
int service_output_state(void* cursor);
// The current row (-10021, -10022 without one).
int16_t service_row_data(void* cursor, const uint8_t** row);
// The column of that name of $cursor's current row, or null.
Literal* current_cursor_column(const char* name);

}  // namespace qx::client
