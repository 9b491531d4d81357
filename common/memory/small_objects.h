// The small-object allocator: objects of 16, 24 and 32 bytes carved without a
// header from large blocks of the server heap; every other size is passed on to
// sql_malloc and its family.
//
// Invariants:
//  1. Every block is in its class's ring and has exactly one entry in the block
//     index, which is sorted by first slot address.
//  2. A block's live count is the number of its carved objects not on its own list
//     of free slots; freed objects never sit on another block's list.
//  3. A block is on its class's open list exactly when it has a free or an uncarved
//     slot, so allocation never looks at a full block.
//  4. At most one empty block per class is kept back (the spare); a second block
//     that empties goes back to the server heap at once, and a purge of the server
//     heap takes the spares too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

// A freed object: its first word is the next free slot of its block.
struct FreeObject {
    FreeObject* next;
};

struct SmallBlock {
    SmallBlock* prev;  // ring of the class; the head is the newest block
    SmallBlock* next;
    SmallBlock* open_prev;  // open list of the class (invariant 3)
    SmallBlock* open_next;
    char* carve;  // first slot never handed out
    char* end;    // end of the slots
    struct SmallClass* owner;
    FreeObject* free;  // freed slots of this block
    int64_t live;      // objects handed out and not freed
    int64_t on_open_list;
};
// A multiple of 16, so the slots keep the alignment of the block itself.
static_assert(sizeof(SmallBlock) == 80);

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

struct SmallObjectAllocator {
    SmallClass classes[3] = {{16, 32000, nullptr, nullptr, nullptr},
                             {24, 6000, nullptr, nullptr, nullptr},
                             {32, 3000, nullptr, nullptr, nullptr}};
    void* index = nullptr;  // BlockIndexEntry array from the system heap
    size_t index_count = 0;
    size_t index_capacity = 0;
    bool creating_block = false;  // a purge then leaves the spares alone
};

extern SmallObjectAllocator small_objects;

void* alloc_memory(size_t size);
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
