// The stored form of a B-tree node and of its items: the payload of a type-10 data
// item of the index file, N bytes (the table's node size). Little-endian; every offset
// is named here once and read or written only through the byte-order helpers.
//
// Node:  0 i16 free bytes (N - 8 - the sum of the item sizes)
//        2 i16 number of items
//        4 i32 leftmost child block, -1 in a leaf
//        8     items packed in ascending key order; the rest of the payload is zero
// Item:  0 i32 record reference (negative: a duplicate list or a word cluster)
//        4 i32 right child block (-1 in a leaf)
//        8     key part, whose form depends on the key type (key_forms.h)
// Item sizes are multiples of 4.
#pragma once

#include <cstdint>

namespace qx::btfmt {

inline constexpr int kFree = 0;
inline constexpr int kCount = 2;
inline constexpr int kLeftmost = 4;
inline constexpr int kItems = 8;
inline constexpr uint32_t kNodeHead = 8;

inline constexpr int kItemRecord = 0;
inline constexpr int kItemChild = 4;
inline constexpr int kItemKey = 8;

// Key parts, by form (offsets from the item's start).
inline constexpr int kVarSize = 8;          // u16 item size of the variable forms
inline constexpr int kUniLength = 10;       // form 1: u16 key length in bytes
inline constexpr int kUniKey = 12;          // form 1: key units
inline constexpr int kCharKey = 10;         // form 6: key bytes, zero-padded
inline constexpr int kVarcharKey = 10;      // form 7: u16 text length, then the text
inline constexpr int kNullUniLength = 10;   // form 22: u16 key length
inline constexpr int kNullUniMark = 12;     // form 22: u8 null mark, u8 zero
inline constexpr int kNullUniKey = 14;      // form 22: key units
inline constexpr int kNullCharMark = 10;    // form 23: u8 null mark
inline constexpr int kNullCharKey = 11;     // form 23: key bytes
inline constexpr int kNullVarMark = 10;     // form 24: u8 null mark, u8 zero
inline constexpr int kNullVarKey = 12;      // form 24: u16 text length, then the text
inline constexpr int kShortSize = 8;        // form 25: u8 item size
inline constexpr int kShortKey = 9;         // form 25: key bytes, zero-padded
inline constexpr int kWordCluster = 8;      // word forms: i32 cluster reference, -1 none
inline constexpr int kWordSize = 12;        // word forms: u16 item size
inline constexpr int kWordUniLength = 14;   // word form of 1 and 22: u16 word length
inline constexpr int kWordUniKey = 16;      // word form of 1 and 22: word units
inline constexpr int kWordKey = 14;         // other word forms: word bytes, zero-padded

// Index-file header fields of the B-trees (bytes 100 to 403 belong to the tables).
inline constexpr int kHeaderNodeSize = 150;       // u16 node size N
inline constexpr int kHeaderDupItemSize = 152;    // u16 duplicate-list item size, 503
inline constexpr int kHeaderIndexCount = 154;     // u16 number of indexes
inline constexpr int kHeaderRoots = 160;          // i32 x 50: root of index i at 160 + 4i
inline constexpr int kHeaderWord364 = 364;        // i32 kept through every rewrite
inline constexpr int kHeaderVersion = 368;        // u32 format version
inline constexpr int kDataRecordLength = 150;     // data file: u16 record length

inline constexpr int kMaxLevels = 10;
inline constexpr int kMaxIndexes = 50;
inline constexpr uint32_t kMaxStoredKey = 552;    // n, the stored key length
inline constexpr uint32_t kMaxWordItem = 560;
// Room a level buffer keeps beyond N: a node may hold one item too many for a moment
// while a deletion puts a longer predecessor in place.
inline constexpr uint32_t kNodeSlack = 576;

}  // namespace qx::btfmt
