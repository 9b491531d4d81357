// One key of the order a Selection delivers its rows in, or sorts, groups, merges and
// joins them by.
#pragma once

#include <cstdint>

#include "values/value_comparison.h"

namespace qx {

inline constexpr uint32_t kItemDescending = 0x01;
inline constexpr uint32_t kItemConstant = 0x02;  // a column every row holds alike

struct CompareItem {
    KeyComparator compare;       // chosen by the TypeWord
    uint32_t type;               // TypeWord
    uint32_t indicator_offset;   // in the row
    uint32_t value_offset;
    const void* sequence;        // collating sequence made current while comparing; null none
    uint32_t flags;              // kItem*, bits 2-17 the column's index in the description
};

inline constexpr uint32_t item_column_index(uint32_t flags) {
    return (flags >> 2) & 0xFFFF;
}
inline constexpr uint32_t item_flags_with_column(uint32_t flags, uint32_t index) {
    return (flags & 0x3) | ((index & 0xFFFF) << 2);
}

}  // namespace qx
