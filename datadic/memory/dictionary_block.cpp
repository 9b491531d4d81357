/*
 * Keeps the memory of a dictionary: one growing block, the order arrays and an optional statistics
 * area. Space is granted by advancing a used counter stored in the block itself, and single pieces
 * are not given back; dic_free releases the whole. When a grant does not fit, the area is
 * reallocated with its new bytes zeroed. Callers should hold addresses or handles across a grant,
 * because raw pointers go stale when the bytes move.
 */
#include "datadic/memory/dictionary_block.h"

#include <cstring>

#include "common/memory/server_memory.h"
#include "datadic/connections/open_databases.h"

namespace qx {

namespace {

// One stamp covers every dictionary, so a change in one also ends the validity of descriptions
// read from the others.
uint64_t g_definition_stamp = 1;
bool g_allocation_fails = false;
int g_failures_left = 0;  // allocations still to refuse before the switch turns off

// The switch, or a refusal still owed.
bool refuse_allocation() {
    if (g_allocation_fails) return true;
    if (g_failures_left == 0) return false;
    --g_failures_left;
    return true;
}

constexpr size_t round4(size_t length) { return (length + 3) & ~size_t{3}; }

// New capacity for `needed` more bytes past `used`, or 0 when it does not fit 32 bits.
uint64_t grown_capacity(uint32_t capacity, size_t length) {
    // Growth adds the request and a fixed step to the old capacity: 40960 with a request of 100
    // becomes 40960 + 100 + 8192 = 49252.
    uint64_t grown = uint64_t{capacity} + length + dic::kGrowthStep;
    return grown > UINT32_MAX - kDictionaryBase - dic::kRecord ? 0 : grown;
}

// Grows the block by `length` + 8192 bytes, zeroing them. false with nothing changed.
bool grow_block(MemoryDictionary* d, size_t length) {
    uint32_t capacity = dic_capacity(d);
    uint64_t grown = grown_capacity(capacity, length);
    if (grown == 0) return false;
    uint8_t* old_block = d->block;
    auto* block = static_cast<uint8_t*>(dic_memory_realloc(old_block, dic::kRecord + grown));
    // The holder still has the old pointer if this fails; it is replaced only below.
    if (block == nullptr) return false;
    d->block = block;
    // dic_alloc does not clear what it grants, so the zero fill promised to callers comes from
    // here and from dic_create.
    std::memset(block + dic::kRecord + capacity, 0, grown - capacity);
    dic_set_u32(d, dic::kCapacity, static_cast<uint32_t>(grown));
    if (block != old_block) {
        dic_set_u32(d, dic::kMoveCount, dic_u32(d, dic::kMoveCount) + 1);
        // The connections re-point their entries and raise their versions.
        dd::on_dictionary_moved(d);
    }
    return true;
}

}  // namespace

uint64_t dictionary_definition_stamp() { return g_definition_stamp; }
void raise_definition_stamp() { ++g_definition_stamp; }

void set_dictionary_allocation_failure(bool on) {
    g_allocation_fails = on;
    // Setting the switch either way also drops refusals still owed by
    // fail_next_dictionary_allocations.
    g_failures_left = 0;
}
void fail_next_dictionary_allocations(int count) { g_failures_left = count > 0 ? count : 0; }
bool dictionary_allocation_fails() { return g_allocation_fails; }

void* dic_memory_alloc(size_t size) {
    return refuse_allocation() ? nullptr : sql_malloc(size);
}
void* dic_memory_realloc(void* pointer, size_t size) {
    return refuse_allocation() ? nullptr : sql_realloc(pointer, size);
}
void dic_memory_free(void* pointer) {
    if (pointer != nullptr) sql_free(pointer);
}

ResultCode dic_create(MemoryDictionary* dictionary, int32_t database_id, bool with_stats) {
    raise_definition_stamp();
    MemoryDictionary d;
    size_t block_size = dic::kRecord + dic::kInitialCapacity;
    size_t order_size = 2 * sizeof(DicAddress) * dic::kInitialOrderCapacity;
    d.block = static_cast<uint8_t*>(dic_memory_alloc(block_size));
    d.orders = static_cast<DicAddress*>(dic_memory_alloc(order_size));
    if (with_stats) d.stats = static_cast<uint8_t*>(dic_memory_alloc(dic::kInitialStatCapacity));
    // The allocations are tested together; dic_free skips the null ones and releases the rest.
    if (d.block == nullptr || d.orders == nullptr || (with_stats && d.stats == nullptr)) {
        dic_free(&d);
        return kDictionaryNoMemory;
    }
    std::memset(d.block, 0, block_size);
    std::memset(d.orders, 0, order_size);
    dic_set_u32(&d, dic::kHeaderDatabaseId, static_cast<uint32_t>(database_id));
    dic_set_u32(&d, dic::kHeaderBase, dic_address(dic::kHeader));
    dic_set_u32(&d, dic::kDatabaseId, static_cast<uint32_t>(database_id));
    // The record counts as used space, so the first grant starts right behind it.
    dic_set_u32(&d, dic::kUsed, dic::kRecordSize);
    dic_set_u32(&d, dic::kCapacity, dic::kInitialCapacity);
    dic_set_u32(&d, dic::kOrderCapacity, dic::kInitialOrderCapacity);
    if (with_stats) {
        std::memset(d.stats, 0, dic::kInitialStatCapacity);
        dic_set_u32(&d, dic::kStatCapacity, dic::kInitialStatCapacity);
    }
    *dictionary = d;
    return kOk;
}

void dic_free(MemoryDictionary* dictionary) {
    raise_definition_stamp();
    dic_memory_free(dictionary->block);
    dic_memory_free(dictionary->orders);
    dic_memory_free(dictionary->stats);
    *dictionary = MemoryDictionary{};
}

DicAddress dic_alloc(MemoryDictionary* dictionary, size_t length) {
    if (length > UINT32_MAX) return 0;
    size_t rounded = round4(length);
    uint32_t used = dic_used(dictionary);
    // Growing leaves kUsed alone, so the value read above still marks where the piece starts. With
    // used 68 and length 5, the piece takes 8 bytes at kRecord + 68 and used becomes 76.
    if (uint64_t{used} + rounded > dic_capacity(dictionary) && !grow_block(dictionary, rounded)) {
        return 0;
    }
    dic_set_u32(dictionary, dic::kUsed, static_cast<uint32_t>(used + rounded));
    return dic_address(dic::kRecord + used);
}

ResultCode dic_expand(MemoryDictionary* dictionary, size_t length) {
    if (length > UINT32_MAX - dic::kExpandSlack) return kDictionaryBlockNoMemory;
    // The slack absorbs the rounding of separate grants, at most 3 bytes each. A request of 10
    // asks for 10 + 16 = 26, rounded to 28.
    size_t wanted = round4(length + dic::kExpandSlack);
    if (uint64_t{dic_used(dictionary)} + wanted <= dic_capacity(dictionary)) return kOk;
    return grow_block(dictionary, wanted) ? kOk : kDictionaryBlockNoMemory;
}

uint32_t ds_stat_alloc(MemoryDictionary* dictionary, size_t length) {
    if (dictionary->stats == nullptr || length > UINT32_MAX) return 0;
    size_t rounded = round4(length);
    uint32_t used = dic_u32(dictionary, dic::kStatUsed);
    uint32_t capacity = dic_u32(dictionary, dic::kStatCapacity);
    if (uint64_t{used} + rounded > capacity) {
        // Entries are found by handle (an offset), so a moved area needs no re-pointing.
        uint64_t grown = uint64_t{capacity} + rounded + dic::kGrowthStep;
        if (grown >= UINT32_MAX) return 0;
        auto* area = static_cast<uint8_t*>(dic_memory_realloc(dictionary->stats, grown));
        if (area == nullptr) return 0;
        std::memset(area + capacity, 0, grown - capacity);
        dictionary->stats = area;
        dic_set_u32(dictionary, dic::kStatCapacity, static_cast<uint32_t>(grown));
    }
    dic_set_u32(dictionary, dic::kStatUsed, static_cast<uint32_t>(used + rounded));
    // Offset plus one keeps 0 free to mean failure: the first entry, at offset 0, gets handle 1.
    return used + 1;
}

}  // namespace qx
