// Sorting an array of fixed-length rows in place by CompareItems: a merge sort that
// can drop duplicate rows, adding their duplicate counts to the row kept.
//
// 1. The sort is stable: rows with equal keys keep their input order (the first one
//    is the one kept when duplicates are dropped).
// 2. Rows of at most 4 bytes carry no duplicate count.
// 3. qsort_merge reads the qsort globals that rSort sets immediately before it.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "query/process/compare_item.h"

namespace qx {

inline constexpr uint32_t kNoDuplicateCount = 0xFFFFFFFF;
// Up to this many rows are sorted without splitting.
inline constexpr uint32_t kSmallSortRows = 30;

using RowCompare = int32_t (*)(const uint8_t* left, const uint8_t* right);

// The qsort globals: what qsort_merge sorts with.
struct RowSortGlobals {
    uint32_t row_length = 0;
    RowCompare compare = nullptr;
    bool remove_duplicates = false;
    uint32_t count_offset = kNoDuplicateCount;  // value offset of the i32 duplicate count
};
extern RowSortGlobals qsort_globals;

// One 4-byte INTEGER key without a sequence, compared inline in the order of
// compare1_p_wm (NULLs after values in both directions).
struct IntKeyCompare {
    uint32_t indicator_offset;
    uint32_t value_offset;
    bool descending;
    int32_t operator()(const uint8_t* left, const uint8_t* right) const {
        const int32_t null_left = left[indicator_offset] != 0 ? 1 : 0;
        const int32_t null_right = right[indicator_offset] != 0 ? 1 : 0;
        if ((null_left | null_right) != 0) return null_left - null_right;
        const int32_t a = load_value<int32_t>(left + value_offset);
        const int32_t b = load_value<int32_t>(right + value_offset);
        const int32_t c = (a > b) - (a < b);
        return descending ? -c : c;
    }
};

// Whether the qsort globals and the comparison globals are one such key; fills
// `compare` when they are.
bool int_key_compare(IntKeyCompare* compare);

// Sets the comparison globals (compare_p over the items, or the one-key form for a
// single key without a sequence) and the qsort globals.
void set_row_sort(uint32_t row_length, int32_t item_count, const CompareItem* items,
                  bool remove_duplicates, uint32_t count_offset);

// Sorts *count rows of row_length bytes at `rows`; *count shrinks by the duplicates
// removed. -12596 when the work buffers cannot be had.
ResultCode rSort(uint8_t* rows, uint32_t* count, uint32_t row_length, int32_t item_count,
                 const CompareItem* items, bool remove_duplicates, uint32_t count_offset);

// Writes the `count` rows of `source` to `destination` in order; `scratch` holds
// `count` rows and may be overwritten, as may `source`. Returns the rows written.
uint32_t qsort_merge(uint8_t* destination, uint32_t count, uint8_t* source, uint8_t* scratch);

// Adds the duplicate count of `from` to the one of `into` (when the rows carry one).
void add_duplicate_count(uint8_t* into, const uint8_t* from);

}  // namespace qx
