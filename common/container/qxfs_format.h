// On-disk layout of a qxfs container: one host file holding a tree of directories and
// files. Every integer is little-endian and read or written through byte_order.h at the
// offsets named here. Offsets, lengths and sizes are 32-bit, so nothing inside a
// container lies at or beyond 2^32 bytes.
#pragma once

#include <cstdint>

namespace qx {

// --- Container header (offset 0, 88 bytes), followed by the inode table ---
inline constexpr uint8_t kQxfsMagic[8] = {'Q', 'X', 'F', 'S', 0xBD, 0xC1, 0xE9, 0x7B};
inline constexpr uint32_t kQxfsVersion = 0xAAAAAA01;

inline constexpr int kQxfsMagicAt = 0;      // 8 bytes
inline constexpr int kQxfsVersionAt = 8;    // u32
inline constexpr int kQxfsInodesAt = 12;    // u32 N, number of inode slots
inline constexpr int kQxfsLimitAt = 16;     // u32 size limit of the host file; 0xFFFFFFFF none
inline constexpr int kQxfsHintAt = 20;      // u32 slot where the next inode search starts
inline constexpr int kQxfsUnitAt = 24;      // u32 U, the segment unit
inline constexpr int kQxfsInUseAt = 28;     // u32 bytes held by file headers and data
inline constexpr int kQxfsCleanAt = 36;     // u8 set to 1 by every unmount
inline constexpr int kQxfsHeaderSize = 88;  // the inode table starts here

inline constexpr uint32_t kQxfsDefaultInodes = 32768;
inline constexpr uint32_t kQxfsDefaultUnit = 4096;
inline constexpr uint32_t kQxfsDefaultDataUnits = 100;  // initial data area, and growth slack
inline constexpr uint32_t kQxfsNoLimit = 0xFFFFFFFF;
inline constexpr uint32_t kQxfsMinUnit = 56;     // one header with one segment slot
inline constexpr uint32_t kQxfsMinInodes = 3;    // slots 0 to 2 are reserved
inline constexpr uint32_t kQxfsSmallRest = 511;  // a leftover this short goes with an allocation

// Inode table: one u32 per slot, 0 free, else the offset of the file's header.
inline constexpr uint32_t kQxfsFreeListSlot = 0;  // offset of the stored free list
inline constexpr uint32_t kQxfsRootInode = 2;
inline constexpr uint32_t kQxfsFirstInode = 3;
inline constexpr uint32_t kQxfsInodeReserved = 0xFFFFFFFF;  // taken, header not yet written

inline constexpr int64_t qxfs_inode_at(uint32_t inode) {
    return kQxfsHeaderSize + 4 * int64_t{inode};
}
inline constexpr int64_t qxfs_data_start(uint32_t inodes) {
    return kQxfsHeaderSize + 4 * int64_t{inodes};
}

// --- Stored free list (written at unmount, never read) ---
inline constexpr int kFreeListCapacityAt = 0;  // u32
inline constexpr int kFreeListCountAt = 4;     // u32
inline constexpr int kFreeListEntriesAt = 8;   // count × {u32 offset, u32 length}
inline constexpr int kFreeListEntrySize = 8;

// --- File header (at the offset in the file's inode slot) ---
inline constexpr int kFhOffsetAt = 0;      // u32 offset of this header's extent
inline constexpr int kFhLengthAt = 4;      // u32 length of this header's extent
inline constexpr int kFhInodeAt = 8;       // u32 inode number of the file
inline constexpr int kFhParentAt = 12;     // u32 inode of the parent directory
inline constexpr int kFhOpenRefAt = 16;    // u8 open-reference byte, always 0
inline constexpr int kFhOpenModeAt = 17;   // u8 open-mode byte, always 0
inline constexpr int kFhFixedSize = 20;    // bytes 0-19 change only when created or moved
inline constexpr int kFhCreatedAt = 20;    // u32 creation time (seconds)
inline constexpr int kFhOpenedAt = 24;     // u32 last-open time
inline constexpr int kFhStampAt = 28;      // u32 modification stamp, set at creation
inline constexpr int kFhSizeAt = 32;       // u32 file size
inline constexpr int kFhAllocatedAt = 36;  // u32 sum of the data segments' lengths
inline constexpr int kFhCountAt = 40;      // u16 n, number of data segments
inline constexpr int kFhCapacityAt = 42;   // u16 capacity of the segment table
inline constexpr int kFhSegmentsAt = 48;   // capacity × {u32 offset, u32 length}
inline constexpr int kFhSegmentSize = 8;
inline constexpr int kFhMoveSlots = 64;  // a moved header gains this many slots

inline constexpr int64_t qxfs_header_bytes(uint32_t capacity) {
    return kFhSegmentsAt + int64_t{kFhSegmentSize} * capacity;
}

// --- Directory file: 512-byte pages of entries; no entry crosses a page ---
inline constexpr int kDirPageSize = 512;
inline constexpr int kDeInodeAt = 0;      // u32 inode
inline constexpr int kDeFlagAt = 4;       // u8 1 directory, 0 file
inline constexpr int kDeRecordAt = 8;     // u16 bytes from this entry to the next
inline constexpr int kDeNameAreaAt = 10;  // u16 name and NUL rounded up to 4; 0 free
inline constexpr int kDeNameAt = 12;      // the NUL-terminated name
inline constexpr int kDeHeadSize = 12;
inline constexpr int kQxfsMaxName = 64;
// A page starts with a placeholder: inode 0, empty name, name area 4.
inline constexpr int kDePlaceholderArea = 4;

inline constexpr int qxfs_name_area(int64_t name_length) {
    return static_cast<int>((name_length + 1 + 3) & ~int64_t{3});
}

}  // namespace qx
