/*
 * Checks how stored settings and the two parameter setters determine the grow block size and block
 * budget in sql_memory, and which space sizes go with a program kind. A heap table row installs
 * fake items, creates a heap, compares the result and calls TearDown itself, so that the next row
 * starts without a heap. In the setter tables the items present at create time give the live
 * values; the item is then replaced, so that live and stored values can differ.
 */
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "common/base/app_type.h"
#include "common/settings/environment_file.h"
#include "tests/common/memory_test_support.h"

namespace qx {
namespace {

using test::FakeSettings;
using test::ServerHeapTest;
using Writes = std::vector<std::pair<int, int32_t>>;

// Marks an item to leave out, which is a different case from a stored 0.
constexpr int32_t kMissing = -1;

std::map<int, int32_t> items(int32_t heap, int32_t grow, int32_t blocks) {
    std::map<int, int32_t> stored;
    if (heap != kMissing) stored[kItemServerMemorySize.id] = heap;
    if (grow != kMissing) stored[kItemGrowBlockSize.id] = grow;
    if (blocks != kMissing) stored[kItemMaximumBlocks.id] = blocks;
    return stored;
}

TEST_F(ServerHeapTest, configure_memory_reads_items_or_configures_automatically) {
    struct Case {
        int32_t heap, grow, blocks;
        int64_t size, grow_block_size;
        int32_t max_blocks;
        bool automatic;
    };
    // One unusable item drops all three: 0xFFFFF is one byte below the heap size accepted in the
    // last row, and a block count of 0 also leads to the automatic values. Accepted grow sizes end
    // on a higher multiple of 128: 30000 becomes 235 * 128 = 30080, and 0x800080, already a
    // multiple, still moves up to 0x800100.
    const Case cases[] = {
        {kMissing, kMissing, kMissing, 0x800000, 0x800080, 128, true},
        {0xFFFFF, 30000, 5, 0x800000, 0x800080, 128, true},
        {0x200000, kMissing, 5, 0x800000, 0x800080, 128, true},
        {0x200000, 30000, 0, 0x800000, 0x800080, 128, true},
        {0x200000, 30000, 5, 0x200000, 30080, 5, false},
        {0x100000, 0x800080, 160, 0x100000, 0x800100, 160, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.heap << " " << c.grow << " " << c.blocks);
        FakeSettings::install(items(c.heap, c.grow, c.blocks));
        int64_t size = 0;
        EXPECT_EQ(configure_memory(&size), kOk);
        EXPECT_EQ(size, c.size);
        create(size);
        EXPECT_EQ(sql_memory.grow_block_size, c.grow_block_size);
        EXPECT_EQ(sql_memory.max_blocks, c.max_blocks);
        EXPECT_EQ(sql_memory.automatic, c.automatic);
        EXPECT_TRUE(FakeSettings::writes.empty());
        // The framework calls TearDown once more after the last row, when no heap is left.
        TearDown();
    }
}

TEST_F(ServerHeapTest, first_use_without_settings_takes_the_code_defaults) {
    // Nothing was configured or installed before this call; the expected defaults differ from the
    // automatic values, which are 0x800080 and 128.
    create(0x10000);
    EXPECT_EQ(sql_memory.grow_block_size, 0x800100);
    EXPECT_EQ(sql_memory.max_blocks, 160);
    EXPECT_EQ(sql_memory.block_capacity, 160);
}

TEST_F(ServerHeapTest, mem_block_size_parameter_checks_changes_and_stores) {
    struct Case {
        int32_t size;
        int32_t stored;  // kMissing: no item
        bool automatic;
        ResultCode result;
        int64_t grow_block_size;
        Writes writes;
    };
    // Sizes start at 20000, but 0 is also accepted: it is stored and leaves the live size alone.
    // Where the item already holds 40000, only the live size changes. Under automatic
    // configuration the value is stored while 0x800080 stays in force.
    const Case cases[] = {
        {19999, 30000, false, kParameterOutOfRange, 30080, {}},
        {-5, 30000, false, kParameterOutOfRange, 30080, {}},
        {20000, 30000, false, kOk, 20096, {{311, 20000}}},
        {30000 - 7, 30000, false, kOk, 30080, {}},  // same rounded size: nothing
        {40000, 40000, false, kOk, 40064, {}},
        {40000, kMissing, false, kOk, 40064, {{311, 40000}}},
        {0, 30000, false, kOk, 30080, {{311, 0}}},
        {0, 0, false, kOk, 30080, {}},
        {40000, 30000, true, kOk, 0x800080, {{311, 40000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " stored " << c.stored);
        FakeSettings::install(items(0x200000, 30000, 5));
        if (c.automatic) {
            // Without the heap item configure_memory turns to automatic values; it runs before
            // create so that the heap is built with them.
            FakeSettings::values.erase(kItemServerMemorySize.id);
            int64_t size;
            configure_memory(&size);
        }
        create(0x10000);
        if (c.stored == kMissing)
            FakeSettings::values.erase(kItemGrowBlockSize.id);
        else
            FakeSettings::values[kItemGrowBlockSize.id] = c.stored;
        EXPECT_EQ(set_mem_block_size(c.size), c.result);
        EXPECT_EQ(sql_memory.grow_block_size, c.grow_block_size);
        EXPECT_EQ(FakeSettings::writes, c.writes);
        TearDown();
    }
}

TEST_F(ServerHeapTest, max_mem_blocks_parameter_checks_changes_and_stores) {
    struct Case {
        int32_t count;
        int32_t stored;
        bool automatic;
        ResultCode result;
        int32_t max_blocks;
        Writes writes;
    };
    // Accepted counts run from 2 to 100000, and 0 is stored without changing the live 5.
    const Case cases[] = {
        {1, 5, false, kParameterOutOfRange, 5, {}},
        {100001, 5, false, kParameterOutOfRange, 5, {}},
        {-3, 5, false, kParameterOutOfRange, 5, {}},
        {2, 5, false, kOk, 2, {{312, 2}}},
        {100000, 5, false, kOk, 100000, {{312, 100000}}},
        {7, 7, false, kOk, 7, {}},
        {0, 5, false, kOk, 5, {{312, 0}}},
        {0, 0, false, kOk, 5, {}},
        {0, kMissing, false, kOk, 5, {{312, 0}}},
        {50, 5, true, kOk, 128, {{312, 50}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " stored " << c.stored);
        FakeSettings::install(items(0x200000, 30000, 5));
        if (c.automatic) {
            FakeSettings::values.erase(kItemServerMemorySize.id);
            int64_t size;
            configure_memory(&size);
        }
        create(0x10000);
        if (c.stored == kMissing)
            FakeSettings::values.erase(kItemMaximumBlocks.id);
        else
            FakeSettings::values[kItemMaximumBlocks.id] = c.stored;
        EXPECT_EQ(set_max_mem_blocks(c.count), c.result);
        EXPECT_EQ(sql_memory.max_blocks, c.max_blocks);
        // The block table must have room for the whole budget, also after the jump from 5 to
        // 100000.
        EXPECT_GE(sql_memory.block_capacity, sql_memory.max_blocks);
        EXPECT_EQ(FakeSettings::writes, c.writes);
        TearDown();
    }
}

TEST_F(ServerHeapTest, parameters_that_cannot_be_stored_fail_and_change_nothing) {
    // No registered settings and no settings file: nothing can be stored.
    FakeSettings::install(items(0x200000, 30000, 5));
    create(0x10000);
    // Removed only after create, so the heap still took its values from the items; 30080 and 5
    // must survive the failed writes.
    unregister_settings_access();
    EXPECT_EQ(set_mem_block_size(40000), kEnvNotSet);
    EXPECT_EQ(sql_memory.grow_block_size, 30080);
    EXPECT_EQ(set_max_mem_blocks(7), kEnvNotSet);
    EXPECT_EQ(sql_memory.max_blocks, 5);
    // Values that need no write still succeed.
    EXPECT_EQ(set_mem_block_size(30000), kOk);
    EXPECT_EQ(set_max_mem_blocks(0), kEnvNotSet);  // 0 is stored, and cannot be
}

TEST_F(ServerHeapTest, raised_budget_allows_more_grow_blocks) {
    create_with_small_budget(0x10000);
    std::vector<void*> held = fill_heap();
    // 10000 bytes plus an 8-byte header take 79 units of 128, leaving 78 of the grow block's 157
    // units, or 9984 bytes. The next request does not fit there, and a budget of 2 covers only the
    // first block and this one.
    held.push_back(sql_malloc(10000));
    EXPECT_EQ(sql_malloc(10000), nullptr);
    ASSERT_EQ(set_max_mem_blocks(3), kOk);
    void* third = sql_malloc(10000);
    EXPECT_NE(third, nullptr);
    EXPECT_EQ(sql_memory.blocks_in_use, 3);
    EXPECT_EQ(test::check_server_heap(), "");
}

TEST(AppSpace, code_and_front_end_space_follow_the_program_kind) {
    struct Case {
        uint8_t type;
        int64_t code, front_end;
    };
    const Case cases[] = {
        {1, 0x100000, 0x40000}, {2, 0x100000, 0x40000}, {3, 256000, 40960},
        {4, 0x100000, 0x40000}, {5, 819200, 40960},     {10, 819200, 40960},
        {11, 256000, 40960},    {13, 256000, 40960},    {16, 0x100000, 0x40000},
    };
    // No fixture restores this global. The loop uses EXPECT, which does not return early, so a
    // failed row still reaches the restore.
    uint8_t saved = sql_what_am_i;
    for (const Case& c : cases) {
        sql_what_am_i = c.type;
        EXPECT_EQ(app_total_code_space(), c.code) << int{c.type};
        EXPECT_EQ(app_front_end_space(), c.front_end) << int{c.type};
    }
    sql_what_am_i = saved;
}

}  // namespace
}  // namespace qx
