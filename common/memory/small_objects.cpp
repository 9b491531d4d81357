#include "common/memory/small_objects.h"

#include "common/memory/system_heap.h"

#include <cstring>

#include "common/memory/server_memory.h"
#include "common/memory/server_memory_state.h"

namespace qx {

SmallObjectAllocator small_objects;

namespace {

SmallObjectAllocator& a = small_objects;

constexpr size_t kIndexStep = 8;

BlockIndexEntry* index_entries() {
    return static_cast<BlockIndexEntry*>(a.index);
}

uintptr_t address_of(const void* pointer) {
    return reinterpret_cast<uintptr_t>(pointer);
}

// A block's bitmap of freed slots, in bytes: whole words, rounded up to keep the
// slots after it 16-byte aligned.
size_t bitmap_bytes(const SmallClass* owner) {
    const size_t words = (owner->per_block + 63) / 64;
    return (words * sizeof(uint64_t) + 15) & ~size_t{15};
}

// The bytes of a block's allocation (its header is elsewhere).
size_t block_bytes(const SmallClass* owner) {
    return bitmap_bytes(owner) + owner->per_block * owner->object_size;
}

// The slot of an object from its offset in the block's slots: a multiply by the
// rounded-up reciprocal of the class's size, exact for offsets below 2^32 / size.
uint64_t slot_reciprocal(size_t object_size) {
    return ((uint64_t{1} << 32) + object_size - 1) / object_size;
}

size_t slot_of(const SmallBlock* block, const void* pointer) {
    const auto offset = static_cast<uint64_t>(static_cast<const char*>(pointer) - block->first);
    return static_cast<size_t>((offset * block->slot_reciprocal) >> 32);
}

SmallClass* class_for(size_t size) {
    if (size <= 16) return &a.classes[0];
    if (size <= 24) return &a.classes[1];
    if (size <= 32) return &a.classes[2];
    return nullptr;
}

// ---- The block map ----

BlockMapEntry** map_top() {
    return static_cast<BlockMapEntry**>(a.map_top);
}

BlockMapRegion* map_far() {
    return static_cast<BlockMapRegion*>(a.map_far);
}

// The granule table of a region, or null when no block has been in it.
BlockMapEntry* region_entries(uintptr_t region) {
    if (region < kBlockMapTopRegions) return a.map_top != nullptr ? map_top()[region] : nullptr;
    for (size_t i = 0; i < a.map_far_count; ++i) {
        if (map_far()[i].region == region) return map_far()[i].entries;
    }
    return nullptr;
}

// The granule table of a region, made on first use; null when the system heap has
// no room for it.
BlockMapEntry* region_entries_made(uintptr_t region) {
    if (BlockMapEntry* entries = region_entries(region)) return entries;
    // Untouched pages of these tables cost no memory.
    auto* entries = static_cast<BlockMapEntry*>(system_calloc(kBlockMapGranules, sizeof(BlockMapEntry)));
    if (entries == nullptr) return nullptr;
    if (region < kBlockMapTopRegions) {
        if (a.map_top == nullptr) {
            a.map_top = system_calloc(kBlockMapTopRegions, sizeof(BlockMapEntry*));
            if (a.map_top == nullptr) {
                system_free(entries);
                return nullptr;
            }
        }
        map_top()[region] = entries;
        return entries;
    }
    if (!system_grow(&a.map_far, a.map_far_count * sizeof(BlockMapRegion), sizeof(BlockMapRegion))) {
        system_free(entries);
        return nullptr;
    }
    map_far()[a.map_far_count++] = BlockMapRegion{region, entries};
    return entries;
}

// The granule table of the region of `at`, or null; the region looked up last is kept
// at hand, since frees mostly stay in one region.
const BlockMapEntry* lookup_region(uintptr_t at) {
    const uintptr_t region = at >> kBlockMapRegionShift;
    if (region == a.map_last_region) return static_cast<const BlockMapEntry*>(a.map_last_entries);
    BlockMapEntry* entries = region_entries(region);
    if (entries != nullptr) {
        a.map_last_region = region;
        a.map_last_entries = entries;
    }
    return entries;
}

// The block whose slots hold `pointer`, or null when it is not a small object.
[[gnu::always_inline]] inline SmallBlock* block_of(const void* pointer) {
    const uintptr_t at = address_of(pointer);
    const BlockMapEntry* entries = lookup_region(at);
    if (entries == nullptr) return nullptr;
    const BlockMapEntry& entry = entries[(at >> kBlockMapGranuleShift) & (kBlockMapGranules - 1)];
    // The low block covers the granule up to its end; the high one from its start to
    // beyond the granule; between them lies no slot.
    SmallBlock* block = at >= entry.high_first ? entry.high : nullptr;
    return at < entry.low_end ? entry.low : block;
}

// Takes a block out of one granule's entry.
void map_clear(BlockMapEntry& e, const SmallBlock* block) {
    if (e.low == block) e = BlockMapEntry{0, nullptr, e.high_first, e.high};
    if (e.high == block) e = BlockMapEntry{e.low_end, e.low, 0, nullptr};
}

// Names the block in the map for every granule its slots touch; false when a table
// cannot be made (the entries already set are taken out again).
bool map_add(SmallBlock* block) {
    const uintptr_t first = address_of(block->first);
    const uintptr_t last = address_of(block->end) - 1;
    for (uintptr_t g = first >> kBlockMapGranuleShift; g <= last >> kBlockMapGranuleShift; ++g) {
        const uintptr_t base = g << kBlockMapGranuleShift;
        BlockMapEntry* entries = region_entries_made(base >> kBlockMapRegionShift);
        if (entries == nullptr) {
            for (uintptr_t h = first >> kBlockMapGranuleShift; h < g; ++h) {
                map_clear(region_entries(h >> (kBlockMapRegionShift - kBlockMapGranuleShift))
                              [h & (kBlockMapGranules - 1)],
                          block);
            }
            return false;
        }
        BlockMapEntry& e = entries[g & (kBlockMapGranules - 1)];
        if (first <= base) {
            e.low = block;
            e.low_end = address_of(block->end);
        } else {
            e.high = block;
            e.high_first = first;
        }
    }
    return true;
}

void map_remove(const SmallBlock* block) {
    const uintptr_t last = address_of(block->end) - 1;
    for (uintptr_t g = address_of(block->first) >> kBlockMapGranuleShift;
         g <= last >> kBlockMapGranuleShift; ++g) {
        map_clear(region_entries(g >> (kBlockMapRegionShift - kBlockMapGranuleShift))
                      [g & (kBlockMapGranules - 1)],
                  block);
    }
}

void map_free() {
    if (a.map_top != nullptr) {
        for (size_t region = 0; region < kBlockMapTopRegions; ++region) system_free(map_top()[region]);
    }
    system_free(a.map_top);
    for (size_t i = 0; i < a.map_far_count; ++i) system_free(map_far()[i].entries);
    system_free(a.map_far);
    a.map_top = nullptr;
    a.map_far = nullptr;
    a.map_far_count = 0;
    a.map_last_region = UINTPTR_MAX;
    a.map_last_entries = nullptr;
}

// ---- Blocks ----

// The place of a block in the sorted index.
size_t index_position(const SmallBlock* block) {
    const BlockIndexEntry* entries = index_entries();
    size_t low = 0, high = a.index_count;
    while (high - low > 1) {
        size_t middle = (low + high) / 2;
        if (address_of(entries[middle].first_slot) <= address_of(block->first))
            low = middle;
        else
            high = middle;
    }
    return low;
}

void open_push(SmallClass* owner, SmallBlock* block) {
    block->open_prev = nullptr;
    block->open_next = owner->open;
    if (owner->open != nullptr) owner->open->open_prev = block;
    owner->open = block;
    block->on_open_list = 1;
}

void open_remove(SmallClass* owner, SmallBlock* block) {
    if (block->open_prev != nullptr)
        block->open_prev->open_next = block->open_next;
    else
        owner->open = block->open_next;
    if (block->open_next != nullptr) block->open_next->open_prev = block->open_prev;
    block->open_prev = block->open_next = nullptr;
    block->on_open_list = 0;
}

// Creating a block is rare: kept out of line so the allocation path stays short.
[[gnu::noinline]] SmallBlock* create_block(SmallClass* owner) {
    // Growing the index or taking the block may purge the server heap (invariant 4).
    a.creating_block = true;
    if (a.index_count == a.index_capacity) {
        // The index comes from the system heap: it outlives any one server heap, since
        // blocks made before a server heap existed live on beside it.
        if (!system_grow(&a.index, a.index_capacity * sizeof(BlockIndexEntry),
                         kIndexStep * sizeof(BlockIndexEntry))) {
            a.creating_block = false;
            return nullptr;
        }
        a.index_capacity += kIndexStep;
    }
    // The header comes from the system heap, like the index and the map.
    auto* block = static_cast<SmallBlock*>(system_malloc(sizeof(SmallBlock)));
    if (block == nullptr) {
        a.creating_block = false;
        return nullptr;
    }
    auto* memory = static_cast<char*>(sql_malloc(block_bytes(owner)));
    a.creating_block = false;
    if (memory == nullptr) {
        system_free(block);
        return nullptr;
    }
    block->memory = memory;
    block->free_bits = reinterpret_cast<uint64_t*>(memory);
    std::memset(block->free_bits, 0, bitmap_bytes(owner));
    std::memset(block->free_words, 0, sizeof block->free_words);
    char* first = memory + bitmap_bytes(owner);
    block->first = first;
    block->carve = first;
    block->end = first + owner->per_block * owner->object_size;
    block->owner = owner;
    block->slot_reciprocal = slot_reciprocal(owner->object_size);
    block->recent_count = 0;
    block->free_count = 0;
    block->live = 0;
    // The map, like the index, lives on the system heap.
    if (!map_add(block)) {
        sql_free(memory);
        system_free(block);
        return nullptr;
    }
    if (owner->ring == nullptr) {
        block->prev = block;
        block->next = block;
    } else {
        SmallBlock* head = owner->ring;
        block->next = head;
        block->prev = head->prev;
        head->prev->next = block;
        head->prev = block;
    }
    owner->ring = block;
    open_push(owner, block);

    BlockIndexEntry* entries = index_entries();
    size_t at = 0;
    while (at < a.index_count && address_of(entries[at].first_slot) < address_of(first)) ++at;
    std::memmove(&entries[at + 1], &entries[at], sizeof(BlockIndexEntry) * (a.index_count - at));
    entries[at] = BlockIndexEntry{first, block};
    a.index_count++;
    return block;
}

void ring_remove(SmallClass* owner, SmallBlock* block) {
    if (block->next == block) {
        owner->ring = nullptr;
    } else {
        block->prev->next = block->next;
        block->next->prev = block->prev;
        if (owner->ring == block) owner->ring = block->next;
    }
}

// Gives back an empty block: its free slots are its own, so nothing else is walked.
void release_block(SmallBlock* block) {
    SmallClass* owner = block->owner;
    if (block->on_open_list) open_remove(owner, block);
    if (owner->spare == block) owner->spare = nullptr;

    map_remove(block);
    BlockIndexEntry* entries = index_entries();
    const size_t position = index_position(block);
    std::memmove(&entries[position], &entries[position + 1],
                 sizeof(BlockIndexEntry) * (a.index_count - position - 1));
    a.index_count--;
    ring_remove(owner, block);
    sql_free(block->memory);
    system_free(block);
}

// Sets the bits of all recent slots: their bitmap words lie anywhere in the bitmap,
// and one pass over them lets their reads overlap instead of waiting one by one.
[[gnu::noinline]] void move_recent_to_bitmap(SmallBlock* block) {
    for (int32_t k = 0; k < block->recent_count; ++k) {
        const size_t slot = slot_of(block, block->recent[k]);
        const size_t word = slot / 64;
        const uint64_t bits = block->free_bits[word];
        block->free_bits[word] = bits | uint64_t{1} << (slot % 64);
        block->free_words[word / 64] |= uint64_t{1} << (word % 64);
    }
    block->free_count += block->recent_count;
    block->recent_count = 0;
}

// The lowest free slot of a block with free_count > 0, taken off its bitmap.
char* take_free_slot(SmallBlock* block) {
    size_t summary = 0;
    while (block->free_words[summary] == 0) ++summary;
    const uint64_t words = block->free_words[summary];
    const size_t word = summary * 64 + static_cast<size_t>(__builtin_ctzll(words));
    const uint64_t bits = block->free_bits[word];
    const size_t slot = word * 64 + static_cast<size_t>(__builtin_ctzll(bits));
    block->free_bits[word] = bits & (bits - 1);
    if ((bits & (bits - 1)) == 0) block->free_words[summary] = words & (words - 1);
    block->free_count--;
    return block->first + slot * block->owner->object_size;
}

void* alloc_from_class(SmallClass* owner) {
    SmallBlock* block = owner->open;
    if (block == nullptr) {
        block = create_block(owner);
        if (block == nullptr) return nullptr;
    }
    void* object;
    if (block->recent_count > 0) {
        object = block->recent[--block->recent_count];
    } else if (block->free_count > 0) {
        object = take_free_slot(block);
    } else {
        object = block->carve;
        block->carve += owner->object_size;
    }
    block->live++;
    if (owner->spare == block) owner->spare = nullptr;
    if (block->recent_count == 0 && block->free_count == 0 && block->carve >= block->end)
        open_remove(owner, block);
    return object;
}

}  // namespace

void* alloc_memory(size_t size) {
    SmallClass* owner = class_for(size);
    return owner != nullptr ? alloc_from_class(owner) : sql_malloc(size);
}

SmallBlock* small_object_block(const void* pointer) {
    return block_of(pointer);
}

void* calloc_memory(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) {
        sql_memory.last_error = kHeapNoMemory;
        return nullptr;
    }
    size_t total = count * size;
    void* area = alloc_memory(total);
    if (area != nullptr) std::memset(area, 0, total);
    return area;
}

void free_memory(void* pointer) {
    if (pointer == nullptr) return;
    SmallBlock* block = block_of(pointer);
    if (block == nullptr) {
        sql_free(pointer);
        return;
    }
    SmallClass* owner = block->owner;
    if (block->recent_count == static_cast<int32_t>(kSmallRecentSlots)) move_recent_to_bitmap(block);
    block->recent[block->recent_count++] = static_cast<char*>(pointer);
    if (!block->on_open_list) open_push(owner, block);
    if (--block->live == 0) {
        // Invariant 4: the first empty block stays for the next allocations.
        if (owner->spare == nullptr)
            owner->spare = block;
        else
            release_block(block);
    }
}

void* realloc_memory(void* pointer, size_t size) {
    SmallBlock* block = pointer != nullptr ? block_of(pointer) : nullptr;
    if (block == nullptr) return sql_realloc(pointer, size);
    size_t object_size = block->owner->object_size;
    if (size <= object_size) return pointer;
    void* fresh = alloc_memory(size);
    if (fresh == nullptr) return nullptr;
    std::memcpy(fresh, pointer, object_size);
    free_memory(pointer);
    return fresh;
}

int64_t getsize_memory(const void* pointer) {
    SmallBlock* block = pointer != nullptr ? block_of(pointer) : nullptr;
    if (block == nullptr) return sql_getsize(pointer);
    return static_cast<int64_t>(block->owner->object_size);
}

int init_memory() {
    return 1;
}

int64_t release_small_object_spares() {
    if (a.creating_block) return 0;
    int64_t released = 0;
    for (SmallClass& owner : a.classes) {
        SmallBlock* spare = owner.spare;
        if (spare == nullptr) continue;
        if (block_of(spare->first) != spare) continue;
        released += static_cast<int64_t>(block_bytes(&owner));
        release_block(spare);
    }
    return released;
}

void forget_small_blocks_within(const void* area, size_t bytes) {
    const uintptr_t from = address_of(area);
    const uintptr_t to = from + bytes;
    BlockIndexEntry* entries = index_entries();
    size_t kept = 0;
    for (size_t at = 0; at < a.index_count; ++at) {
        SmallBlock* block = entries[at].block;
        const uintptr_t where = address_of(block->memory);
        if (where < from || where >= to) {
            entries[kept++] = entries[at];
            continue;
        }
        SmallClass* owner = block->owner;
        if (block->on_open_list) open_remove(owner, block);
        if (owner->spare == block) owner->spare = nullptr;
        ring_remove(owner, block);
        map_remove(block);
        system_free(block);  // the memory goes with the area
    }
    a.index_count = kept;
}

void deinit_memory() {
    for (SmallClass& owner : a.classes) {
        SmallBlock* block = owner.ring;
        if (block != nullptr) {
            block->prev->next = nullptr;
            while (block != nullptr) {
                SmallBlock* following = block->next;
                sql_free(block->memory);
                system_free(block);
                block = following;
            }
        }
        owner.ring = nullptr;
        owner.open = nullptr;
        owner.spare = nullptr;
    }
    system_free(a.index);
    a.index = nullptr;
    a.index_count = 0;
    a.index_capacity = 0;
    map_free();
}

}  // namespace qx
