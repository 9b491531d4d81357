// The small-object allocator: objects of 16, 24 and 32 bytes carved without a
// header from large blocks of the server heap; every other size is passed on to
// sql_malloc and its family.
//
// A block is a bitmap of its freed slots followed by its slots, in one allocation of
// the server heap; its header is a record on the system heap (beside the block index
// and map), so the headers of all blocks lie close together whatever the addresses of
// the blocks. A free records the slot in the header (and now and then moves such
// records to the bitmap in one pass); it never writes to the object, so it costs about
// the same however many objects are live and wherever they lie.
//
// Invariants:
//  1. Every block is in its class's ring, has exactly one entry in the block index
//     (sorted by first slot address) and is named in the block map for every granule
//     its slots touch. A free finds its block through the map in constant time,
//     however many blocks there are.
//  2. A carved slot is live, or free: one of the block's recent slots (those freed
//     last, at most kSmallRecentSlots, kept in its header) or a set bit of its bitmap,
//     never both. The live count counts the live slots, the free count the set bits;
//     bit w of `free_words` is set exactly when word w of the bitmap is not 0. A free
//     that finds the recent slots full moves them all to the bitmap first, in one
//     pass. Allocation takes the newest recent slot, then the lowest set bit, then
//     carves.
//  3. A block is on its class's open list exactly when it has a free or an uncarved
//     slot, so allocation never looks at a full block.
//  4. At most one empty block per class is kept back (the spare); a second block
//     that empties goes back to the server heap at once, and a purge of the server
//     heap takes the spares too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

// Words of the summary of a block's bitmap, one bit per bitmap word: 32000 slots need
// 500 bitmap words, so 8 summary words.
inline constexpr size_t kSmallSummaryWords = 8;

// Freed slots a block keeps in its header before they go to its bitmap.
inline constexpr size_t kSmallRecentSlots = 32;

struct SmallBlock {
    // What a free reads and writes: the first cache line, then the recent slots.
    char* first;               // first slot
    char* end;                 // end of the slots
    uint64_t slot_reciprocal;  // 2^32 / object size, rounded up: slot = offset x it >> 32
    int64_t live;              // objects handed out and not freed
    int32_t recent_count;      // entries of `recent` in use
    int32_t on_open_list;
    struct SmallClass* owner;
    uint64_t* free_bits;  // one bit per slot, set while the slot is free (in `memory`)
    int64_t free_count;   // set bits of the bitmap
    char* recent[kSmallRecentSlots];  // slots freed last, the newest at the end
    char* carve;  // first slot never handed out
    SmallBlock* prev;  // ring of the class; the head is the newest block
    SmallBlock* next;
    SmallBlock* open_prev;  // open list of the class (invariant 3)
    SmallBlock* open_next;
    void* memory;  // the block's allocation: the bitmap, then the slots
    uint64_t free_words[kSmallSummaryWords];  // bitmap words that are not 0 (invariant 2)
};
static_assert(offsetof(SmallBlock, recent) == 64);

struct SmallClass {
    size_t object_size;
    size_t per_block;
    SmallBlock* open;   // blocks with a free or uncarved slot
    SmallBlock* ring;
    SmallBlock* spare;  // the empty block kept back, or null (invariant 4)
};

struct BlockIndexEntry {
    char* first_slot;
    SmallBlock* block;
};

// The block map: for every granule of 2^16 bytes that slots of a block touch, the
// block covering its first byte (`low`, with the end of its slots) and the block
// starting inside it (`high`, with its first slot). Blocks are longer than a granule,
// so no granule touches more than these two, and a lookup is one entry and two
// comparisons, without a loop. The granules of each region of 2^32 bytes form one
// table, made when a block first lands in the region.
inline constexpr unsigned kBlockMapGranuleShift = 16;
inline constexpr unsigned kBlockMapRegionShift = 32;
inline constexpr size_t kBlockMapGranules = size_t{1} << (kBlockMapRegionShift - kBlockMapGranuleShift);
// Regions below this number have a place in the top table; others (addresses from 2^48
// up) are listed apart.
inline constexpr size_t kBlockMapTopRegions = size_t{1} << 16;

struct BlockMapEntry {
    uintptr_t low_end;     // 0 without a low block
    SmallBlock* low;
    uintptr_t high_first;  // 0 without a high block (then `high` is null)
    SmallBlock* high;
};

struct BlockMapRegion {
    uintptr_t region;  // address >> kBlockMapRegionShift
    BlockMapEntry* entries;
};

struct SmallObjectAllocator {
    SmallClass classes[3] = {{16, 32000, nullptr, nullptr, nullptr},
                             {24, 6000, nullptr, nullptr, nullptr},
                             {32, 3000, nullptr, nullptr, nullptr}};
    void* index = nullptr;  // BlockIndexEntry array from the system heap
    size_t index_count = 0;
    size_t index_capacity = 0;
    // The block map, from the system heap: BlockMapEntry* per region below
    // kBlockMapTopRegions, and the BlockMapRegion list of the others.
    void* map_top = nullptr;
    void* map_far = nullptr;
    size_t map_far_count = 0;
    uintptr_t map_last_region = UINTPTR_MAX;  // the region looked up last, and its table
    void* map_last_entries = nullptr;
    bool creating_block = false;  // a purge then leaves the spares alone
};

extern SmallObjectAllocator small_objects;

void* alloc_memory(size_t size);
// The block whose slots hold `pointer`, or null when it is no small object.
SmallBlock* small_object_block(const void* pointer);
// Null with -620 when count x size overflows.
void* calloc_memory(size_t count, size_t size);
void free_memory(void* pointer);
// On failure null, the old object stays valid.
void* realloc_memory(void* pointer, size_t size);
int64_t getsize_memory(const void* pointer);
int init_memory();
void deinit_memory();
// Gives the spare block of every class back to the server heap; the bytes released.
// The server heap's purge calls it first.
int64_t release_small_object_spares();
// Forgets every block inside [area, area + bytes): memory given back as a whole takes
// its blocks and their objects with it.
void forget_small_blocks_within(const void* area, size_t bytes);

}  // namespace qx
