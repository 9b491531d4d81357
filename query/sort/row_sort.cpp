#include "query/sort/row_sort.h"

#include <cstring>

#include "common/memory/server_memory.h"
#include "query/sort/sort_compare.h"
#include "values/type_word.h"

namespace qx {

RowSortGlobals qsort_globals;

namespace {

// Appends `row` after the `kept` rows at `out`, or joins it to the last one when
// duplicates are dropped and it equals that row; returns the new count.
uint32_t put_row(uint8_t* out, uint32_t kept, const uint8_t* row) {
    const RowSortGlobals& g = qsort_globals;
    if (g.remove_duplicates && kept > 0) {
        uint8_t* last = out + static_cast<size_t>(kept - 1) * g.row_length;
        if (g.compare(last, row) == 0) {
            add_duplicate_count(last, row);
            return kept;
        }
    }
    if (out + static_cast<size_t>(kept) * g.row_length != row)
        std::memcpy(out + static_cast<size_t>(kept) * g.row_length, row, g.row_length);
    return kept + 1;
}

// Up to 30 rows: an insertion sort of row pointers (stable), then copied in order.
uint32_t small_sort(uint8_t* destination, uint32_t count, const uint8_t* source) {
    const uint32_t length = qsort_globals.row_length;
    const uint8_t* order[kSmallSortRows];
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* row = source + static_cast<size_t>(i) * length;
        uint32_t j = i;
        while (j > 0 && qsort_globals.compare(order[j - 1], row) > 0) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = row;
    }
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; ++i) kept = put_row(destination, kept, order[i]);
    return kept;
}

// Copies `count` rows to the end of `kept` rows; duplicates of the joint dropped.
uint32_t append_rows(uint8_t* out, uint32_t kept, const uint8_t* rows, uint32_t count) {
    if (count == 0) return kept;
    kept = put_row(out, kept, rows);
    const size_t length = qsort_globals.row_length;
    std::memmove(out + kept * length, rows + length, (count - 1) * length);
    return kept + count - 1;
}

}  // namespace

void add_duplicate_count(uint8_t* into, const uint8_t* from) {
    const uint32_t at = qsort_globals.count_offset;
    if (at == kNoDuplicateCount || qsort_globals.row_length <= 4) return;
    const uint32_t sum = load_value<uint32_t>(into + at) + load_value<uint32_t>(from + at);
    store_value<uint32_t>(into + at, sum);
}

void set_row_sort(uint32_t row_length, int32_t item_count, const CompareItem* items,
                  bool remove_duplicates, uint32_t count_offset) {
    set_compare_items(item_count, items);
    qsort_globals.row_length = row_length;
    qsort_globals.remove_duplicates = remove_duplicates;
    qsort_globals.count_offset = row_length <= 4 ? kNoDuplicateCount : count_offset;
    const bool one_plain_key = item_count == 1 && items[0].sequence == nullptr;
    qsort_globals.compare = one_plain_key ? compare1_p_wm : compare_p;
}

uint32_t qsort_merge(uint8_t* destination, uint32_t count, uint8_t* source, uint8_t* scratch) {
    if (count <= kSmallSortRows) return small_sort(destination, count, source);
    const size_t length = qsort_globals.row_length;
    const uint32_t half = count / 2;
    uint8_t* first = scratch;
    uint8_t* second = scratch + half * length;
    const uint32_t n1 = qsort_merge(first, half, source, destination);
    const uint32_t n2 = qsort_merge(second, count - half, source + half * length,
                                    destination + half * length);
    const RowCompare compare = qsort_globals.compare;
    const uint8_t* last1 = first + (n1 - 1) * length;
    const uint8_t* last2 = second + (n2 - 1) * length;
    if (compare(last1, second) < 0) {
        std::memcpy(destination, first, n1 * length);
        std::memcpy(destination + n1 * length, second, n2 * length);
        return n1 + n2;
    }
    if (compare(last2, first) < 0) {
        std::memcpy(destination, second, n2 * length);
        std::memcpy(destination + n2 * length, first, n1 * length);
        return n1 + n2;
    }
    uint32_t i = 0, j = 0, kept = 0;
    while (i < n1 && j < n2) {
        const uint8_t* a = first + i * length;
        const uint8_t* b = second + j * length;
        if (compare(a, b) <= 0) {
            kept = put_row(destination, kept, a);
            ++i;
        } else {
            kept = put_row(destination, kept, b);
            ++j;
        }
    }
    kept = append_rows(destination, kept, first + i * length, n1 - i);
    return append_rows(destination, kept, second + j * length, n2 - j);
}

ResultCode rSort(uint8_t* rows, uint32_t* count, uint32_t row_length, int32_t item_count,
                 const CompareItem* items, bool remove_duplicates, uint32_t count_offset) {
    if (*count == 0) return 0;
    const size_t bytes = static_cast<size_t>(*count) * row_length;
    auto* work = static_cast<uint8_t*>(sql_malloc(2 * bytes));
    if (work == nullptr) return kServerNoMemory;
    set_row_sort(row_length, item_count, items, remove_duplicates, count_offset);
    std::memcpy(work, rows, bytes);
    *count = qsort_merge(rows, *count, work, work + bytes);
    sql_free(work);
    return 0;
}

}  // namespace qx
