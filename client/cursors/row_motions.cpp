/*
 * Moves a cursor through its linked list of result pages and reports where it landed. Position,
 * current_page, row_index, current_row and row_number together describe the place, and each motion
 * updates them as a set. When the held pages do not reach far enough and end of data is not set, a
 * motion returns kMotionNeedsPage with the place unchanged, so it can be repeated after a page is
 * added. Scrollable cursors keep their pages; others drop the pages behind them when they step to
 * a following page. The expansion buffer belongs to one row and is discarded before the cursor
 * moves to another.
 */
#include "client/cursors/row_motions.h"

#include <algorithm>
#include <climits>

#include "client/cursors/result_pages.h"
#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "common/memory/small_objects.h"
#include "values/literal.h"
#include "values/type_word.h"

namespace qx::client {

namespace {

namespace sa = server_answer;

// The 2-byte size plus the data, padded to an even length: a size of 7 gives 2 + 8 = 10.
size_t compressed_row_step(const uint8_t* row) {
    return 2 + ((static_cast<size_t>(load_le16(row)) + 1) & ~size_t{1});
}

bool scrollable(const CursorRecord* cursor) {
    return cursor->kind == kCursorScrollable;
}

// On the row of the page (P = 2).
void place(CursorRecord* cursor, ResultPage* page, uint32_t index) {
    cursor->position = kOnRow;
    cursor->current_page = page;
    cursor->row_index = static_cast<uint16_t>(index);
    cursor->current_row = page_row(cursor, page, index);
}

// Without end of data nothing changes. Otherwise the cursor goes after the last row; current_page
// and current_row keep their values, so code must check the position before using them.
int next_page_missing(CursorRecord* cursor, int32_t row_number) {
    if (!cursor->end_of_data) return kMotionNeedsPage;
    cursor->row_number = row_number;
    cursor->position = kAfterLastRow;
    return kMotionAfterLast;
}

}  // namespace

uint16_t page_row_count(const ResultPage* page) {
    return load_le16(page->bytes + sa::kPageRowCount);
}

bool page_compressed(const ResultPage* page) {
    return page->bytes[sa::kPageCompressed] != 0;
}

// Compressed rows vary in size, so reaching index 3 means stepping over rows 0 to 2. The sizes are
// read from the page itself, so index must stay below the row count.
uint8_t* page_row(const CursorRecord* cursor, const ResultPage* page, uint32_t index) {
    uint8_t* row = page->bytes + sa::kPageRows;
    if (!page_compressed(page)) return row + static_cast<size_t>(index) * cursor->row_length;
    for (uint32_t i = 0; i < index; ++i) row += compressed_row_step(row);
    return row;
}

// Must run whenever the current row changes; otherwise cursor_row_data would keep returning the
// expansion of the earlier row.
void discard_decompressed_row(CursorRecord* cursor) {
    free_memory(cursor->decompressed_row);
    cursor->decompressed_row = nullptr;
}

// Expects a flat row, since it uses the column offsets directly. NULL values and columns that do
// not fit in the row length are skipped.
void release_row_blobs(const CursorRecord* cursor, const uint8_t* row) {
    for (int16_t i = 0; i < cursor->column_count; ++i) {
        const ColumnDescriptor& column = cursor->columns[i];
        const uint32_t code = type_code(column.type);
        if (code != kTypeLongbin && code != kTypeLongchar) continue;
        if (column.null_offset >= cursor->row_length || row[column.null_offset] != 0) continue;
        if (column.value_offset + type_length(column.type) > cursor->row_length) continue;
        free_client_blob(row + column.value_offset);
    }
}

void release_page_blobs(const CursorRecord* cursor, const ResultPage* page) {
    // The rows of a compressed page are still packed, so column offsets cannot be applied to them.
    if (page_compressed(page) || cursor->columns == nullptr) return;
    const uint16_t rows = page_row_count(page);
    for (uint32_t i = 0; i < rows; ++i) release_row_blobs(cursor, page_row(cursor, page, i));
}

// Unlinks the page, then releases its blobs and frees it, so a caller that needs page->next must
// read it first. If the page was current, both pointers become null, but position, row_index and
// row_number are left for the caller to set.
void drop_page(CursorRecord* cursor, ResultPage* page) {
    if (page->previous != nullptr) page->previous->next = page->next;
    else cursor->first_page = page->next;
    if (page->next != nullptr) page->next->previous = page->previous;
    else cursor->last_page = page->previous;
    if (cursor->current_page == page) {
        cursor->current_page = nullptr;
        cursor->current_row = nullptr;
    }
    release_page_blobs(cursor, page);
    free_result_page(page);
}

// Goes to the first row of the following page. Outside the before-first case it expects the cursor
// on the last row of its page, because row_number grows by just one.
int rp_next_page(CursorRecord* cursor) {
    discard_decompressed_row(cursor);
    if (cursor->position == kAfterLastRow) return kMotionAfterLast;
    if (cursor->position == kBeforeFirstRow) {
        if (cursor->first_page == nullptr) return next_page_missing(cursor, 1);
        cursor->row_number = 1;
        place(cursor, cursor->first_page, 0);
        return kMotionOnRow;
    }
    ResultPage* next = cursor->current_page != nullptr ? cursor->current_page->next : cursor->first_page;
    if (next == nullptr) return next_page_missing(cursor, cursor->row_number + 1);
    // Several pages may go at once, since rp_last_row and rp_absolute_row can skip pages without
    // dropping them. The current page is among those dropped, so place has to come afterwards.
    if (!scrollable(cursor))
        while (cursor->first_page != next) drop_page(cursor, cursor->first_page);
    ++cursor->row_number;
    place(cursor, next, 0);
    return kMotionOnRow;
}

int rp_next_row(CursorRecord* cursor) {
    ResultPage* page = cursor->current_page;
    // On a page of 10 rows, row_index 9 is the last, and the move passes to rp_next_page.
    if (cursor->position != kOnRow || page == nullptr || cursor->row_index + 1u >= page_row_count(page))
        return rp_next_page(cursor);
    discard_decompressed_row(cursor);
    ++cursor->row_number;
    ++cursor->row_index;
    // Steps from the current row, which avoids the walk from the start of the page that place
    // makes on compressed pages.
    cursor->current_row += page_compressed(page) ? compressed_row_step(cursor->current_row) : cursor->row_length;
    return kMotionOnRow;
}

int rp_prev_page(CursorRecord* cursor) {
    discard_decompressed_row(cursor);
    if (cursor->position == kBeforeFirstRow) return kMotionBeforeFirst;
    // After the last row, row_number is one more than the rows received: with 10 rows it goes from
    // 11 to 10, matching the last row of the last page.
    --cursor->row_number;
    ResultPage* page = cursor->position == kAfterLastRow ? cursor->last_page
                       : cursor->current_page != nullptr ? cursor->current_page->previous
                                                         : nullptr;
    if (page == nullptr) {
        cursor->position = kBeforeFirstRow;
        cursor->current_page = nullptr;
        cursor->current_row = nullptr;
        cursor->row_index = 0;
        return kMotionBeforeFirst;
    }
    // Expects the page to hold at least one row.
    place(cursor, page, page_row_count(page) - 1u);
    return kMotionOnRow;
}

int rp_prev_row(CursorRecord* cursor) {
    if (cursor->position != kOnRow || cursor->current_page == nullptr || cursor->row_index == 0)
        return rp_prev_page(cursor);
    discard_decompressed_row(cursor);
    --cursor->row_number;
    // A compressed row records its own size but not that of the row before it, so going back means
    // finding the row again from the start of the page.
    place(cursor, cursor->current_page, cursor->row_index - 1u);
    return kMotionOnRow;
}

// A scrollable cursor returns to row 1. Any other cursor cannot go back, so it stays on its
// current row, or reports after-last if it has passed the end.
int rp_first_row(CursorRecord* cursor) {
    if (cursor->position == kBeforeFirstRow) return rp_next_page(cursor);
    if (scrollable(cursor)) {
        if (cursor->first_page == nullptr) return next_page_missing(cursor, 1);
        if (cursor->row_number == 1 && cursor->position == kOnRow) return kMotionOnRow;
        discard_decompressed_row(cursor);
        cursor->row_number = 1;
        place(cursor, cursor->first_page, 0);
        return kMotionOnRow;
    }
    if (cursor->position == kAfterLastRow) return kMotionAfterLast;
    if (cursor->current_page != nullptr) return kMotionOnRow;
    if (cursor->first_page == nullptr) return next_page_missing(cursor, cursor->row_number);
    discard_decompressed_row(cursor);
    place(cursor, cursor->first_page, 0);
    return kMotionOnRow;
}

int rp_last_row(CursorRecord* cursor) {
    // Until end of data, the last page held may not be the last of the result.
    if (!cursor->end_of_data) return kMotionNeedsPage;
    ResultPage* last = cursor->last_page;
    // An empty result leaves row_number at 1, one past its zero rows, so stepping back gives 0.
    if (last == nullptr) {
        cursor->row_number = 1;
        cursor->position = kAfterLastRow;
        return kMotionAfterLast;
    }
    if (cursor->position == kOnRow && cursor->row_number == cursor->rows_received) return kMotionOnRow;
    discard_decompressed_row(cursor);
    cursor->row_number = cursor->rows_received;
    place(cursor, last, page_row_count(last) - 1u);
    return kMotionOnRow;
}

// Returns 1 when the cursor stands before the first row and 0, without moving, when it is not
// scrollable and has already left that position.
int rp_before_rowset(CursorRecord* cursor) {
    if (cursor->position == kBeforeFirstRow) return 1;
    if (!scrollable(cursor)) return 0;
    discard_decompressed_row(cursor);
    cursor->row_number = 0;
    cursor->position = kBeforeFirstRow;
    cursor->current_page = nullptr;
    cursor->current_row = nullptr;
    cursor->row_index = 0;
    return 1;
}

int rp_absolute_row(CursorRecord* cursor, int32_t n) {
    const int32_t received = cursor->rows_received;
    // The cursor already has this number, so the answer comes from n and the rows received, and
    // nothing moves.
    if (n == cursor->row_number) {
        if (n <= 0) return kMotionBeforeFirst;
        if (received >= 0 && n > received) return kMotionAfterLast;
        return kMotionOnRow;
    }
    if (n <= 0) return rp_before_rowset(cursor) ? kMotionBeforeFirst : kMotionOnRow;
    if (received >= 0 && n > received) {
        if (cursor->position == kAfterLastRow) return kMotionAfterLast;
        // Going past the end runs through the last row, so row_number ends one past the count:
        // with 10 rows received, n = 15 leaves it at 11. Without end of data, rp_last_row asks for
        // a page instead.
        const int last = rp_last_row(cursor);
        return last == kMotionOnRow ? rp_next_row(cursor) : last;
    }
    ResultPage* page = cursor->first_page;
    int64_t before = 0;
    if (n > cursor->row_number && cursor->current_page != nullptr) {
        page = cursor->current_page;
        // Counts the rows in front of the current page so that a forward search can start there.
        // On row 25 with row_index 4, before is 20; for n = 33 and pages of 10 rows, the loop
        // passes this page, before becomes 30, and the index on the next page is 33 - 30 - 1 = 2.
        before = static_cast<int64_t>(cursor->row_number) - cursor->row_index - 1;
    }
    for (; page != nullptr; page = page->next) {
        const uint16_t rows = page_row_count(page);
        if (n <= before + rows) break;
        before += rows;
    }
    // The search changed nothing in the cursor, so the same call can be made again once another
    // page is held.
    if (page == nullptr) return cursor->end_of_data ? kMotionOutOfRange : kMotionNeedsPage;
    discard_decompressed_row(cursor);
    cursor->row_number = n;
    place(cursor, page, static_cast<uint32_t>(n - before - 1));
    return kMotionOnRow;
}

int rp_relative_row(CursorRecord* cursor, int32_t n) {
    // The sum is formed in 64 bits and clamped, so a huge n cannot wrap around. From row 3, n = -5
    // gives -2, which rp_absolute_row treats as before the first row.
    const int64_t target = static_cast<int64_t>(cursor->row_number) + n;
    return rp_absolute_row(cursor, static_cast<int32_t>(std::clamp<int64_t>(target, INT32_MIN, INT32_MAX)));
}

// n matters for the absolute and relative kinds; the others ignore it. An unknown kind returns
// kMotionOutOfRange and leaves the cursor where it is.
int cursor_motion(CursorRecord* cursor, int32_t n, int kind) {
    switch (kind) {
        case kMotionFirst: return rp_first_row(cursor);
        case kMotionLast: return rp_last_row(cursor);
        case kMotionAbsolute: return rp_absolute_row(cursor, n);
        case kMotionNext: return rp_next_row(cursor);
        case kMotionPrevious: return rp_prev_row(cursor);
        case kMotionRelative: return rp_relative_row(cursor, n);
        default: return kMotionOutOfRange;
    }
}

}  // namespace qx::client
