// The byte layout of a block file: the 512-byte file header and the stored form of
// every item. Little-endian; offsets are bytes from the start of the header or of the
// item. Every offset is named here once; readers and writers use these names only.
//
// File: header at 0, then granules of G bytes; granule n (from 1) begins at
// (n - 1) x G + 512. Block 1 is the root of the free-space tree and covers
// block1 = G rounded up to 512 bytes.
#pragma once

#include <cstdint>

namespace qx::blkfmt {

// ---- File header (bytes 0 to 511) --------------------------------------------------

inline constexpr uint32_t kHeaderSize = 512;
inline constexpr int kFlags = 0;          // u16 header flags, written as 1; bit 0 required
inline constexpr int kName = 2;           // 45 bytes: the descriptor's file name, zero-padded
inline constexpr int kNameSize = 45;      // byte 47 stays zero
inline constexpr int kStamp = 48;         // u32 the data set's stamp
inline constexpr int kGranule = 52;       // u16 granule size G in bytes
inline constexpr int kKind = 54;          // u16 file kind; only 0 can be opened
inline constexpr int kEnd = 56;           // u32 bytes allocated to the file
inline constexpr int kUsed = 60;          // u32 granules in use: the highest ever allocated
inline constexpr int kItems = 64;         // u32 live data items (type 10)
inline constexpr int kFree = 68;          // u32 free granules held in the free-space tree
inline constexpr int kDate = 72;          // Date {u16 year, u8 month, u8 day} of creation
inline constexpr int kTime = 76;          // Time {hour, minute, second, hundredths}
inline constexpr int kInitial = 80;       // u16 initial size in 512-byte units (0: 5120 bytes)
inline constexpr int kGrowth = 82;        // u16 growth unit in 512-byte units (0 read as 10)
inline constexpr int kBlock1Payload = 86; // u16 payload size of block 1 (block1 - 9)
// Bytes 100 to 403 belong to the ISAM layer (tables and indexes); the block layer
// copies them but never interprets them.
inline constexpr int kIsamArea = 100;
inline constexpr int kIsamAreaEnd = 404;

inline constexpr uint16_t kHeaderFlagValid = 0x0001;
inline constexpr uint16_t kFlagsWritten = 1;
inline constexpr uint32_t kDefaultInitialBytes = 5120;
inline constexpr uint16_t kDefaultGrowthUnits = 10;
inline constexpr uint32_t kUnitBytes = 512;

// ---- Items ---------------------------------------------------------------------------

inline constexpr int kItemOffset = 0;   // u32 the item's own file offset, (block - 1) x G + 512
inline constexpr int kItemLength = 4;   // u16 payload length + 9
inline constexpr int kItemType = 6;     // u8 ItemType
inline constexpr int kItemZero = 7;     // u8 zero
inline constexpr int kItemPayload = 8;  // payload, then zeros; the last byte is the trailer
inline constexpr uint32_t kItemHead = 8;
inline constexpr uint32_t kItemOverhead = 9;  // head and trailer
// The length field is 16 bits: payload + 9 <= 65535.
inline constexpr uint32_t kMaxPayload = 65535 - kItemOverhead;

enum ItemType : uint8_t {
    kItemDeleted = 1,
    kItemFreeNode = 2,
    kItemData = 10,
};

// ---- Granule sizes ----------------------------------------------------------------------

inline constexpr uint32_t kGranuleUnit = 16;  // G = unit x 16
inline constexpr uint32_t kMinGranule = 16;
inline constexpr uint32_t kMaxGranule = 32768;

}  // namespace qx::blkfmt
