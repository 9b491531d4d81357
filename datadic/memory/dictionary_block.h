// MemoryDictionary: the holder of one database's dictionary block and the memory
// records that go with it, and allocation inside the block.
//
// 1. The block is an image with base kDictionaryBase (dictionary_layout.h): a field
//    refers to block offset o by holding kDictionaryBase + o. Growing the block moves
//    its bytes but changes no reference.
// 2. The order arrays, the statistics area and the sequences are memory records of the
//    holder; while the block is in use its two order-array fields and its statistics
//    field hold 0. The ID order starts at entry "capacity" of the order allocation
//    (after loading or installing the capacity is the count).
// 3. A piece granted by dic_alloc is 4-aligned and zero-filled. After dic_expand(n),
//    grants totalling n never move the block.
// 4. A failed allocation leaves the block, the arrays and the area as they were.
// 5. The definition stamp rises before any object of any dictionary can change: a
//    patch, a block made or freed (a replaced block is freed first), and before an open
//    database entry's rights are replaced. A description read from a dictionary while
//    the stamp held a value is true while it holds it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "datadic/memory/dictionary_layout.h"

namespace qx {

// An address field's value: kDictionaryBase + block offset, 0 for none.
using DicAddress = uint32_t;

struct MemoryDictionary {
    uint8_t* block = nullptr;     // kRecord + capacity bytes
    DicAddress* orders = nullptr; // name order at entry 0, ID order at entry capacity
    uint8_t* stats = nullptr;     // statistics area (data server only), or null
};

// The failing-allocation switch: while on, every allocation of this folder (block,
// order arrays, statistics area) fails as if memory had run out.
void set_dictionary_allocation_failure(bool on);
// Only the next `count` allocations fail, then the switch is off again (a failure in
// the middle of a request that goes on allocating after it).
void fail_next_dictionary_allocations(int count);
bool dictionary_allocation_fails();
// Allocation under the switch (server memory).
void* dic_memory_alloc(size_t size);
void* dic_memory_realloc(void* pointer, size_t size);
void dic_memory_free(void* pointer);

// A new, empty dictionary of `database_id` (used 68, capacity 40960, order arrays of
// 100 entries, and with `with_stats` a statistics area of 16384 bytes). 0, or
// kDictionaryNoMemory with *dictionary untouched.
ResultCode dic_create(MemoryDictionary* dictionary, int32_t database_id, bool with_stats);
// Frees the block and its memory records; the holder is empty again.
void dic_free(MemoryDictionary* dictionary);

// Field access in the block (offsets are block offsets).
inline uint8_t* dic_at(const MemoryDictionary* d, size_t offset) { return d->block + offset; }
inline uint16_t dic_u16(const MemoryDictionary* d, size_t offset) {
    return load_le16(d->block + offset);
}
inline uint32_t dic_u32(const MemoryDictionary* d, size_t offset) {
    return load_le32(d->block + offset);
}
inline void dic_set_u16(MemoryDictionary* d, size_t offset, uint16_t value) {
    store_le16(d->block + offset, value);
}
inline void dic_set_u32(MemoryDictionary* d, size_t offset, uint32_t value) {
    store_le32(d->block + offset, value);
}
inline uint32_t dic_used(const MemoryDictionary* d) { return dic_u32(d, dic::kUsed); }
inline uint32_t dic_capacity(const MemoryDictionary* d) { return dic_u32(d, dic::kCapacity); }
inline uint16_t dic_count(const MemoryDictionary* d) { return dic_u16(d, dic::kObjectCount); }
inline uint32_t dic_order_capacity(const MemoryDictionary* d) {
    return dic_u32(d, dic::kOrderCapacity);
}
// Bytes of the block: the headers, the record and the used bump area.
inline size_t dic_length(const MemoryDictionary* d) { return dic::kRecord + dic_used(d); }

// Address <-> block offset and pointer. dic_ptr takes an address of this block (0
// gives null); callers pass only addresses the block itself holds.
inline DicAddress dic_address(size_t offset) {
    return kDictionaryBase + static_cast<uint32_t>(offset);
}
inline size_t dic_offset(DicAddress address) { return address - kDictionaryBase; }
inline uint8_t* dic_ptr(const MemoryDictionary* d, DicAddress address) {
    return address == 0 ? nullptr : d->block + dic_offset(address);
}
// Field of the record at `address`.
inline uint16_t dic_field16(const MemoryDictionary* d, DicAddress address, size_t field) {
    return dic_u16(d, dic_offset(address) + field);
}
inline uint32_t dic_field32(const MemoryDictionary* d, DicAddress address, size_t field) {
    return dic_u32(d, dic_offset(address) + field);
}
inline void dic_set_field16(MemoryDictionary* d, DicAddress address, size_t field,
                            uint16_t value) {
    dic_set_u16(d, dic_offset(address) + field, value);
}
inline void dic_set_field32(MemoryDictionary* d, DicAddress address, size_t field,
                            uint32_t value) {
    dic_set_u32(d, dic_offset(address) + field, value);
}

// The definition stamp (invariant 5); it never wraps in practice (64 bits).
uint64_t dictionary_definition_stamp();
void raise_definition_stamp();

// Grants `length` rounded up to 4 zeroed bytes from the bump area; growth by the
// rounded length + 8192, raising the move count when the bytes moved. The piece's
// address, or 0 with nothing changed.
DicAddress dic_alloc(MemoryDictionary* dictionary, size_t length);
// Makes length + 16 bytes (rounded up to 4) free without using them. 0 or
// kDictionaryBlockNoMemory with nothing changed.
ResultCode dic_expand(MemoryDictionary* dictionary, size_t length);

// Grants `length` rounded up to 4 zeroed bytes of the statistics area; growth by the
// rounded length + 8192. Its handle (offset + 1), or 0 with nothing changed (also
// without an area).
uint32_t ds_stat_alloc(MemoryDictionary* dictionary, size_t length);
inline uint8_t* stat_entry(const MemoryDictionary* d, uint32_t handle) {
    return handle == 0 ? nullptr : d->stats + handle - 1;
}

// The order arrays: entries of the name order and of the ID order.
inline DicAddress* name_order(const MemoryDictionary* d) { return d->orders; }
inline DicAddress* id_order(const MemoryDictionary* d) {
    return d->orders + dic_order_capacity(d);
}

}  // namespace qx
