// Sorted lists of 32-bit numbers (log positions) for checkpoints, recovery and restore.
// The array slides: deleting the first element only advances `first`, and a value
// inserted at the front takes a free entry before it when there is one.
#pragma once

#include <cstdint>

namespace qx {

inline constexpr uint32_t kTrnListStep = 1024;  // entries added per growth (4096 bytes)

struct TrnList {
    uint32_t count;     // values in [first, first + count)
    uint32_t first;     // index of the smallest value
    uint32_t capacity;  // entries of values
    uint32_t values[1];
};

// Adds the value (a value present already is success). 1 on success; 0 when the list
// cannot grow, with the bytes the grown list would have needed in *needed (optional).
int trn_list_add(TrnList** list, uint32_t value, int64_t* needed);
// 1 when the value was present and is removed, else 0.
int trn_list_del(TrnList* list, uint32_t value);
// 1 when the value is in the list.
int trn_list_find(const TrnList* list, uint32_t value);
void trn_list_free(TrnList** list);
// Bytes of a list record with room for `capacity` values.
int64_t trn_list_bytes(uint32_t capacity);

}  // namespace qx
