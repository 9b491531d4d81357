// Node records with their items in the same allocation: the record, padded to the
// items' alignment, then the items. Sizes are computed in 64 bits and checked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "query/tree/node_allocator.h"

namespace qx {

template <class Record, class Item>
constexpr size_t items_offset() {
    return (sizeof(Record) + alignof(Item) - 1) / alignof(Item) * alignof(Item);
}

// Bytes of a record with n items; 0 when that does not fit a size_t.
template <class Record, class Item>
constexpr size_t node_bytes(uint64_t n) {
    constexpr size_t head = items_offset<Record, Item>();
    if (n > (SIZE_MAX - head) / sizeof(Item)) return 0;
    return head + static_cast<size_t>(n) * sizeof(Item);
}

// A zero-filled record with room for n items from the NodeAllocator; *items names
// them (null when n is 0). Null when the size overflows or the allocator fails.
template <class Record, class Item>
Record* new_node_with_items(uint64_t n, Item** items) {
    const size_t bytes = node_bytes<Record, Item>(n);
    if (bytes == 0) return nullptr;
    auto* base = static_cast<uint8_t*>(new_node(bytes));
    if (base == nullptr) return nullptr;
    *items = n != 0 ? reinterpret_cast<Item*>(base + items_offset<Record, Item>()) : nullptr;
    return reinterpret_cast<Record*>(base);
}

}  // namespace qx
