// The state of a Sorting Selection (kind 8), kept in Selection::state: the run pages
// in the page store with their table, the position in them, the sort state and the
// external merge. Rows sit in the pages as bytes only.
//
// 1. A page is pinned (VM_Deref) only while one step works on it and made swappable
//    again before the step returns, whatever its status.
// 2. Every handle in the page table is freed exactly once: when its rows have moved
//    (merging), when delivery has read it (state 4), or by free_sort_relation.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "common/memory/page_store.h"
#include "query/process/query_tables.h"

namespace qx {

struct ExternalMerge;  // query/sort/external_merge.h

// Sort states.
enum SortStep : uint32_t {
    kSortCollecting = 0,
    kSortInputEnded = 1,
    kSortMerging = 2,
    kSortDelivering = 3,
    kSortDeliveringMerge = 4,
    kSortDroppingOrdered = 5,
    kSortPassing = 6,
    kSortEnded = 7,
};

// Sort flags of the state (the Selection's sort_flags are what plans show).
inline constexpr uint8_t kSortExhausted = 0x01;
inline constexpr uint8_t kSortFirstPending = 0x02;
inline constexpr uint8_t kSortDropDuplicates = 0x04;
inline constexpr uint8_t kSortHasCount = 0x08;
inline constexpr uint8_t kSortKeepsPages = 0x10;  // rewindable

inline constexpr uint32_t kSortTableStep = 10;
inline constexpr uint32_t kSortTableLimit = 65524;
inline constexpr uint32_t kMaxSortRow = 65536;

// One run page: its page-store handle and the bytes of rows in it.
struct SortPage {
    VirtualMemoryHandle handle;
    uint32_t used;
};

struct SortState {
    uint32_t row_length;
    uint32_t page_size;    // run-page size
    uint32_t offset;       // fill or read offset in the current page
    uint32_t last_length;  // length of the last page at the end of input
    uint32_t current;      // index of the current page
    uint32_t last;         // index of the last page
    uint32_t capacity;     // entries of the page table
    SortPage* pages;       // server heap
    ExternalMerge* merge;  // null when none
    uint32_t step;         // SortStep
    uint32_t count_indicator;
    uint32_t count_value;  // of the duplicate count column (kSortHasCount)
    uint8_t ordered_keys;  // leading keys the input already delivers in order
    uint8_t flags;         // kSort* above
    // Group mode (ordered_keys > 0): the group's first row, and the next group's first
    // row that ended the group, both from the process arena.
    uint8_t* group_row;
    uint8_t* next_group_row;
    bool group_started;
    // Of the merges so far: pages joined without copying, pages written row by row.
    uint64_t pages_moved;
    uint64_t pages_merged;
};

inline SortState* sort_state(const Selection* selection) {
    return static_cast<SortState*>(selection->state);
}

// The run-page size for rows of this length: the smallest power of two from 4096 that
// holds 20 rows, at most 65536, 32768 taken as 65536, cut to whole rows.
uint32_t run_page_size(uint32_t row_length);

// A page table of kSortTableStep entries; -12595 when it cannot be had.
ResultCode new_page_table(SortState* sort);
// Room for one more entry after `last`: grows by kSortTableStep up to kSortTableLimit
// (beyond: -12596; a table that cannot grow: -12595).
ResultCode grow_page_table(SortState* sort);
// A fresh page of the run-page size at entry `index`; the page store's code when none.
ResultCode alloc_sort_page(SortState* sort, uint32_t index);
// Frees every page of the table and the table itself.
void free_sort_pages(SortState* sort);

// The bytes of a page, pinned until release_page; null with the store's error.
uint8_t* pin_page(VirtualMemoryHandle handle, ResultCode* code);
void release_page(VirtualMemoryHandle handle, bool modified);

// Whether the time slice of the current process is used up.
bool sort_slice_used_up();
// The current process's transaction is still active (0), or its code.
ResultCode sort_transaction_active();

}  // namespace qx
