// Reading and writing free-space nodes: field access on a node payload, and the
// checked read and in-place write of a node item (invariant 6 of free_space.h).
#pragma once

#include <cstdint>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "isam/blocks/block_file.h"
#include "isam/freespace/free_space.h"
#include "isam/freespace/node_format.h"

namespace qx {

inline int node_count(const uint8_t* node) {
    return static_cast<int16_t>(load_le16(node + fsfmt::kCount));
}
inline void set_node_count(uint8_t* node, int count) {
    store_le16(node + fsfmt::kCount, static_cast<uint16_t>(count));
}
inline int32_t node_leftmost(const uint8_t* node) {
    return static_cast<int32_t>(load_le32(node + fsfmt::kLeftmost));
}
inline void set_node_leftmost(uint8_t* node, int32_t block) {
    store_le32(node + fsfmt::kLeftmost, static_cast<uint32_t>(block));
}
inline uint8_t* node_entry(uint8_t* node, int index) {
    return node + fsfmt::kEntries + index * fsfmt::kEntrySize;
}
inline FreeEntry read_entry(const uint8_t* node, int index) {
    const uint8_t* at = node + fsfmt::kEntries + index * fsfmt::kEntrySize;
    return {static_cast<int32_t>(load_le32(at + fsfmt::kEntryChild)),
            static_cast<int32_t>(load_le32(at + fsfmt::kEntryFirst)),
            static_cast<int32_t>(load_le32(at + fsfmt::kEntryCount))};
}
inline void write_entry(uint8_t* node, int index, const FreeEntry& entry) {
    uint8_t* at = node_entry(node, index);
    store_le32(at + fsfmt::kEntryChild, static_cast<uint32_t>(entry.child));
    store_le32(at + fsfmt::kEntryFirst, static_cast<uint32_t>(entry.first));
    store_le32(at + fsfmt::kEntryCount, static_cast<uint32_t>(entry.count));
}
inline int node_capacity(const BlockFile* file) {
    return fsfmt::capacity(file->block1_payload);
}
// The leftmost child under the reading rule: none when it equals the first entry's.
inline int32_t effective_leftmost(const uint8_t* node) {
    const int32_t leftmost = node_leftmost(node);
    if (node_count(node) > 0 && leftmost == read_entry(node, 0).child) return fsfmt::kNoChild;
    return leftmost;
}

// Reads the node at the block into the buffer (block-1 payload size), checks its count
// (a bad count or a descent past kMaxTreeDepth is the registered -11005) and applies
// the reading rule to the copy's leftmost child.
ResultCode read_node(BlockFile* file, int32_t block, uint8_t* buffer, int depth);
// Rewrites the node in place.
ResultCode write_node(BlockFile* file, int32_t block, const uint8_t* buffer);

}  // namespace qx
