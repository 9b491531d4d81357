// Pools of equal-sized elements for the transaction system's many small records.
//
// Invariants:
// 1. A pool only grows: blocks go back to the server heap only in
//    free_fixed_alloc, free_all_blocks and resize_bmap_alloc.
// 2. A fresh element from a new block is all zero; an element from the free list
//    has only its link word cleared.
// 3. elements_provided is the sum of the element counts of all blocks obtained,
//    the high-water mark recorded in the settings at exit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

struct FixedAllocator {
    int32_t element_size;       // requested size rounded up to a multiple of 8, at least 8
    int32_t block_count;        // elements per growth block
    char* block_start;          // start of the current block
    char* carve;                // elements are carved downwards; used up at block_start
    void* free_list;            // freed elements, chained through their first word
    int32_t elements_provided;  // sum over all blocks obtained
    void* block_chain;          // newest block; each block's first word links the previous
    uint32_t shared;            // nonzero: a shared request of the same size gets this pool
};

inline constexpr int kFixedAllocators = 6;

extern FixedAllocator* set_alloc;
extern FixedAllocator* leaf_alloc;
extern FixedAllocator* object_alloc;
extern FixedAllocator* sub_alloc;
extern FixedAllocator* bmap_alloc;
extern int nr_of_sizes;

// The element size of the holder-bitmap pool: the transaction table's bitmap width,
// which the transaction manager sets before mm_init and before resize_bmap_alloc
// (every other pool takes the size of its record).
struct FixedPoolSizes {
    int32_t bitmap_bytes = 1;  // (transaction slots + 7) / 8
};
extern FixedPoolSizes fixed_pool_sizes;

// A pool of the table, or null when its first block fails or the table is full.
FixedAllocator* init_fixed_alloc(int32_t size, int32_t block_count, uint32_t shared);
// 1, or 0 when the initial block cannot be had.
int alloc_fixed_alloc(FixedAllocator* pool, int32_t size, int32_t initial_count,
                      int32_t block_count, uint32_t shared);
// The usable part of a new zeroed block chained into the pool, or null.
void* alloc_block(FixedAllocator* pool, size_t bytes);
void* fixed_alloc(FixedAllocator* pool);
void fixed_free(FixedAllocator* pool, void* element);
void free_fixed_alloc(FixedAllocator* pool);
void free_all_blocks();
// Records (element size, elements provided) of every pool in the settings.
void exit_fixed_alloc();

// Test seam: after `successes` more elements every fixed_alloc fails, until it is
// called with -1.
void fail_fixed_alloc_after(int32_t successes);

int mm_init();
void mm_exit();
int resize_bmap_alloc();

void* alloc_set();  // zeroed
void free_set(void* element);
void* alloc_leaf();
void free_leaf(void* element);
void* alloc_obj();
void free_obj(void* element);
void* alloc_sub();
void free_sub(void* element);
void* alloc_bmap();
void free_bmap(void* element);

}  // namespace qx
