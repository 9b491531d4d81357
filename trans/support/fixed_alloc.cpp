/*
 * Hands out equal-sized elements from a fixed table of pools, taking memory from the server heap
 * in larger chained blocks. An element comes from the pool's free list when one is there,
 * otherwise it is carved from the current block, and a new block is fetched when that one is used
 * up. mm_init must run before the typed alloc and free functions. mm_exit records the pool sizes
 * in trans_settings, from which a later mm_init presizes its pools.
 */
#include "trans/support/fixed_alloc.h"

#include <cstring>

#include "common/memory/server_memory.h"
#include "trans/ehash.h"
#include "trans/locks/object_lock_node.h"
#include "trans/sets/data_set.h"
#include "trans/undo/sub_transactions.h"
#include "trans/settings/trans_settings.h"

namespace qx {

FixedAllocator* set_alloc = nullptr;
FixedAllocator* leaf_alloc = nullptr;
FixedAllocator* object_alloc = nullptr;
FixedAllocator* sub_alloc = nullptr;
FixedAllocator* bmap_alloc = nullptr;
int nr_of_sizes = 0;
FixedPoolSizes fixed_pool_sizes;

namespace {

FixedAllocator list[kFixedAllocators];
int32_t failing_after = -1;

// Rounding up to a multiple of 8 keeps carved elements evenly aligned, and the minimum of 8 leaves
// room for the free-list link: 13 gives (13 + 7) & ~7 = 16.
int32_t round_element(int32_t size) {
    if (size < 8) {
        return 8;
    }
    return (size + 7) & ~7;
}

// Expects the rounded size, because that is what exit_fixed_alloc records. With presize_percent 50
// and 75 recorded elements the result is 37. A size without a record, or a product outside the
// int32_t range, gives 0, so the pool starts without a block.
int32_t initial_count_of(int32_t size) {
    const TransSettings& settings = trans_settings;
    int count = settings.alloc_stats_count;
    if (count > kAllocStatsRecords) {
        count = kAllocStatsRecords;
    }
    for (int i = 0; i < count; ++i) {
        if (settings.alloc_stats[i].element_size == size) {
            int64_t wanted = static_cast<int64_t>(settings.presize_percent) *
                             settings.alloc_stats[i].elements_provided / 100;
            return wanted > 0 && wanted < INT32_MAX ? static_cast<int32_t>(wanted) : 0;
        }
    }
    return 0;
}

}  // namespace

void* alloc_block(FixedAllocator* pool, size_t bytes) {
    // Without this check the added link word could wrap the size round to a tiny block.
    if (bytes > SIZE_MAX - sizeof(void*)) {
        return nullptr;
    }
    auto* block = static_cast<char*>(sql_calloc(1, bytes + sizeof(void*)));
    if (block == nullptr) {
        return nullptr;
    }
    std::memcpy(block, &pool->block_chain, sizeof(void*));
    pool->block_chain = block;
    return block + sizeof(void*);
}

int alloc_fixed_alloc(FixedAllocator* pool, int32_t size, int32_t initial_count,
                      int32_t block_count, uint32_t shared) {
    *pool = FixedAllocator{};
    pool->element_size = size;
    pool->block_count = block_count;
    pool->shared = shared;
    if (initial_count > 0) {
        size_t bytes = static_cast<size_t>(initial_count) * static_cast<size_t>(size);
        auto* block = static_cast<char*>(alloc_block(pool, bytes));
        if (block == nullptr) {
            return 0;
        }
        pool->block_start = block;
        // Carving starts at the end of the block and moves down. With no initial block both
        // pointers stay null, and their equality makes the first fixed_alloc fetch one.
        pool->carve = block + bytes;
        pool->elements_provided = initial_count;
    }
    return 1;
}

FixedAllocator* init_fixed_alloc(int32_t size, int32_t block_count, uint32_t shared) {
    size = round_element(size);
    if (shared) {
        for (int i = 0; i < nr_of_sizes; ++i) {
            if (list[i].shared && list[i].element_size == size) {
                // Requests that share a pool get the larger growth step, whichever of them came
                // first.
                if (block_count > list[i].block_count) {
                    list[i].block_count = block_count;
                }
                return &list[i];
            }
        }
    }
    if (nr_of_sizes >= kFixedAllocators) {
        return nullptr;
    }
    FixedAllocator* pool = &list[nr_of_sizes];
    // The slot counts as used only after this succeeds, so a failed request leaves nr_of_sizes and
    // the other pools as they were.
    if (!alloc_fixed_alloc(pool, size, initial_count_of(size), block_count, shared)) {
        *pool = FixedAllocator{};
        return nullptr;
    }
    ++nr_of_sizes;
    return pool;
}

void fail_fixed_alloc_after(int32_t successes) {
    failing_after = successes;
}

void* fixed_alloc(FixedAllocator* pool) {
    if (pool == nullptr || failing_after == 0) {
        return nullptr;
    }
    // A negative value means no limit. Starting from 2, two calls pass and count down to 0, and
    // the check above then refuses the rest.
    if (failing_after > 0) {
        --failing_after;
    }
    if (pool->free_list != nullptr) {
        void* element = pool->free_list;
        // The first word of a freed element holds the next free one. It becomes the new list head
        // before the word is cleared for the caller.
        std::memcpy(&pool->free_list, element, sizeof(void*));
        std::memset(element, 0, sizeof(void*));
        return element;
    }
    if (pool->carve == pool->block_start) {
        size_t bytes =
            static_cast<size_t>(pool->element_size) * static_cast<size_t>(pool->block_count);
        auto* block = static_cast<char*>(alloc_block(pool, bytes));
        if (block == nullptr) {
            return nullptr;
        }
        pool->block_start = block;
        pool->carve = block + bytes;
        pool->elements_provided += pool->block_count;
    }
    pool->carve -= pool->element_size;
    return pool->carve;
}

// The link overwrites the element's first word, so the caller must be finished with it. The
// element has to come from this same pool and must not already be on the list; neither is checked
// here. The last one freed is the next one handed out.
void fixed_free(FixedAllocator* pool, void* element) {
    std::memcpy(element, &pool->free_list, sizeof(void*));
    pool->free_list = element;
}

void free_fixed_alloc(FixedAllocator* pool) {
    if (pool->element_size == 0) {
        return;
    }
    void* block = pool->block_chain;
    while (block != nullptr) {
        void* previous = nullptr;
        // The link lies inside the block, so it has to be read before the block is released.
        std::memcpy(&previous, block, sizeof(void*));
        sql_free(block);
        block = previous;
    }
    *pool = FixedAllocator{};
}

// Elements still held by callers become invalid here. The named pointers are reset because they
// point into the table; fixed_alloc answers a null pool with null.
void free_all_blocks() {
    for (int i = 0; i < nr_of_sizes; ++i) {
        free_fixed_alloc(&list[i]);
    }
    nr_of_sizes = 0;
    set_alloc = leaf_alloc = object_alloc = sub_alloc = bmap_alloc = nullptr;
}

// Must run while the pools still exist, since freeing them zeroes both recorded values. The
// settings array has as many records as the table has slots (6), so the index stays in range.
void exit_fixed_alloc() {
    trans_settings.alloc_stats_count = nr_of_sizes;
    for (int i = 0; i < nr_of_sizes; ++i) {
        trans_settings.alloc_stats[i] = {list[i].element_size, list[i].elements_provided};
    }
}

namespace {

int init_set_alloc() {
    set_alloc = init_fixed_alloc(static_cast<int32_t>(sizeof(DataSet)), 4, 1);
    return set_alloc != nullptr;
}
int init_leaf_alloc() {
    leaf_alloc = init_fixed_alloc(static_cast<int32_t>(sizeof(EhashLeaf)), 20, 1);
    return leaf_alloc != nullptr;
}
int init_obj_alloc() {
    object_alloc = init_fixed_alloc(static_cast<int32_t>(sizeof(ObjectLockNode)), 40, 1);
    return object_alloc != nullptr;
}
int init_sub_alloc() {
    sub_alloc = init_fixed_alloc(static_cast<int32_t>(sizeof(SavePoint)), 20, 1);
    return sub_alloc != nullptr;
}
int init_bmap_alloc() {
    // Not shared, so no other request can be given this pool. resize_bmap_alloc relies on that
    // when it drops the pool's blocks.
    bmap_alloc = init_fixed_alloc(fixed_pool_sizes.bitmap_bytes, 32, 0);
    return bmap_alloc != nullptr;
}

}  // namespace

// The chain stops at the first pool that fails, and the pools made before it are released again.
int mm_init() {
    if (init_set_alloc() && init_leaf_alloc() && init_obj_alloc() && init_sub_alloc() &&
        init_bmap_alloc()) {
        return 1;
    }
    free_all_blocks();
    return 0;
}

void mm_exit() {
    exit_fixed_alloc();
    free_all_blocks();
}

// Rebuilds the pool in its table slot, so bmap_alloc stays valid, but bitmaps handed out earlier
// do not and must no longer be in use.
int resize_bmap_alloc() {
    if (bmap_alloc == nullptr) {
        return 0;
    }
    free_fixed_alloc(bmap_alloc);
    int32_t size = round_element(fixed_pool_sizes.bitmap_bytes);
    if (!alloc_fixed_alloc(bmap_alloc, size, 32, 32, 0)) {
        *bmap_alloc = FixedAllocator{};
        // The size and growth step are restored even on failure, so a later fixed_alloc can still
        // try to fetch a block of the new width.
        bmap_alloc->element_size = size;
        bmap_alloc->block_count = 32;
        return 0;
    }
    return 1;
}

void* alloc_set() {
    void* element = fixed_alloc(set_alloc);
    if (element != nullptr) {
        // A recycled element still carries its old contents behind the link word, so the whole
        // element is cleared here; the other typed allocators leave that to their callers.
        std::memset(element, 0, static_cast<size_t>(set_alloc->element_size));
    }
    return element;
}
void free_set(void* element) {
    fixed_free(set_alloc, element);
}
void* alloc_leaf() {
    return fixed_alloc(leaf_alloc);
}
void free_leaf(void* element) {
    fixed_free(leaf_alloc, element);
}
void* alloc_obj() {
    return fixed_alloc(object_alloc);
}
void free_obj(void* element) {
    fixed_free(object_alloc, element);
}
void* alloc_sub() {
    return fixed_alloc(sub_alloc);
}
void free_sub(void* element) {
    fixed_free(sub_alloc, element);
}
void* alloc_bmap() {
    return fixed_alloc(bmap_alloc);
}
void free_bmap(void* element) {
    fixed_free(bmap_alloc, element);
}

}  // namespace qx
