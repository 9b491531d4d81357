// The external merge of a sort's run pages: the runs (each page a sorted run at the
// start) are merged as a binary tree, the first count / 2 runs first, page by page,
// with the slice checked before every page step so that a long merge yields and the
// next call resumes at the same merge and page.
//
// 1. Runs that do not overlap are joined by moving their page entries; a page that
//    ends below the other run's current row moves to the output as it is; only
//    overlapping pages are merged row by row into fresh pages.
// 2. A page handle is freed as soon as its rows have moved; vm_merge_close frees every
//    handle the merge still holds.
// 3. Equal rows are joined (duplicate counts added) when the sort removes duplicates.
#pragma once

#include <cstdint>
#include <vector>

#include "common/base/result_code.h"
#include "query/process/compare_item.h"
#include "query/sort/sort_state.h"

namespace qx {

// The merge of two runs in progress.
struct PairMerge {
    std::vector<SortPage> first, second;  // the two runs
    size_t first_at = 0, second_at = 0;    // current entries
    uint32_t first_offset = 0, second_offset = 0;
    bool started = false;
    std::vector<SortPage> out;             // output pages, in order
    size_t delivered = 0;                  // output pages read while merging (state 4)
    SortPage fill{};                       // the output page being filled
};

struct ExternalMerge {
    uint32_t row_length = 0;
    uint32_t page_size = 0;
    bool remove_duplicates = false;
    uint32_t count_offset = 0;
    int32_t item_count = 0;
    const CompareItem* items = nullptr;
    // The merge tree in post-order: a run number, or kMergeStep for a pair merge of the
    // two runs on top of the stack.
    std::vector<int32_t> program;
    size_t next = 0;  // the depth to resume at
    std::vector<SortPage> initial;                // the runs, one page each
    std::vector<std::vector<SortPage>> stack;     // merged runs waiting for their pair
    bool pairing = false;
    PairMerge pair;
    uint64_t pages_moved = 0;   // pages that reached the output without copying
    uint64_t pages_merged = 0;  // output pages written row by row
};

inline constexpr int32_t kMergeStep = -1;

// Opens a merge over the sort's pages 0..last (their entries move into the merge and
// are cleared in the table). -12596 without memory.
ResultCode vm_merge_open(SortState* sort, int32_t item_count, const CompareItem* items,
                         ExternalMerge** out);
// Goes on merging: 0 when done (the result run in `merge->stack.back()`), -12892 when
// the slice was used up before a page step, or the page store's code.
ResultCode vm_merge(ExternalMerge* merge);
// Whether the pair merge in progress is the last one.
bool merging_last_pair(const ExternalMerge* merge);
// Frees every page the merge holds, then the merge.
void vm_merge_close(ExternalMerge* merge);

}  // namespace qx
