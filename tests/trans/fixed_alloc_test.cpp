/*
 * Checks the pools of fixed-size elements: how many elements they provide at first, how they grow,
 * when two requests share a pool, and how usage figures pass from one run to the next. Pools,
 * settings and sizes are globals, so a test sets trans_settings or fixed_pool_sizes before it
 * creates pools, and the fixture resets them afterwards.
 */
#include "trans/support/fixed_alloc.h"

#include <gtest/gtest.h>

#include <cstring>

#include "trans/locks/object_lock_node.h"
#include "trans/sets/data_set.h"
#include "trans/settings/trans_settings.h"

namespace qx {
namespace {

class FixedAllocTest : public ::testing::Test {
  protected:
    // Without this, pools left by one test would take up places in the six-entry table and break
    // the counts of the next.
    void TearDown() override {
        free_all_blocks();
        trans_settings = TransSettings{};
        fixed_pool_sizes = FixedPoolSizes{};
    }
};

TEST_F(FixedAllocTest, pool_with_statistics_presizes_half) {
    trans_settings.alloc_stats_count = 2;
    trans_settings.alloc_stats[0] = {64, 10};
    trans_settings.alloc_stats[1] = {512, 800};
    FixedAllocator* pool = init_fixed_alloc(512, 20, 0);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->elements_provided, 400);
    for (int i = 0; i < 400; ++i) {
        ASSERT_NE(fixed_alloc(pool), nullptr);
    }
    // The statistics recorded 800 elements of 512 bytes, so half of that, 400, is provided up
    // front. The 401st request adds one block of 20.
    EXPECT_EQ(pool->elements_provided, 400);  // all from the first block
    ASSERT_NE(fixed_alloc(pool), nullptr);
    EXPECT_EQ(pool->elements_provided, 420);
}

TEST_F(FixedAllocTest, pool_without_statistics_starts_empty_then_grows_by_block_count) {
    FixedAllocator* pool = init_fixed_alloc(13, 5, 0);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->element_size, 16);
    EXPECT_EQ(pool->elements_provided, 0);
    auto* first = static_cast<unsigned char*>(fixed_alloc(pool));
    EXPECT_EQ(pool->elements_provided, 5);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(first[i], 0);
    }
    std::memset(first, 0xAB, 16);
    fixed_free(pool, first);
    auto* again = static_cast<unsigned char*>(fixed_alloc(pool));
    ASSERT_EQ(again, first);
    // Only the first 8 bytes, which link free elements, are cleared on reuse. Callers must not
    // expect a recycled element to be all zeros.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(again[i], 0) << "link word byte " << i;
    }
    EXPECT_EQ(again[8], 0xAB);  // the rest is the last user's
}

TEST_F(FixedAllocTest, shared_pools_join_and_table_holds_six) {
    FixedAllocator* a = init_fixed_alloc(24, 4, 1);
    FixedAllocator* b = init_fixed_alloc(20, 10, 1);  // rounds to 24 as well
    EXPECT_EQ(a, b);
    // Joining a shared pool keeps the larger block count, 10 rather than 4.
    EXPECT_EQ(a->block_count, 10);
    EXPECT_NE(init_fixed_alloc(24, 4, 0), a);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NE(init_fixed_alloc(100 + 8 * i, 4, 0), nullptr);
    }
    EXPECT_EQ(nr_of_sizes, 6);
    EXPECT_EQ(init_fixed_alloc(200, 4, 0), nullptr);
}

TEST_F(FixedAllocTest, exit_records_high_water_marks_for_next_start) {
    fixed_pool_sizes.bitmap_bytes = 3;
    ASSERT_EQ(mm_init(), 1);
    EXPECT_EQ(nr_of_sizes, 5);
    void* set = alloc_set();
    EXPECT_EQ(static_cast<unsigned char*>(set)[sizeof(DataSet) - 1], 0);
    for (int i = 0; i < 41; ++i) {
        alloc_obj();
    }
    mm_exit();
    EXPECT_EQ(nr_of_sizes, 0);
    ASSERT_EQ(trans_settings.alloc_stats_count, 5);
    EXPECT_EQ(trans_settings.alloc_stats[0].element_size, static_cast<int32_t>((sizeof(DataSet) + 7) / 8 * 8));
    EXPECT_EQ(trans_settings.alloc_stats[0].elements_provided, 4);
    EXPECT_EQ(trans_settings.alloc_stats[2].element_size, static_cast<int32_t>((sizeof(ObjectLockNode) + 7) / 8 * 8));
    // 80 for 41 objects: the 41st needs a second block of 40. The next start then provides half of
    // 80.
    EXPECT_EQ(trans_settings.alloc_stats[2].elements_provided, 80);
    ASSERT_EQ(mm_init(), 1);
    EXPECT_EQ(object_alloc->elements_provided, 40);
    fixed_pool_sizes.bitmap_bytes = 17;
    alloc_bmap();
    ASSERT_EQ(resize_bmap_alloc(), 1);
    // 17 bytes round up to the next multiple of 8.
    EXPECT_EQ(bmap_alloc->element_size, 24);
    EXPECT_EQ(bmap_alloc->elements_provided, 32);
}

}  // namespace
}  // namespace qx
