#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "tests/common/memory_test_support.h"

namespace qx {
namespace {

using test::FakeSettings;
using test::ServerHeapTest;

constexpr int64_t kHeapBytes = 0x400000;

class SmallObjectTest : public ServerHeapTest {
  protected:
    void SetUp() override {
        create(kHeapBytes);
        ASSERT_EQ(init_memory(), 1);
        baseline_ = sql_size_map.bytes_in_use;
    }
    int64_t baseline_ = 0;
};

TEST_F(SmallObjectTest, sizes_pick_the_smallest_class_or_the_server_heap) {
    struct Case {
        size_t request;
        int64_t size;
    };
    for (Case c : {Case{0, 16}, Case{1, 16}, Case{16, 16}, Case{17, 24}, Case{24, 24}, Case{25, 32},
                   Case{32, 32}, Case{33, 120}, Case{200, 248}}) {
        void* p = alloc_memory(c.request);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(getsize_memory(p), c.size) << c.request;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    }
    EXPECT_EQ(getsize_memory(nullptr), -1);
    EXPECT_EQ(small_objects.index_count, 3u);
}

TEST_F(SmallObjectTest, realloc_keeps_fitting_objects_and_moves_growing_ones) {
    auto* p = static_cast<uint8_t*>(alloc_memory(24));
    for (int i = 0; i < 24; ++i) p[i] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(realloc_memory(p, 20), p);
    auto* moved = static_cast<uint8_t*>(realloc_memory(p, 40));
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(getsize_memory(moved), 120);
    for (int i = 0; i < 24; ++i) ASSERT_EQ(moved[i], i + 1);
    // The old object went back to its class: the next one of that size reuses it.
    EXPECT_EQ(alloc_memory(24), p);
    // Other pointers are the server heap's.
    void* big = realloc_memory(nullptr, 100);
    EXPECT_EQ(getsize_memory(big), 120);
    big = realloc_memory(big, 1000);
    EXPECT_EQ(getsize_memory(big), 1016);
}

TEST_F(ServerHeapTest, small_object_realloc_failure_keeps_the_object) {
    create_with_small_budget(0x30000);
    auto* p = static_cast<uint8_t*>(alloc_memory(8));
    // A class-1 block does not fit this heap.
    EXPECT_EQ(p, nullptr);
    p = static_cast<uint8_t*>(alloc_memory(24));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x3C, 24);
    EXPECT_EQ(realloc_memory(p, 0x100000), nullptr);
    EXPECT_EQ(getsize_memory(p), 24);
    for (int i = 0; i < 24; ++i) ASSERT_EQ(p[i], 0x3C);
}

TEST_F(SmallObjectTest, calloc_zeroes_and_refuses_an_overflowing_product) {
    auto* p = static_cast<uint8_t*>(alloc_memory(32));
    std::memset(p, 0xFF, 32);
    free_memory(p);
    auto* q = static_cast<uint8_t*>(calloc_memory(4, 8));
    ASSERT_EQ(q, p);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(q[i], 0);
    EXPECT_EQ(calloc_memory(SIZE_MAX / 4, 8), nullptr);
    EXPECT_EQ(sql_mem_error(), kHeapNoMemory);
}

// The blocks of a class with the number of free slots each block holds itself.
std::vector<std::pair<SmallBlock*, int>> blocks_of(const SmallClass& c) {
    std::vector<std::pair<SmallBlock*, int>> out;
    SmallBlock* b = c.ring;
    if (b == nullptr) return out;
    do {
        int listed = b->recent_count;
        const size_t words = (b->owner->per_block + 63) / 64;
        for (size_t w = 0; w < words; ++w) listed += __builtin_popcountll(b->free_bits[w]);
        EXPECT_EQ(listed - b->recent_count, b->free_count);
        out.emplace_back(b, listed);
        b = b->next;
    } while (b != c.ring);
    return out;
}

TEST_F(SmallObjectTest, a_full_block_makes_a_second_and_one_empty_block_is_kept_back) {
    std::vector<void*> objects;
    for (int i = 0; i < 32000; ++i) objects.push_back(alloc_memory(16));
    int64_t one_block = sql_size_map.bytes_in_use;
    EXPECT_EQ(small_objects.index_count, 1u);
    EXPECT_EQ(small_objects.classes[0].open, nullptr);  // full: not offered any more
    objects.push_back(alloc_memory(16));
    EXPECT_EQ(small_objects.index_count, 2u);
    EXPECT_GT(sql_size_map.bytes_in_use, one_block + 512000);
    std::set<void*> distinct(objects.begin(), objects.end());
    EXPECT_EQ(distinct.size(), objects.size());
    // The first block empties and stays as the spare; the second goes back at once.
    SmallBlock* first = small_objects.classes[0].ring->next;
    for (void* p : objects) free_memory(p);
    EXPECT_EQ(small_objects.classes[0].spare, first);
    EXPECT_EQ(small_objects.classes[0].ring, first);
    EXPECT_EQ(small_objects.index_count, 1u);
    EXPECT_EQ(first->live, 0);
    // The spare serves the next object without a new block.
    void* again = alloc_memory(16);
    EXPECT_EQ(small_objects.classes[0].spare, nullptr);
    EXPECT_EQ(getsize_memory(again), 16);
    EXPECT_EQ(small_objects.index_count, 1u);
    free_memory(again);
    EXPECT_EQ(small_objects.classes[0].spare, first);
    EXPECT_GT(release_small_object_spares(), 512000);
    EXPECT_EQ(small_objects.classes[0].ring, nullptr);
    EXPECT_EQ(small_objects.index_count, 0u);
    sql_free(small_objects.index);
    small_objects.index = nullptr;
    small_objects.index_capacity = 0;
    EXPECT_EQ(sql_size_map.bytes_in_use, baseline_);
}

TEST_F(SmallObjectTest, freed_objects_stay_on_their_own_block) {
    std::vector<void*> first(3000), second(3000);
    for (void*& p : first) p = alloc_memory(32);
    for (void*& p : second) p = alloc_memory(32);
    // Free objects of both blocks interleaved, then the rest of the second.
    std::vector<void*> freed_first;
    for (int i = 0; i < 10; ++i) {
        free_memory(first[i]);
        freed_first.insert(freed_first.begin(), first[i]);
        free_memory(second[i]);
    }
    for (size_t i = 10; i < second.size(); ++i) free_memory(second[i]);
    const SmallClass& c = small_objects.classes[2];
    auto blocks = blocks_of(c);
    ASSERT_EQ(blocks.size(), 2u);
    SmallBlock* kept = c.spare;
    ASSERT_NE(kept, nullptr);
    for (auto [block, listed] : blocks) {
        if (block == kept) {
            EXPECT_EQ(block->live, 0);
            EXPECT_EQ(listed, 3000);
        } else {
            EXPECT_EQ(block->live, 2990);
            std::vector<void*> listed_objects(block->recent, block->recent + block->recent_count);
            std::reverse(listed_objects.begin(), listed_objects.end());
            EXPECT_EQ(listed_objects, freed_first);  // newest first
        }
    }
    // Emptying the first block too gives it back: only one spare per class.
    for (size_t i = 10; i < first.size(); ++i) free_memory(first[i]);
    EXPECT_EQ(blocks_of(c).size(), 1u);
    EXPECT_EQ(c.spare, kept);
    EXPECT_EQ(small_objects.index_count, 1u);
}

TEST_F(SmallObjectTest, the_newest_freed_slots_come_back_first_then_the_lowest_freed_ones) {
    std::vector<char*> objects(3000);  // one full block of 32-byte objects
    for (char*& p : objects) p = static_cast<char*>(alloc_memory(32));
    ASSERT_EQ(small_objects.classes[2].open, nullptr);
    // 40 frees in a shuffled order: the first 32 fill the block's recent slots and go to
    // its bitmap when the 33rd comes.
    std::mt19937 random(5);
    std::vector<char*> freed(objects.begin() + 100, objects.begin() + 140);
    std::shuffle(freed.begin(), freed.end(), random);
    for (char* p : freed) free_memory(p);
    std::vector<char*> expected(freed.rbegin(), freed.rbegin() + 8);
    std::vector<char*> older(freed.begin(), freed.begin() + 32);
    std::sort(older.begin(), older.end());
    expected.insert(expected.end(), older.begin(), older.end());
    for (char* p : expected) EXPECT_EQ(alloc_memory(32), p);
    EXPECT_EQ(small_objects.classes[2].open, nullptr);  // full again
    EXPECT_EQ(small_objects.index_count, 1u);
}

// The block of a pointer as the index says: a search of every entry.
SmallBlock* block_by_search(const void* pointer) {
    const auto* entries = static_cast<const BlockIndexEntry*>(small_objects.index);
    const auto at = reinterpret_cast<uintptr_t>(pointer);
    for (size_t i = 0; i < small_objects.index_count; ++i) {
        SmallBlock* block = entries[i].block;
        if (at >= reinterpret_cast<uintptr_t>(block->first) &&
            at < reinterpret_cast<uintptr_t>(block->end))
            return block;
    }
    return nullptr;
}

TEST_F(SmallObjectTest, the_block_map_finds_what_a_search_of_the_index_finds) {
    // Blocks of the 24- and 32-byte classes, some back to back and some apart, with
    // server-heap chunks between them.
    std::mt19937 random(77);
    std::vector<void*> objects, chunks;
    for (int block = 0; block < 14; ++block) {
        const size_t size = random() % 2 ? 24 : 32;
        const size_t count = size == 24 ? 6000 : 3000;
        for (size_t i = 0; i < count; ++i) objects.push_back(alloc_memory(size));
        if (random() % 3 != 0) chunks.push_back(sql_malloc(1 + random() % 70000));
    }
    auto compare = [&](const char* when) {
        const auto* entries = static_cast<const BlockIndexEntry*>(small_objects.index);
        ASSERT_GT(small_objects.index_count, 0u);
        const auto low = reinterpret_cast<uintptr_t>(entries[0].first_slot) - 200000;
        const auto high =
            reinterpret_cast<uintptr_t>(entries[small_objects.index_count - 1].block->end) + 200000;
        std::vector<uintptr_t> probes;
        for (size_t i = 0; i < small_objects.index_count; ++i) {
            for (auto edge : {reinterpret_cast<uintptr_t>(entries[i].block->first),
                              reinterpret_cast<uintptr_t>(entries[i].block->end)}) {
                for (uintptr_t d : {0, 1, 8, 16}) {
                    probes.push_back(edge + d);
                    probes.push_back(edge - d);
                }
            }
        }
        for (int i = 0; i < 20000; ++i) probes.push_back(low + random() % (high - low));
        for (uintptr_t at : probes) {
            const auto* pointer = reinterpret_cast<const void*>(at);
            ASSERT_EQ(small_object_block(pointer), block_by_search(pointer)) << when << " " << at;
        }
    };
    compare("made");
    for (void* p : chunks) {
        EXPECT_EQ(small_object_block(p), nullptr);
        EXPECT_GE(getsize_memory(p), 1);
    }
    // Emptied blocks leave the map (one spare per class stays).
    std::shuffle(objects.begin(), objects.end(), random);
    for (size_t i = 0; i < objects.size() * 3 / 4; ++i) free_memory(objects[i]);
    compare("after frees");
    for (size_t i = objects.size() * 3 / 4; i < objects.size(); ++i) free_memory(objects[i]);
    compare("emptied");
    for (void* p : chunks) sql_free(p);
}

TEST_F(ServerHeapTest, a_purge_of_the_server_heap_takes_the_spare_blocks) {
    create_with_small_budget(0x200000);
    free_memory(alloc_memory(16));
    free_memory(alloc_memory(24));
    ASSERT_NE(small_objects.classes[0].spare, nullptr);
    ASSERT_NE(small_objects.classes[1].spare, nullptr);
    std::vector<void*> taken = fill_heap();
    // Only the 512 KB spare of class 1 can give this request room.
    void* big = sql_malloc(400000);
    EXPECT_NE(big, nullptr);
    for (const SmallClass& c : small_objects.classes) {
        EXPECT_EQ(c.spare, nullptr);
        EXPECT_EQ(c.ring, nullptr);
    }
    EXPECT_EQ(small_objects.index_count, 0u);
    sql_free(big);
    for (void* p : taken) sql_free(p);
}

TEST_F(SmallObjectTest, random_churn_keeps_objects_apart_and_blocks_bounded) {
    // Every live object holds its own pattern; a slot handed out twice would break one.
    std::mt19937 random(99);
    std::vector<std::pair<uint8_t*, uint8_t>> live;
    for (int step = 0; step < 60000; ++step) {
        if (live.empty() || random() % 3 != 0) {
            size_t size = 1 + random() % 32;
            auto* p = static_cast<uint8_t*>(alloc_memory(size));
            ASSERT_NE(p, nullptr);
            auto pattern = static_cast<uint8_t>(random());
            std::memset(p, pattern, 16);
            live.emplace_back(p, pattern);
        } else {
            size_t i = random() % live.size();
            auto [p, pattern] = live[i];
            for (int k = 0; k < 16; ++k) ASSERT_EQ(p[k], pattern) << step;
            free_memory(p);
            live[i] = live.back();
            live.pop_back();
        }
    }
    std::shuffle(live.begin(), live.end(), random);
    for (auto [p, pattern] : live) {
        for (int k = 0; k < 16; ++k) ASSERT_EQ(p[k], pattern);
        free_memory(p);
    }
    for (const SmallClass& c : small_objects.classes) {
        EXPECT_LE(blocks_of(c).size(), 1u);
        EXPECT_EQ(c.ring, c.spare);
    }
}

TEST_F(SmallObjectTest, server_heap_pointer_above_the_blocks_goes_to_sql_free) {
    void* small = alloc_memory(16);
    void* chunk = sql_malloc(100);
    ASSERT_GT(reinterpret_cast<uintptr_t>(chunk), reinterpret_cast<uintptr_t>(small));
    int64_t in_use = sql_size_map.bytes_in_use;
    free_memory(chunk);
    EXPECT_EQ(sql_size_map.bytes_in_use, in_use - 128);
    EXPECT_EQ(getsize_memory(small), 16);
}

TEST_F(SmallObjectTest, deinit_frees_every_block_and_the_index) {
    for (size_t size : {8, 20, 30}) {
        for (int i = 0; i < 7000; ++i) alloc_memory(size);
    }
    EXPECT_GT(small_objects.index_count, 3u);
    deinit_memory();
    EXPECT_EQ(sql_size_map.bytes_in_use, baseline_);
    EXPECT_EQ(small_objects.index, nullptr);
    for (const SmallClass& c : small_objects.classes) {
        EXPECT_EQ(c.ring, nullptr);
        EXPECT_EQ(c.open, nullptr);
        EXPECT_EQ(c.spare, nullptr);
    }
    EXPECT_NE(alloc_memory(16), nullptr);
}

TEST(SmallObjectsWithoutHeap, work_on_the_system_heap) {
    std::vector<void*> objects;
    for (size_t size : {0, 16, 24, 32, 100}) objects.push_back(alloc_memory(size));
    EXPECT_EQ(getsize_memory(objects[2]), 24);
    EXPECT_EQ(getsize_memory(objects[4]), -1);
    for (void* p : objects) free_memory(p);
    EXPECT_EQ(small_objects.index_count, 3u);  // each class keeps its empty block back
    release_small_object_spares();
    EXPECT_EQ(small_objects.index_count, 0u);
    deinit_memory();
}

// Blocks inside a server heap go with it, open or spare, when the heap is given back
// or replaced; blocks from the system heap made before it stay usable.
TEST_F(SmallObjectTest, a_server_heap_given_back_takes_its_blocks_with_it) {
    for (int round = 0; round < 2; ++round) {
        void* spare = alloc_memory(16);
        void* open = alloc_memory(24);  // left live: its block stays open in the old heap
        ASSERT_NE(spare, nullptr);
        ASSERT_NE(open, nullptr);
        free_memory(spare);  // its block stays back as the class's spare
        ASSERT_NE(small_objects.classes[0].spare, nullptr);
        ASSERT_EQ(small_objects.index_count, 2u);
        if (round == 0) {
            destroy_server_heap();
            create(kHeapBytes);
        } else {
            create(kHeapBytes);  // replaces the heap in use
        }
        EXPECT_EQ(small_objects.classes[0].spare, nullptr);
        EXPECT_EQ(small_objects.classes[1].open, nullptr);
        EXPECT_EQ(small_objects.index_count, 0u);
        void* fresh = alloc_memory(24);
        ASSERT_NE(fresh, nullptr);
        std::memset(fresh, 0x5A, 24);
        EXPECT_EQ(getsize_memory(fresh), 24);
        free_memory(fresh);
        release_small_object_spares();
    }
}

// A block carved from memory the heap grew by goes with the heap too: the grown
// memory goes back to the system heap at the same time.
TEST_F(ServerHeapTest, a_block_in_grown_memory_goes_with_the_heap) {
    FakeSettings::install({{kItemGrowBlockSize, 0x100000}, {kItemMaximumBlocks, 4}});
    create(0x20000);
    const std::vector<void*> taken = fill_heap();
    void* grown = alloc_memory(16);  // its block needs a grow step
    ASSERT_NE(grown, nullptr);
    ASSERT_EQ(small_objects.index_count, 1u);
    EXPECT_GT(sqlmem_figures().grow_blocks_in_use, 0);
    destroy_server_heap();
    EXPECT_EQ(small_objects.index_count, 0u);
    EXPECT_EQ(small_objects.classes[0].ring, nullptr);
    EXPECT_EQ(small_objects.classes[0].open, nullptr);
    // A new heap's allocations never reach the freed memory.
    create(0x200000);
    void* fresh = alloc_memory(16);
    ASSERT_NE(fresh, nullptr);
    std::memset(fresh, 0x5A, 16);
    EXPECT_EQ(small_objects.index_count, 1u);
    free_memory(fresh);
}

TEST(SmallObjectsWithoutHeap, blocks_on_the_system_heap_outlive_a_server_heap) {
    void* early = alloc_memory(32);  // no server heap yet: the block is a system one
    ASSERT_NE(early, nullptr);
    ASSERT_EQ(create_server_heap(1 << 20), kOk);
    void* inside = alloc_memory(16);  // a block of the server heap
    ASSERT_NE(inside, nullptr);
    ASSERT_EQ(small_objects.index_count, 2u);
    destroy_server_heap();
    EXPECT_EQ(small_objects.index_count, 1u);
    EXPECT_EQ(getsize_memory(early), 32);  // still found as a small object
    std::memset(early, 2, 32);
    void* next = alloc_memory(32);  // from the surviving system block
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(small_objects.index_count, 1u);
    free_memory(next);
    free_memory(early);
    deinit_memory();
}

}  // namespace
}  // namespace qx
