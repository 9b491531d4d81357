// The byte layout of a free-space node: the payload of a type-2 item, of block 1's
// payload size L (503 or 1015 bytes). Little-endian; offsets from the payload's start.
#pragma once

#include <cstdint>

namespace qx::fsfmt {

inline constexpr int kCount = 0;      // i16 number of entries n
inline constexpr int kZero = 2;       // i16 zero
inline constexpr int kLeftmost = 4;   // i32 leftmost child block, -1 none
inline constexpr int kEntries = 8;    // n entries of kEntrySize bytes, ascending by first

inline constexpr int kEntrySize = 12;
inline constexpr int kEntryChild = 0;  // i32 child block, -1 for an extent of this node
inline constexpr int kEntryFirst = 4;  // i32 first granule
inline constexpr int kEntryCount = 8;  // i32 granules; 0 for a separator

inline constexpr int32_t kNoChild = -1;

// Entries a node of payload L holds (41 or 83), and its split point (20 or 41).
inline constexpr int capacity(uint32_t payload) {
    return static_cast<int>((payload - kEntries) / kEntrySize);
}
inline constexpr int split_point(uint32_t payload) {
    return static_cast<int>((payload - kEntries) / (2 * kEntrySize));
}

}  // namespace qx::fsfmt
