// The stored forms of duplicate lists and word clusters in the index file; every
// offset is named here once and read or written only through the byte-order helpers.
//
// Duplicate-list item (payload of a type-10 data item, 503 bytes, little-endian):
//     0 i32 previous item of the chain, -1 in the head
//     4 i32 next item of the chain, -1 in the last item
//     8 i16 used slots
//    10     2 zero bytes
//    12 i32 x 122 slots
//   500     3 zero bytes
// In the head (the item the B-tree item refers to as minus its block) slot 0 holds the
// block of the chain's last item (-1 while the head is alone) and slots 1 .. count - 1
// the records, so a head holds at most 121; other items hold records in slots 0 ..
// count - 1, at most 122. Records are kept in the order they were added.
//
// Cluster bitmap (1016 bytes in memory, stored in the compressed form of
// isam/compression as a type-10 data item of at most 1119 bytes):
//     0 u32 x 253 words: bit b of word w stands for record base + 32w + b
//  1012 u32 number of set bits
// Record r belongs to cluster r / 8096 at bit r mod 8096; a word item of cluster k
// whose records fill a bitmap has the reference -(k x 8096 + 1) and the bitmap's block
// in its cluster-reference field.
#pragma once

#include <cstdint>

namespace qx::listfmt {

inline constexpr uint32_t kItemSize = 503;
inline constexpr int kPrevious = 0;
inline constexpr int kNext = 4;
inline constexpr int kCount = 8;
inline constexpr int kSlots = 12;
inline constexpr int kSlotCount = 122;
inline constexpr int kHeadRecords = 121;   // slot 0 of a head holds the last item
// A head left with one record takes all of a next item holding fewer records than
// this, else this many less one.
inline constexpr int kRefillAll = 121;
inline constexpr int kRefillPart = 120;

inline constexpr uint32_t kBitmapSize = 1016;
inline constexpr int kBitmapWords = 253;
inline constexpr int kBitmapCount = 1012;
inline constexpr int32_t kClusterRecords = 8096;
inline constexpr uint32_t kStoredBitmapMax = 1119;  // DSmaxlen(1016)

}  // namespace qx::listfmt
