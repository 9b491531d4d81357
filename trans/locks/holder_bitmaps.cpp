// Holder bitmaps (one bit per transaction slot) and the shared-holder lists of object
// nodes: four holders inline, a bitmap from the fifth on (invariant 2).
#include <cassert>
#include <cstring>

#include "common/base/result_code.h"
#include "trans/locks/lock_internal.h"
#include "trans/support/fixed_alloc.h"

namespace qx {

namespace {

// Holds the spare bitmap between a BitmapReserve's constructor and the first take_bitmap; null
// otherwise.
uint8_t* reserved = nullptr;

}  // namespace

int bitmap_bytes() {
    // Without a manager the size is 0, so the loops over bitmaps do nothing.
    return tran != nullptr ? tran->bitmap_bytes : 0;
}

uint8_t* take_bitmap() {
    if (reserved != nullptr) {
        uint8_t* bitmap = reserved;
        reserved = nullptr;
        return bitmap;
    }
    return static_cast<uint8_t*>(alloc_bmap());
}

void give_bitmap(uint8_t* bitmap) {
#ifndef NDEBUG
    // Bitmaps are not cleared when taken, so a bit left here would show up as a holder of the next
    // node.
    for (int i = 0; i < bitmap_bytes(); ++i) assert(bitmap[i] == 0);
#endif
    free_bmap(bitmap);
}

int next_bit(const uint8_t* bitmap, int from) {
    const int bits = bitmap_bytes() * 8;
    for (int s = from; s < bits && s < kMaxSlots; ++s) {
        // A zero byte is skipped whole, but only from its first bit: at s = 8 the 7 added here and
        // the loop's own step lead to 16.
        if ((s & 7) == 0 && bitmap[s >> 3] == 0) {
            s += 7;
            continue;
        }
        if (bitmap[s >> 3] >> (s & 7) & 1) return s;
    }
    return -1;
}

int popcount(const uint8_t* bitmap) {
    int count = 0;
    for (int i = 0; bitmap != nullptr && i < bitmap_bytes(); ++i) count += __builtin_popcount(bitmap[i]);
    return count;
}

BitmapReserve::BitmapReserve() {
    // There is one place for a spare, so reserves must not nest.
    assert(reserved == nullptr);
    reserved = static_cast<uint8_t*>(alloc_bmap());
    ok_ = reserved != nullptr;
}

BitmapReserve::~BitmapReserve() {
    // Null here means take_bitmap handed the spare out and a node may own it now.
    if (reserved != nullptr) give_bitmap(reserved);
    reserved = nullptr;
}

bool is_shared_holder(const ObjectLockNode* node, uint8_t slot) {
    if (node->shared_count > kInlineHolders) return bitmap_has(node->holder_bitmap, slot);
    for (int i = 0; i < node->shared_count; ++i) {
        if (node->inline_holders[i] == slot) return true;
    }
    return false;
}

// The slot must not be a holder yet: a repeat would raise the count without setting a new bit.
ResultCode add_trn_to_list(ObjectLockNode* node, uint8_t slot) {
    if (node->shared_count < kInlineHolders) {
        node->inline_holders[node->shared_count++] = slot;
        return 0;
    }
    if (node->shared_count == kInlineHolders) {
        uint8_t* bitmap = take_bitmap();
        // Nothing is written before this return, so the node keeps its four inline holders.
        if (bitmap == nullptr) return kTransNoMemory;
        for (uint8_t holder : node->inline_holders) bitmap_set(bitmap, holder);
        node->holder_bitmap = bitmap;
    }
    bitmap_set(node->holder_bitmap, slot);
    ++node->shared_count;
    return 0;
}

void del_trn_from_list(ObjectLockNode* node, uint8_t slot) {
    if (node->shared_count <= kInlineHolders) {
        for (int i = 0; i < node->shared_count; ++i) {
            if (node->inline_holders[i] != slot) continue;
            // The last holder fills the gap, so order is not kept: 3, 7, 9, 12 without 7 becomes
            // 3, 12, 9.
            node->inline_holders[i] = node->inline_holders[node->shared_count - 1];
            --node->shared_count;
            return;
        }
        return;
    }
    // A slot that holds nothing must not lower the count, which has to match the set bits.
    if (!bitmap_has(node->holder_bitmap, slot)) return;
    bitmap_clear(node->holder_bitmap, slot);
    if (--node->shared_count > kInlineHolders) return;
    // Four are left: back inline in slot order, each byte cleared as it is read, so
    // that the bitmap goes back all zero.
    uint8_t* bitmap = node->holder_bitmap;
    int count = 0;
    for (int byte = 0; byte < bitmap_bytes(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            // Slot 17 comes back from byte 2, bit 1, as 2 * 8 + 1.
            if (bitmap[byte] >> bit & 1) node->inline_holders[count++] = static_cast<uint8_t>(byte * 8 + bit);
        }
        bitmap[byte] = 0;
    }
    assert(count == kInlineHolders);
    node->holder_bitmap = nullptr;
    give_bitmap(bitmap);
}

void replace_in_list(ObjectLockNode* node, uint8_t from, uint8_t to) {
    if (node->shared_count > kInlineHolders) {
        // One bit goes and one comes, so the count stands and no memory is needed.
        bitmap_clear(node->holder_bitmap, from);
        bitmap_set(node->holder_bitmap, to);
        return;
    }
    for (int i = 0; i < node->shared_count; ++i) {
        if (node->inline_holders[i] == from) node->inline_holders[i] = to;
    }
}

}  // namespace qx
