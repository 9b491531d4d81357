// An item block: the items a data server returns in an answer of type 8, queued as
// one output item (kind 3). Read in the sender's byte order at these offsets:
//   block  30  u16  number of entries
//          32       the first entry
//   entry   0  u8   Cl1Type             1  u8   scale
//           2  u16  flags (0x04 NULL)   6  u16  length (VARCHAR and VARBIN: the value
//                                               starts at this length word)
//           8       the value
// The next entry starts (length + 15) rounded down to a multiple of 8 bytes later.
// A block of the other byte order has its count, flags and lengths turned into this
// host's order when it is queued (the values are the connection's byte-order layer's).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

inline constexpr size_t kBlockCountAt = 30;
inline constexpr size_t kBlockFirstEntry = 32;
inline constexpr size_t kEntryTypeAt = 0;
inline constexpr size_t kEntryScaleAt = 1;
inline constexpr size_t kEntryFlagsAt = 2;
inline constexpr size_t kEntryLengthAt = 6;
inline constexpr size_t kEntryValueAt = 8;

constexpr uint32_t entry_stride(uint32_t length) {
    return ((length + 15) / 8) * 8;
}

}  // namespace qx

namespace qx::vm {

// Checks the block entry by entry (header, a Cl1Type with a TypeWord, the value inside
// the block, the count) and queues it as one item, taking the block over: 0 queued (or
// empty and freed), -12579 for a block that does not hold together (freed, nothing
// queued, nothing raised), -10112 when the queue refused it (raised).
int16_t queue_item_block(uint8_t* block, uint32_t size, bool swapped, uint32_t database_id,
                         int send);

}  // namespace qx::vm
