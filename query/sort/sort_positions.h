// Positions in the sorted rows of a Sorting Selection (kind 8), by which joins re-read
// a group of equal keys. A position is {page index, offset in that page}; only a
// rewindable sort keeps rows readable after they were delivered.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "query/process/query_tables.h"

namespace qx {

struct SortPosition {
    uint32_t page;    // index in the page table
    uint32_t offset;  // bytes into that page
};

// The position is at the start: first page, offset 0.
bool first_sort_row(const Selection* sort);
// The position is at the end of the last page and the input is exhausted.
bool last_sort_row(const Selection* sort);
// The current position; -12893 at the end.
ResultCode get_next_sort_position(const Selection* sort, SortPosition* out);
// The position of the row before the current one; -12893 at the very start.
ResultCode get_prev_sort_position(const Selection* sort, SortPosition* out);
// Moves to a position; -12893 without a page table or at the end. Moving to the very
// start marks the first row pending.
ResultCode set_sort_position(Selection* sort, SortPosition position);
// set_sort_position to page 0, offset 0 (the kind's rewinding).
ResultCode rewind_sort(Selection* sort);

}  // namespace qx
