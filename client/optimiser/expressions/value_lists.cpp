// The sort of value lists (sort_array) and the IN-list rule (opt_value_list).
#include "client/optimiser/expressions/value_lists.h"

#include <algorithm>
#include <cstring>

#include "client/optimiser/expressions/expression_walk.h"
#include "client/optimiser/state/opt_state.h"
#include "common/base/calc_error.h"
#include "common/base/sorting.h"
#include "common/memory/server_memory.h"
#include "query/tree/tree_nodes.h"
#include "values/key_lengths.h"
#include "values/value_comparison.h"

namespace qx {

namespace {

// Up to this many elements go to qsortl in one piece; longer runs are halved and merged.
constexpr uint32_t kRunLength = 30;

// The sort parameters, module-level as the comparison of qsortl takes no context.
TypeWord sort_type;

// The general comparison of two values of the sort's type.
struct ByType {
    static int32_t compare(const uint8_t* a, const uint8_t* b) {
        return comp_test(sort_type, a, sort_type, b, nullptr);
    }
};

// Signed integers compare as their values, without the general comparison's dispatch.
template <class T>
struct ByInteger {
    static int32_t compare(const uint8_t* a, const uint8_t* b) {
        T x;
        T y;
        // Copied out bytewise because a value may lie at any address in the list. The result comes
        // from comparisons, as a difference x - y could overflow.
        std::memcpy(&x, a, sizeof x);
        std::memcpy(&y, b, sizeof y);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
};

template <class C>
int compare_pointers(const void* a, const void* b) {
    // qsortl passes the addresses of two array elements, and these are themselves pointers to the
    // values, hence the extra dereference.
    const int32_t r = C::compare(*static_cast<const uint8_t* const*>(a), *static_cast<const uint8_t* const*>(b));
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Sorts n element pointers, dropping equal ones; the new count.
template <class C>
uint32_t sort_run(const uint8_t** items, uint32_t n, const uint8_t** work) {
    if (n <= kRunLength) {
        qsortl(items, n, sizeof *items, compare_pointers<C>);
        // Equal values are neighbours after the sort, so comparing with the last one kept is
        // enough to drop duplicates.
        uint32_t k = 0;
        for (uint32_t i = 0; i < n; ++i)
            if (k == 0 || C::compare(items[k - 1], items[i]) != 0) items[k++] = items[i];
        return k;
    }
    // Each half comes back sorted and without duplicates, packed at its own start. With n = 40 and
    // n1 = 17 the slots 17 to 19 are a gap that the steps below must close. Both calls may share
    // the work area, since each has finished with it before the next use.
    const uint32_t h = n / 2;
    const uint32_t n1 = sort_run<C>(items, h, work);
    const uint32_t n2 = sort_run<C>(items + h, n - h, work);
    const uint8_t** first = items;
    const uint8_t** second = items + h;
    // Strictly less: if the last value of the first half equals the first of the second, the merge
    // has to run to drop one of them.
    if (C::compare(first[n1 - 1], second[0]) < 0) {  // concatenated
        std::memmove(items + n1, second, n2 * sizeof *items);
        return n1 + n2;
    }
    // The halves change places. The first one is parked in the work area because moving the second
    // to the front may overwrite it.
    if (C::compare(second[n2 - 1], first[0]) < 0) {  // the second half first
        std::memcpy(work, first, n1 * sizeof *items);
        std::memmove(items, second, n2 * sizeof *items);
        std::memcpy(items + n2, work, n1 * sizeof *items);
        return n1 + n2;
    }
    // The merge writes to the work area, as writing into items would overwrite pointers not read
    // yet. Stepping over the equal element of the first half is enough: neither half holds a value
    // twice, so each value arrives once.
    uint32_t i = 0, j = 0, k = 0;
    while (i < n1 && j < n2) {
        const int32_t r = C::compare(first[i], second[j]);
        if (r < 0) work[k++] = first[i++];
        else if (r > 0) work[k++] = second[j++];
        else ++i;  // equal: the second half's is kept
    }
    while (i < n1) work[k++] = first[i++];
    while (j < n2) work[k++] = second[j++];
    std::memcpy(items, work, k * sizeof *items);
    return k;
}

// Integers sorted as values (equal ones are the same bytes, so keeping either is the
// same); the new count, or 0 without memory.
template <class T>
uint32_t sort_integers(uint8_t* values, uint32_t n) {
    // Sorted in a copy because the list's bytes need not be aligned for T. Without memory the
    // result 0 sends sort_array on to the general sort.
    auto* copy = static_cast<T*>(sql_malloc(size_t{n} * sizeof(T)));
    if (copy == nullptr) return 0;
    std::memcpy(copy, values, size_t{n} * sizeof(T));
    std::sort(copy, copy + n);
    const auto k = static_cast<uint32_t>(std::unique(copy, copy + n) - copy);
    std::memcpy(values, copy, size_t{k} * sizeof(T));
    sql_free(copy);
    return k;
}

// 0 means not sorted here: another type, another length or no memory. It cannot be mistaken for a
// count, since sort_array calls this with at least two values and one always remains.
uint32_t sort_integer_values(uint8_t* values, uint32_t n, TypeWord type) {
    if (type_code(type) != kTypeInt) return 0;
    switch (type_length(type)) {
        case 1: return sort_integers<int8_t>(values, n);
        case 2: return sort_integers<int16_t>(values, n);
        case 4: return sort_integers<int32_t>(values, n);
        case 8: return sort_integers<int64_t>(values, n);
        default: return 0;
    }
}

// The type is examined once here, so that the integer comparisons need no dispatch per pair.
uint32_t sort_items(const uint8_t** items, uint32_t n, const uint8_t** work, TypeWord type) {
    if (type_code(type) == kTypeInt) {
        switch (type_length(type)) {
            case 1: return sort_run<ByInteger<int8_t>>(items, n, work);
            case 2: return sort_run<ByInteger<int16_t>>(items, n, work);
            case 4: return sort_run<ByInteger<int32_t>>(items, n, work);
            case 8: return sort_run<ByInteger<int64_t>>(items, n, work);
            default: break;
        }
    }
    return sort_run<ByType>(items, n, work);
}

bool text_code(uint32_t code) {
    return code == kTypeUnicode || code == kTypeObjname || code == kTypeCstring || code == kTypeChar ||
           code == kTypeVarchar;
}

}  // namespace

int16_t sort_array(uint8_t* values, uint32_t* count, TypeWord type) {
    const uint32_t n = *count;
    const size_t length = type_length(type);
    if (n < 2 || length == 0) return 0;
    // Rejects counts for which the byte sizes of the two work areas below would exceed size_t.
    if (n > SIZE_MAX / 2 / sizeof(uint8_t*) || n > SIZE_MAX / length) return kOptNoMemory;
    if (const uint32_t k = sort_integer_values(values, n, type); k != 0) {
        *count = k;
        return 0;
    }
    auto* copy = static_cast<uint8_t*>(sql_malloc(size_t{n} * length));
    // Room for two arrays of n pointers: the first is the order being sorted, the second the work
    // area of the merge.
    auto* items = static_cast<const uint8_t**>(sql_malloc(2 * size_t{n} * sizeof(uint8_t*) + 120));
    if (copy == nullptr || items == nullptr) {
        sql_free(copy);
        sql_free(items);
        return kOptNoMemory;
    }
    // The pointers refer to this copy, so writing the result back into the list cannot overwrite a
    // value that is still to be read.
    std::memcpy(copy, values, size_t{n} * length);
    for (uint32_t i = 0; i < n; ++i) items[i] = copy + size_t{i} * length;
    // The general comparison reads sort_type, so it is set around the sort and restored
    // afterwards. calc_error is restored too, so that comparing values leaves no error behind.
    const TypeWord saved_type = sort_type;
    const int16_t saved_error = calc_error;
    sort_type = type;
    const uint32_t k = sort_items(items, n, items + n, type);
    sort_type = saved_type;
    calc_error = saved_error;
    for (uint32_t i = 0; i < k; ++i) std::memcpy(values + size_t{i} * length, items[i], length);
    *count = k;
    sql_free(items);
    sql_free(copy);
    return 0;
}

// Text values are first shortened to the longest one present, then the list is sorted and marked.
// The marker makes later passes return at once; it is set only after a successful sort, so a
// failed one does not pass for ordered.
int16_t opt_value_list(ExpressionNode** place) {
    auto* list = as<ValueListNode>(*place);
    auto* marker = reinterpret_cast<uint8_t*>(&list->ordered);
    if (marker[0] == 1) return 0;
    const TypeWord type = list->header.type;
    const uint32_t code = type_code(type);
    const size_t length = type_length(type);
    if (text_code(code) && list->count > 0) {
        size_t longest = 0;
        for (uint32_t i = 0; i < list->count; ++i) {
            const size_t l = BTkeylen(list->values + i * length, type);
            if (l > longest) longest = l;
        }
        // Rounded up to a multiple of 4, at least 4: a longest key of 5 gives (5 + 3) / 4 * 4 = 8.
        longest = (longest + 3) / 4 * 4;
        if (longest == 0) longest = 4;
        if (longest < length) {
            // Ascending order matters: each value moves towards the front, never onto one still
            // unread. From length 20 to 8, value 2 moves from byte 40 to byte 16. A value's old
            // and new place may overlap, hence memmove.
            for (uint32_t i = 0; i < list->count; ++i)
                std::memmove(list->values + i * longest, list->values + i * length, longest);
            list->header.type = with_type_length(type, static_cast<uint32_t>(longest));
        }
    }
    // Unicode lists are shortened but neither sorted nor marked.
    if (code == kTypeUnicode) return 0;
    if (const int16_t rc = sort_array(list->values, &list->count, list->header.type); rc != 0) return rc;
    marker[0] = 1;
    return 0;
}

}  // namespace qx
