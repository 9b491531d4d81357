/*
 * Sorts fixed-length rows in memory with a stable merge sort that can join equal rows as it goes.
 * set_row_sort must come first: it fills the globals that qsort_merge, int_key_compare and
 * add_duplicate_count read, and the external merge uses the same ones. qsort_merge picks a
 * comparison and runs a RowSorter with it; rSort does the setup and supplies the work space for
 * callers that have only their rows.
 */
#include "query/sort/row_sort.h"

#include <cstring>

#include "common/memory/server_memory.h"
#include "query/sort/sort_compare.h"
#include "values/type_word.h"

namespace qx {

// One set for all sorts: the latest set_row_sort decides, so sorts that alternate must each set it
// again.
RowSortGlobals qsort_globals;

namespace {

// The row comparison qsort_merge was set to, called through its pointer.
struct CallCompare {
    RowCompare compare;
    int32_t operator()(const uint8_t* left, const uint8_t* right) const {
        return compare(left, right);
    }
};

template <typename Compare>
struct RowSorter {
    Compare compare;
    size_t length;
    bool remove_duplicates;

    // Appends `row` after the `kept` rows at `out`, or joins it to the last one when
    // duplicates are dropped and it equals that row; returns the new count.
    uint32_t put_row(uint8_t* out, uint32_t kept, const uint8_t* row) const {
        // Comparing with the last kept row is enough because rows arrive in sorted order.
        if (remove_duplicates && kept > 0) {
            uint8_t* last = out + (kept - 1) * length;
            if (compare(last, row) == 0) {
                add_duplicate_count(last, row);
                return kept;
            }
        }
        // A row already in its place is skipped, as memcpy must not be given overlapping areas.
        if (out + kept * length != row) std::memcpy(out + kept * length, row, length);
        return kept + 1;
    }

    // Up to 30 rows: an insertion sort of row pointers (stable), then copied in order.
    uint32_t small_sort(uint8_t* destination, uint32_t count, const uint8_t* source) const {
        const uint8_t* order[kSmallSortRows];
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* row = source + i * length;
            uint32_t j = i;
            // Strictly greater, so a row stops behind its equals and input order is kept.
            while (j > 0 && compare(order[j - 1], row) > 0) {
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
    uint32_t append_rows(uint8_t* out, uint32_t kept, const uint8_t* rows, uint32_t count) const {
        if (count == 0) return kept;
        // Only the first row can equal the last kept one, as the rest come from a half already
        // free of duplicates. With 4 kept and 3 to add, a joined first row gives 4 + 3 - 1 = 6,
        // otherwise 5 + 3 - 1 = 7.
        kept = put_row(out, kept, rows);
        std::memmove(out + kept * length, rows + length, (count - 1) * length);
        return kept + count - 1;
    }

    // The halves are sorted into scratch with destination as their work space, then merged back
    // into destination; the two swap roles at each level, so both need room for count rows. 61
    // rows split into 30, sorted directly, and 31, split again into 15 and 16.
    uint32_t sort(uint8_t* destination, uint32_t count, uint8_t* source, uint8_t* scratch) const {
        if (count <= kSmallSortRows) return small_sort(destination, count, source);
        const uint32_t half = count / 2;
        uint8_t* first = scratch;
        uint8_t* second = scratch + half * length;
        const uint32_t n1 = sort(first, half, source, destination);
        const uint32_t n2 =
            sort(second, count - half, source + half * length, destination + half * length);
        // Dropped duplicates leave a gap after the first n1 rows, while second still starts at
        // half. Neither count is 0, because a half has rows and one of equal rows is always kept.
        const uint8_t* last1 = first + (n1 - 1) * length;
        const uint8_t* last2 = second + (n2 - 1) * length;
        // Strict, here and below: halves that meet in equal rows must go through the merge, where
        // put_row can join them.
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
            // On a tie the first half's row goes first, which keeps the sort stable.
            if (compare(a, b) <= 0) {
                kept = put_row(destination, kept, a);
                ++i;
            } else {
                kept = put_row(destination, kept, b);
                ++j;
            }
        }
        // One half is used up by now, so one of these two calls adds nothing.
        kept = append_rows(destination, kept, first + i * length, n1 - i);
        return append_rows(destination, kept, second + j * length, n2 - j);
    }
};

template <typename Compare>
uint32_t sort_rows(Compare compare, uint8_t* destination, uint32_t count, uint8_t* source,
                   uint8_t* scratch) {
    const RowSorter<Compare> sorter{compare, qsort_globals.row_length,
                                    qsort_globals.remove_duplicates};
    return sorter.sort(destination, count, source, scratch);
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
    // Rows of 4 bytes or less are treated as having no count, whatever the caller passed.
    qsort_globals.count_offset = row_length <= 4 ? kNoDuplicateCount : count_offset;
    const bool one_plain_key = item_count == 1 && items[0].sequence == nullptr;
    qsort_globals.compare = one_plain_key ? compare1_p_wm : compare_p;
}

bool int_key_compare(IntKeyCompare* compare) {
    // True only for a single key without a sequence, compared by int4_cmp and laid out alike on
    // both sides, since the offsets are taken from the left item alone.
    if (qsort_globals.compare != compare1_p_wm || cItemArrayL != cItemArrayR ||
        cItemArrayL[0].compare != int4_cmp)
        return false;
    const CompareItem& key = cItemArrayL[0];
    *compare = {key.indicator_offset, key.value_offset, (key.flags & kItemDescending) != 0};
    return true;
}

uint32_t qsort_merge(uint8_t* destination, uint32_t count, uint8_t* source, uint8_t* scratch) {
    IntKeyCompare compare{};
    if (int_key_compare(&compare)) return sort_rows(compare, destination, count, source, scratch);
    return sort_rows(CallCompare{qsort_globals.compare}, destination, count, source, scratch);
}

ResultCode rSort(uint8_t* rows, uint32_t* count, uint32_t row_length, int32_t item_count,
                 const CompareItem* items, bool remove_duplicates, uint32_t count_offset) {
    if (*count == 0) return 0;
    const size_t bytes = static_cast<size_t>(*count) * row_length;
    // The first half holds a copy of the rows as source, the second is scratch: 1000 rows of 40
    // bytes take 80000 bytes. The result goes straight into `rows`, and without memory rows and
    // count stay as they were.
    auto* work = static_cast<uint8_t*>(sql_malloc(2 * bytes));
    if (work == nullptr) return kServerNoMemory;
    set_row_sort(row_length, item_count, items, remove_duplicates, count_offset);
    std::memcpy(work, rows, bytes);
    *count = qsort_merge(rows, *count, work, work + bytes);
    sql_free(work);
    return 0;
}

}  // namespace qx
