// The record of one locked or awaited object of a set, an element of the fixed
// object allocator (whose element size is this record's).
#pragma once

#include <cstdint>

namespace qx {

inline constexpr int kInlineHolders = 4;

// One locked or awaited object of a set (an element of object_alloc).
struct ObjectLockNode {
    uint32_t object_id;     // the key of the object directories: first field
    uint8_t mode;           // ObjectLockMode
    uint8_t owner;          // the slot holding U or X
    uint16_t shared_count;  // 0..4 inline, 5 or more in holder_bitmap
    uint8_t queue_head;     // first waiting slot, kNotQueued none
    uint8_t lent_from;      // the principal whose holding its deputy holds, kNotQueued none
    uint8_t lent_mode;      // the principal's ObjectLockMode then
    uint8_t lent_to;        // the deputy that holds it (one of several holders), kNotQueued none
    uint8_t inline_holders[kInlineHolders];  // shared holders in arrival order
    uint8_t* holder_bitmap;                  // shared holders from the fifth on
};

}  // namespace qx
