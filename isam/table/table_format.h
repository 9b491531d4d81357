// The stored form of a table: the fields of bytes 100 to 403 of both file headers
// and the descriptor item of the index file. Little-endian; every offset is named
// here once (the fields the trees read, node size, list item size, index count,
// roots, word 364 and version, are named in btree/node_format.h) and read or written
// only through the byte-order helpers.
//
// Data-file header:
//   100  50 bytes  name of the index file (last path component), zero-padded
//   150  u16       record length
//   152  u16       0x100 when the records are compressed
//   154..403       zero
// Index-file header:
//   100  50 bytes  name of the data file, zero-padded
//   150  u16       node size N                      (btfmt::kHeaderNodeSize)
//   152  u16       duplicate-list item size, 503    (btfmt::kHeaderDupItemSize)
//   154  u16       number of indexes, 0 to 50       (btfmt::kHeaderIndexCount)
//   156  u16       0x100 when the records are compressed
//   160  i32 x 50  root of index i at 160 + 4i, -1 empty (btfmt::kHeaderRoots)
//   360  u32       block of the descriptor item
//   364  i32       -1 at creation, kept by every rewrite (btfmt::kHeaderWord364)
//   368  u32       format version, 36               (btfmt::kHeaderVersion)
//   372  32 bytes  the server's character set at creation, or zeros
//
// Descriptor item: a data item of 7136 bytes, 446 entries of 16 bytes. Each index
// takes one entry, then, for a composite key (codes 21 to 24 and 26), one entry per
// component. At most 445 entries are used; the last one always stays zero.
//   0  u32  TypeWord of the key, or of the component
//   4  i32  block of the collation item, -1 none
//   8  u16  simple key: offset of the column in the record; composite: component
//           count; component: offset in the record
//  10  u16  simple key: column length; composite: what its description gave there
//           (the loader ignores it); component: offset in the key
//  12  u16  index kind 0 to 7; components 4
//  14  u16  index flags; components 0
//
// Collation item: a data item of 256 bytes, a CollationSequence image for Unicode
// keys (codes 1 and 22), else a collating table.
#pragma once

#include <cstdint>

namespace qx::tblfmt {

inline constexpr int kPartnerName = 100;
inline constexpr int kPartnerNameSize = 50;
inline constexpr int kDataRecordLength = 150;
inline constexpr int kDataCompressed = 152;
inline constexpr int kIndexCompressed = 156;
inline constexpr int kDescriptorBlock = 360;
inline constexpr int kCharset = 372;
inline constexpr int kCharsetSize = 32;

inline constexpr uint16_t kCompressedFlag = 0x100;
inline constexpr uint32_t kFormatVersion = 36;
// Files of this version or less have no word indexes and read codes 6 and 7 as 25.
inline constexpr uint32_t kOldFormatVersion = 35;

inline constexpr uint32_t kDescriptorItemSize = 7136;
inline constexpr uint32_t kEntrySize = 16;
inline constexpr int kEntrySlots = 446;
inline constexpr int kMaxEntries = 445;

inline constexpr int kEntryType = 0;
inline constexpr int kEntryCollation = 4;
inline constexpr int kEntryOffset = 8;
inline constexpr int kEntryLength = 10;
inline constexpr int kEntryKind = 12;
inline constexpr int kEntryFlags = 14;

inline constexpr uint32_t kCollationItemSize = 256;

// Node sizes a table may have: room for the node head and the largest item (560).
inline constexpr uint32_t kMinNodeSize = 568;
inline constexpr uint32_t kMaxNodeSize = 65526;
// Node size of the tables the data dictionary makes.
inline constexpr uint16_t kDictionaryNodeSize = 4087;

}  // namespace qx::tblfmt
