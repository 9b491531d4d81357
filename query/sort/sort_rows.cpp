#include <cstring>

#include "common/memory/server_memory.h"
#include "query/select/selection_run.h"
#include "query/sort/external_merge.h"
#include "query/sort/row_sort.h"
#include "query/sort/sort_compare.h"
#include "query/sort/sort_relation.h"
#include "query/sort/sort_state.h"

namespace qx {

namespace {

// A step that goes on to the next state without a status.
inline constexpr ResultCode kGoOn = 1;

uint32_t count_offset(const SortState* sort) {
    return (sort->flags & kSortHasCount) != 0 ? sort->count_value : kNoDuplicateCount;
}

// Sorts the first `bytes` of a page in place; the bytes left, then the transaction
// check.
ResultCode sort_page(Selection* s, uint8_t* page, uint32_t* bytes) {
    SortState* sort = sort_state(s);
    uint32_t rows = *bytes / sort->row_length;
    ResultCode code = rSort(page, &rows, sort->row_length, s->order_count, s->order_items,
                            (sort->flags & kSortDropDuplicates) != 0, count_offset(sort));
    if (code != 0) return code;
    *bytes = rows * sort->row_length;
    return sort_transaction_active();
}

// Whether the row starts a new group: it differs from the group's first row on the
// keys the input delivers in order.
bool ends_group(Selection* s, const uint8_t* row) {
    SortState* sort = sort_state(s);
    if (!sort->group_started) {
        std::memcpy(sort->group_row, row, sort->row_length);
        sort->group_started = true;
        return false;
    }
    set_compare_items(sort->ordered_keys, s->order_items);
    return compare_p(sort->group_row, row) != 0;
}

// State 0: child rows into the current page at the fill offset.
ResultCode collect(Selection* s) {
    SortState* sort = sort_state(s);
    const uint32_t length = sort->row_length;
    ResultCode code = 0;
    VirtualMemoryHandle handle = sort->pages[sort->current].handle;
    uint8_t* page = pin_page(handle, &code);
    if (page == nullptr) return code;
    for (;;) {
        if (sort->offset + length > sort->page_size) {
            uint32_t used = sort->offset;
            code = sort_page(s, page, &used);
            sort->offset = used;
            if (code != 0) break;
            if (2 * used <= sort->page_size) continue;
            sort->pages[sort->current].used = used;
            release_page(handle, true);
            code = grow_page_table(sort);
            if (code == 0) code = alloc_sort_page(sort, sort->current + 1);
            if (code != 0) return code;
            sort->last = ++sort->current;
            sort->offset = 0;
            handle = sort->pages[sort->current].handle;
            page = pin_page(handle, &code);
            if (page == nullptr) return code;
            continue;
        }
        uint8_t* row = page + sort->offset;
        // The input writes its columns only: the bytes between and after them, which
        // travel with the row, read as zero rather than as whatever the page held.
        std::memset(row, 0, length);
        code = fetch_selection(s->first, row);
        if (code == kEndOfData) {
            sort->flags |= kSortExhausted;
            sort->step = kSortInputEnded;
            code = kGoOn;
            break;
        }
        if (code != 0) break;
        if (sort->ordered_keys > 0 && ends_group(s, row)) {
            std::memcpy(sort->next_group_row, row, length);
            sort->step = kSortInputEnded;
            code = kGoOn;
            break;
        }
        sort->offset += length;
    }
    release_page(handle, true);
    return code;
}

// State 1: the last page sorted; a merge opened over several pages.
ResultCode end_input(Selection* s) {
    SortState* sort = sort_state(s);
    SortPage& last = sort->pages[sort->current];
    ResultCode code = 0;
    uint8_t* page = pin_page(last.handle, &code);
    if (page == nullptr) return code;
    uint32_t used = sort->offset;
    code = sort_page(s, page, &used);
    release_page(last.handle, true);
    if (code != 0) return code;
    sort->offset = used;
    last.used = used;
    sort->last = sort->current;
    if (used == 0) {
        VM_Free(last.handle);
        last = SortPage{};
        if (sort->current == 0) {
            sort->step = kSortEnded;
            return kEndOfData;
        }
        sort->last = sort->current - 1;
    }
    sort->last_length = sort->pages[sort->last].used;
    if (sort->last > 0 && s->order_count > 0) {
        code = vm_merge_open(sort, s->order_count, s->order_items, &sort->merge);
        if (code != 0) return code;
    }
    sort->current = 0;
    sort->offset = 0;
    sort->step = kSortMerging;
    return sort_slice_used_up() ? kSliceUsedUp : kGoOn;
}

// The merged run becomes the page table.
ResultCode take_merged_run(SortState* sort) {
    ExternalMerge* merge = sort->merge;
    std::vector<SortPage> run = std::move(merge->stack.back());
    merge->stack.pop_back();
    sort->pages_moved += merge->pages_moved;
    sort->pages_merged += merge->pages_merged;
    vm_merge_close(merge);
    sort->merge = nullptr;
    if (run.size() > sort->capacity) {
        if (run.size() > kSortTableLimit) {
            for (SortPage& p : run) VM_Free(p.handle);
            return kServerNoMemory;
        }
        auto* pages = static_cast<SortPage*>(sql_realloc(sort->pages, run.size() * sizeof(SortPage)));
        if (pages == nullptr) {
            for (SortPage& p : run) VM_Free(p.handle);
            return kSortMemoryOverflow;
        }
        sort->pages = pages;
        sort->capacity = static_cast<uint32_t>(run.size());
    }
    for (uint32_t i = 0; i < sort->capacity; ++i) sort->pages[i] = i < run.size() ? run[i] : SortPage{};
    // Empty when state 4 delivered every row already.
    sort->last = run.empty() ? 0 : static_cast<uint32_t>(run.size()) - 1;
    return 0;
}

// State 2.
ResultCode merge_step(Selection* s) {
    SortState* sort = sort_state(s);
    if (sort->merge != nullptr) {
        ResultCode code = vm_merge(sort->merge);
        if (code != 0) {
            if (code == kSliceUsedUp) {
                const ResultCode active = sort_transaction_active();
                if (active != 0) return active;
            }
            const PairMerge& pair = sort->merge->pair;
            if (merging_last_pair(sort->merge) && (sort->flags & kSortKeepsPages) == 0 &&
                pair.delivered < pair.out.size()) {
                sort->step = kSortDeliveringMerge;
                sort->offset = 0;
            }
            return code;
        }
        code = take_merged_run(sort);
        if (code != 0) return code;
    }
    sort->current = 0;
    sort->offset = 0;
    sort->step = kSortDelivering;
    return kGoOn;
}

// Group mode: the next group's first row goes to the start of the first page, every
// other page is freed and collecting starts again.
ResultCode next_group(Selection* s) {
    SortState* sort = sort_state(s);
    for (uint32_t i = 1; i <= sort->last; ++i) {
        if (sort->pages[i].handle != 0) VM_Free(sort->pages[i].handle);
        sort->pages[i] = SortPage{};
    }
    ResultCode code = 0;
    // Delivery while merging may have read and freed every page.
    if (sort->pages[0].handle == 0) {
        code = alloc_sort_page(sort, 0);
        if (code != 0) return code;
    }
    SortPage& first = sort->pages[0];
    uint8_t* page = pin_page(first.handle, &code);
    if (page == nullptr) return code;
    std::memcpy(page, sort->next_group_row, sort->row_length);
    std::memcpy(sort->group_row, sort->next_group_row, sort->row_length);
    release_page(first.handle, true);
    first.used = 0;
    sort->current = sort->last = 0;
    sort->offset = sort->row_length;
    sort->step = kSortCollecting;
    return kGoOn;
}

// Copies the row at the offset of the page and moves past it; counts it.
ResultCode read_row(Selection* s, const SortPage& page, uint8_t* destination) {
    SortState* sort = sort_state(s);
    ResultCode code = 0;
    const uint8_t* bytes = pin_page(page.handle, &code);
    if (bytes == nullptr) return code;
    std::memcpy(destination, bytes + sort->offset, sort->row_length);
    release_page(page.handle, false);
    sort->offset += sort->row_length;
    ++s->rows;
    return 0;
}

// State 3: the row at the position.
ResultCode get_row(Selection* s, uint8_t* destination) {
    SortState* sort = sort_state(s);
    if (sort_slice_used_up()) return kSliceUsedUp;
    while (sort->current < sort->last && sort->offset >= sort->pages[sort->current].used) {
        ++sort->current;
        sort->offset = 0;
    }
    const SortPage& page = sort->pages[sort->current];
    if (sort->offset >= page.used) {
        if ((sort->flags & kSortExhausted) != 0) return kEndOfData;
        return next_group(s);
    }
    const ResultCode code = read_row(s, page, destination);
    if (code == 0) sort->flags &= static_cast<uint8_t>(~kSortFirstPending);
    return code;
}

// State 4: the next row of the last merge's output, each page freed once read.
ResultCode merge_row(Selection* s, uint8_t* destination) {
    SortState* sort = sort_state(s);
    if (sort_slice_used_up()) return kSliceUsedUp;
    PairMerge& pair = sort->merge->pair;
    if (pair.delivered >= pair.out.size()) {
        pair.out.erase(pair.out.begin(), pair.out.end());
        pair.delivered = 0;
        sort->step = kSortMerging;
        return kGoOn;
    }
    SortPage& page = pair.out[pair.delivered];
    const ResultCode code = read_row(s, page, destination);
    if (code != 0) return code;
    if (sort->offset >= page.used) {
        VM_Free(page.handle);
        page.handle = 0;
        ++pair.delivered;
        sort->offset = 0;
    }
    return 0;
}

// State 5: input in key order; equal neighbours joined, their counts added. The kept
// row lives in the first page, the second row slot serves as room for a swap. The
// input's row is read into the destination with no page of this sort pinned: the
// input may be a sort or a merge that pins pages of its own (rule 20 of the folder).
ResultCode drop_ordered(Selection* s, uint8_t* destination) {
    SortState* sort = sort_state(s);
    const uint32_t length = sort->row_length;
    const VirtualMemoryHandle kept_handle = sort->pages[0].handle;
    const VirtualMemoryHandle spare_handle = sort->pages[sort->last].handle;
    for (;;) {
        const bool first = (sort->flags & kSortFirstPending) != 0;
        ResultCode code = fetch_selection(s->first, destination);
        const bool ended = code == kEndOfData;
        if (ended && first) sort->step = kSortEnded;
        if (code != 0 && (!ended || first)) return code;
        uint8_t* kept = pin_page(kept_handle, &code);
        if (kept == nullptr) return code;
        if (ended) {
            std::memcpy(destination, kept, length);
            release_page(kept_handle, false);
            sort->step = kSortEnded;
            ++s->rows;
            return 0;
        }
        if (first) {
            std::memcpy(kept, destination, length);
            sort->flags &= static_cast<uint8_t>(~kSortFirstPending);
            release_page(kept_handle, true);
            continue;
        }
        set_row_sort(length, s->order_count, s->order_items, true, count_offset(sort));
        if (qsort_globals.compare(kept, destination) == 0) {
            add_duplicate_count(kept, destination);
            release_page(kept_handle, true);
            continue;
        }
        uint8_t* spare = pin_page(spare_handle, &code);
        if (spare == nullptr) {
            release_page(kept_handle, false);
            return code;
        }
        if (sort->last == 0) spare += length;
        std::memcpy(spare, destination, length);
        std::memcpy(destination, kept, length);
        std::memcpy(kept, spare, length);
        release_page(spare_handle, true);
        release_page(kept_handle, true);
        ++s->rows;
        return 0;
    }
}

}  // namespace

ResultCode sort_relation_row(Selection* s, uint8_t* destination) {
    SortState* sort = sort_state(s);
    for (;;) {
        ResultCode code = 0;
        switch (sort->step) {
            case kSortPassing:
                code = fetch_selection(s->first, destination);
                if (code == 0) ++s->rows;
                return code;
            case kSortCollecting: code = collect(s); break;
            case kSortInputEnded: code = end_input(s); break;
            case kSortMerging: code = merge_step(s); break;
            case kSortDelivering: code = get_row(s, destination); break;
            case kSortDeliveringMerge: code = merge_row(s, destination); break;
            case kSortDroppingOrdered: return drop_ordered(s, destination);
            default: return kEndOfData;
        }
        if (code != kGoOn) return code;
    }
}

ResultCode free_sort_relation(Selection* s) {
    SortState* sort = sort_state(s);
    s->order_count = 0;
    s->order_items = nullptr;
    if (sort == nullptr) return 0;
    if (sort->merge != nullptr) {
        sort->pages_moved += sort->merge->pages_moved;
        sort->pages_merged += sort->merge->pages_merged;
    }
    vm_merge_close(sort->merge);
    sort->merge = nullptr;
    free_sort_pages(sort);
    sort->flags |= kSortExhausted;
    sort->step = kSortEnded;
    return 0;
}

}  // namespace qx
