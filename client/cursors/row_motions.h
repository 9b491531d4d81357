// Row motions over a cursor's pages.
//
// Rules:
// 1. A motion returns 0 on a row, 1 when a further page must come from the server
//    first (the position is unchanged), 2 after the last row, 3 before the first row,
//    4 for a row out of range.
// 2. Every move discards the decompressed copy of the current row.
// 3. A forward-only cursor (kind not 2) drops the pages it leaves, with their client
//    blobs.
// 4. A compressed page's row pointer addresses the row's u16 length; rows are walked
//    from the page's first row.
#pragma once

#include <cstdint>

#include "client/cursors/cursor_record.h"

namespace qx::client {

inline constexpr int kMotionOnRow = 0;
inline constexpr int kMotionNeedsPage = 1;
inline constexpr int kMotionAfterLast = 2;
inline constexpr int kMotionBeforeFirst = 3;
inline constexpr int kMotionOutOfRange = 4;

// Kinds of cursor_motion.
inline constexpr int kMotionFirst = 1;
inline constexpr int kMotionLast = 2;
inline constexpr int kMotionAbsolute = 3;
inline constexpr int kMotionNext = 4;
inline constexpr int kMotionPrevious = 5;
inline constexpr int kMotionRelative = 6;

int rp_next_page(CursorRecord* cursor);
int rp_next_row(CursorRecord* cursor);
int rp_prev_row(CursorRecord* cursor);
int rp_prev_page(CursorRecord* cursor);
int rp_first_row(CursorRecord* cursor);
int rp_last_row(CursorRecord* cursor);
// 1 when the cursor is (now) before the first row, else 0.
int rp_before_rowset(CursorRecord* cursor);
int rp_absolute_row(CursorRecord* cursor, int32_t n);
int rp_relative_row(CursorRecord* cursor, int32_t n);
// Kinds 1 first, 2 last, 3 absolute, 4 next, 5 previous, 6 relative (n for 3 and 6).
int cursor_motion(CursorRecord* cursor, int32_t n, int kind);

// Page helpers shared by row access.
uint16_t page_row_count(const ResultPage* page);
bool page_compressed(const ResultPage* page);
// The row of that index (compressed: its u16 length).
uint8_t* page_row(const CursorRecord* cursor, const ResultPage* page, uint32_t index);
// Drops the decompressed copy of the current row.
void discard_decompressed_row(CursorRecord* cursor);
// Releases the client blobs of a flat page's rows (compressed pages are not examined).
void release_page_blobs(const CursorRecord* cursor, const ResultPage* page);
void release_row_blobs(const CursorRecord* cursor, const uint8_t* row);
// Unlinks the page from the list and frees it with its client blobs.
void drop_page(CursorRecord* cursor, ResultPage* page);

}  // namespace qx::client
