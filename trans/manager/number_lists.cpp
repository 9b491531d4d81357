/*
 * Keeps distinct 32-bit values in ascending order in one heap block whose live part is a window
 * starting at first. A binary search gives add, delete and find the place of a value or its
 * insertion point, counted from first and not from the start of the array. Adding may move the
 * block, so callers pass the address of their pointer and must not keep a copy of it.
 */
#include "trans/manager/number_lists.h"

#include <cstddef>
#include <cstring>

#include "common/memory/server_memory.h"

namespace qx {

namespace {

// Position of the value relative to `first`: the index of an equal value, else the
// insertion point. The last and the first element are tried before the search.
uint32_t search(const TrnList* list, uint32_t value, bool* found) {
    *found = false;
    if (list == nullptr || list->count == 0) return 0;
    const uint32_t* v = list->values + list->first;
    if (value > v[list->count - 1]) return list->count;
    if (value < v[0]) return 0;
    uint32_t low = 0;
    uint32_t high = list->count;
    // Entries before low are smaller than value, those from high on are not. With 10, 20, 30 and
    // value 25, middle 1 moves low to 2, middle 2 moves high to 2, and 2 is the insertion point.
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        if (v[middle] < value) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    *found = low < list->count && v[low] == value;
    return low;
}

}  // namespace

int64_t trn_list_bytes(uint32_t capacity) {
    return static_cast<int64_t>(offsetof(TrnList, values)) +
           static_cast<int64_t>(capacity) * static_cast<int64_t>(sizeof(uint32_t));
}

int trn_list_add(TrnList** holder, uint32_t value, int64_t* needed) {
    TrnList* list = *holder;
    bool found;
    const uint32_t position = search(list, value, &found);
    if (found) return 1;
    if (list != nullptr && list->count > 0 && position == 0 && list->first > 0) {
        list->values[--list->first] = value;
        ++list->count;
        return 1;
    }
    if (list == nullptr || list->first + list->count == list->capacity) {
        // A full tail with more than 1024 free entries in front is met by sliding the window down
        // instead of allocating: first 1500 becomes 476, and 1024 entries open up behind the last
        // value.
        if (list != nullptr && position != 0 && list->first > kTrnListStep) {
            std::memmove(list->values + list->first - kTrnListStep, list->values + list->first,
                         list->count * sizeof(uint32_t));
            list->first -= kTrnListStep;
        } else {
            const uint32_t capacity = (list != nullptr ? list->capacity : 0) + kTrnListStep;
            const int64_t bytes = trn_list_bytes(capacity);
            // On failure the old block and *holder are untouched, so the list stays usable.
            auto* grown = static_cast<TrnList*>(sql_realloc(list, static_cast<size_t>(bytes)));
            if (grown == nullptr) {
                if (needed != nullptr) *needed = bytes;
                return 0;
            }
            if (list == nullptr) grown->count = grown->first = 0;
            grown->capacity = capacity;
            *holder = list = grown;
        }
    }
    uint32_t* at = list->values + list->first + position;
    std::memmove(at + 1, at, (list->count - position) * sizeof(uint32_t));
    *at = value;
    ++list->count;
    return 1;
}

int trn_list_del(TrnList* list, uint32_t value) {
    bool found;
    const uint32_t position = search(list, value, &found);
    if (!found) return 0;
    if (position == 0) {
        ++list->first;
    } else {
        uint32_t* at = list->values + list->first + position;
        std::memmove(at, at + 1, (list->count - position - 1) * sizeof(uint32_t));
    }
    --list->count;
    return 1;
}

int trn_list_find(const TrnList* list, uint32_t value) {
    bool found;
    search(list, value, &found);
    return found ? 1 : 0;
}

void trn_list_free(TrnList** list) {
    sql_free(*list);
    *list = nullptr;
}

}  // namespace qx
