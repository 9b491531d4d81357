/*
 * Reports and moves the point from which a sort delivers its rows, kept in the sort state as a
 * page index and a byte offset. The end of one page and the start of the next mean the same row;
 * the getter for the current position returns the second form, because set_sort_position refuses
 * an offset equal to a page's used bytes. Rewinding depends on the step the sort has reached.
 */
#include "query/sort/sort_positions.h"

#include "query/select/selection_run.h"
#include "query/sort/sort_state.h"

namespace qx {

namespace {

// The position normalised past the end of full pages; false when it is at the end.
bool current_position(const SortState* sort, SortPosition* out) {
    if (sort == nullptr || sort->pages == nullptr) return false;
    uint32_t page = sort->current;
    uint32_t offset = sort->offset;
    // With 80 bytes used in page 0, {0, 80} becomes {1, 0}. The sort's own position stays
    // unchanged.
    while (page < sort->last && offset >= sort->pages[page].used) {
        ++page;
        offset = 0;
    }
    if (page > sort->last || offset >= sort->pages[page].used) return false;
    *out = SortPosition{page, offset};
    return true;
}

}  // namespace

bool first_sort_row(const Selection* s) {
    const SortState* sort = sort_state(s);
    return sort != nullptr && sort->current == 0 && sort->offset == 0;
}

bool last_sort_row(const Selection* s) {
    const SortState* sort = sort_state(s);
    SortPosition p{};
    // Running out of pages is not enough: when input is sorted group by group, another group may
    // follow until the input is exhausted.
    return sort != nullptr && (sort->flags & kSortExhausted) != 0 && !current_position(sort, &p);
}

ResultCode get_next_sort_position(const Selection* s, SortPosition* out) {
    return current_position(sort_state(s), out) ? ResultCode{0} : kEndOfData;
}

ResultCode get_prev_sort_position(const Selection* s, SortPosition* out) {
    const SortState* sort = sort_state(s);
    if (sort == nullptr || sort->pages == nullptr) return kEndOfData;
    uint32_t page = sort->current;
    uint32_t offset = sort->offset;
    // With rows of 20 bytes and 80 used in page 0, {1, 0} steps back to offset 80 of page 0 and
    // yields {0, 60}. The loop also passes over pages with nothing used.
    while (offset == 0) {
        if (page == 0) return kEndOfData;
        --page;
        offset = sort->pages[page].used;
    }
    *out = SortPosition{page, offset - sort->row_length};
    return 0;
}

ResultCode set_sort_position(Selection* s, SortPosition position) {
    SortState* sort = sort_state(s);
    if (sort == nullptr || sort->pages == nullptr || position.page > sort->last ||
        position.offset >= sort->pages[position.page].used)
        return kEndOfData;
    sort->current = position.page;
    sort->offset = position.offset;
    // get_row clears this flag again once it has delivered a row.
    if (position.page == 0 && position.offset == 0) sort->flags |= kSortFirstPending;
    return 0;
}

ResultCode rewind_sort(Selection* s) {
    SortState* sort = sort_state(s);
    if (sort == nullptr) return kServerNotImplemented;
    s->rows = 0;
    switch (sort->step) {
        // A passing sort holds no rows, so only its input can start over.
        case kSortPassing: return rewind_selection(s->first);
        case kSortDelivering: {
            const ResultCode code = set_sort_position(s, SortPosition{0, 0});
            // Having no row at the start is no failure of the rewind; the next read reports the
            // end.
            return code == kEndOfData ? ResultCode{0} : code;
        }
        case kSortCollecting:
            // Nothing has been collected yet, so the sort is still at its start.
            if (sort->current == 0 && sort->offset == 0) return 0;
            return kServerNotImplemented;
        case kSortEnded: return 0;  // no rows: the end again
        default: return kServerNotImplemented;
    }
}

}  // namespace qx
