// The small-object allocator: objects of 16, 24 and 32 bytes carved without a
// header from large blocks of the server heap; every other size is passed on to
// sql_malloc and its family.
//
// Invariants:
//  1. Every block is in its class's ring and has exactly one entry in the block
//     index, which is sorted by first slot address.
//  2. A block's live count is the number of its carved objects not on the free list.
//  3. A block whose live count reaches 0 is given back at once, and none of its
//     objects stays on the free list.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

struct SmallBlock {
    SmallBlock* prev;  // ring of the class; the head is the newest block
    SmallBlock* next;
    char* carve;  // first slot never handed out
    char* end;    // end of the slots
    struct SmallClass* owner;
    int64_t live;  // objects handed out and not freed
};
static_assert(sizeof(SmallBlock) == 48);

// A freed object: its first word is the next free object, its second its block.
struct FreeObject {
    FreeObject* next;
    SmallBlock* block;
};

struct SmallClass {
    size_t object_size;
    size_t per_block;
    FreeObject* free_list;
    SmallBlock* ring;
};

struct BlockIndexEntry {
    char* first_slot;
    SmallBlock* block;
};

struct SmallObjectAllocator {
    SmallClass classes[3] = {
        {16, 32000, nullptr, nullptr}, {24, 6000, nullptr, nullptr}, {32, 3000, nullptr, nullptr}};
    void* index = nullptr;  // BlockIndexEntry array from the server heap
    size_t index_count = 0;
    size_t index_capacity = 0;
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

}  // namespace qx
