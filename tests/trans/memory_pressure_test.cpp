// Giving cache memory back: the amount, the three stages in their order, the write
// block last, the guard against re-entry and the purge source of the memory manager.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/hooks/purge_sources.h"
#include "common/memory/server_memory.h"
#include "common/settings/setting_items.h"
#include "tests/trans/cache_walker.h"
#include "tests/trans/data_set_fixture.h"
#include "trans/cache/cache_internal.h"

namespace qx {
namespace {

using test::walk_cache;

class MemoryPressure : public test::DataSetTest {
  protected:
    // n pages of 64 bytes, fetched in address order (the lowest least recently used).
    DataSet* set_with_pages(const std::string& name, uint32_t n) {
        DataSet* set = created_set(name, 50);
        for (uint32_t i = 0; i < n; ++i) EXPECT_NE(cm_fetch(set, i * 64, 64), nullptr);
        return set;
    }
    // The manager started again on a server heap of the bytes (after tm_exit).
    void start_on_heap(int64_t bytes) {
        ASSERT_EQ(create_server_heap(static_cast<int64_t>(sql_init_size()) + bytes), kOk);
        ASSERT_EQ(tm_init(nullptr), 0);
        set_rm_state_for_test(1);
        ASSERT_EQ(db_recovered(7, kRecoverNormal), 1);
    }
    // And back without it.
    void leave_heap() {
        tm_exit();
        destroy_server_heap();
        ASSERT_EQ(tm_init(nullptr), 0);
    }
    static int32_t pages(DataSet* set) {
        auto* cache = static_cast<SetCache*>(set->cache);
        return cache == nullptr ? 0 : cache->linear_count + random_count(cache);
    }
};

TEST_F(MemoryPressure, the_amount_aims_at_an_eighth_within_its_bounds) {
    const struct {
        int64_t wanted;
        int64_t held;
        int64_t amount;
    } cases[] = {
        {1, 16 << 20, 2 << 20},       {1, 64 << 20, 0x400000},   {1, 800000, 200000},
        {5 << 20, 8 << 20, 5 << 20},  {300000, 1 << 20, 300000}, {1, 0, 200000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cache_purge_amount(c.wanted, c.held), c.amount) << c.wanted << " of " << c.held;
    }
}

TEST_F(MemoryPressure, stage_one_trims_every_set_to_127_pages_least_recently_used_first) {
    trans_settings.cache_size = 4 << 20;
    DataSet* big = set_with_pages("big.dat", 200);
    DataSet* small = set_with_pages("small.dat", 100);
    ASSERT_NE(cm_fetch(big, 0, 64), nullptr);  // page 0 becomes the newest
    int64_t target = 0;
    ++manipulating_cache;
    local_purge_loose_slots(&target);
    --manipulating_cache;
    EXPECT_EQ(pages(big), 127);
    EXPECT_EQ(pages(small), 100);
    EXPECT_NE(find_cached_page(big, 0), nullptr);
    EXPECT_EQ(find_cached_page(big, 64), nullptr);
    EXPECT_NE(find_cached_page(big, 199 * 64), nullptr);
    EXPECT_EQ(random_count(static_cast<SetCache*>(big->cache)), 0) << "at 127 the random part is given up";
    EXPECT_EQ(walk_cache(), "");
}

// Pages read again keep their places in the ring and are passed over by the trimming
// (each once, to the newest end): the 73 oldest pages that were not read again go. The
// trimming stops before it meets the fourth page read again, which stays marked.
TEST_F(MemoryPressure, pages_read_again_survive_trimming_and_the_oldest_others_go) {
    trans_settings.cache_size = 4 << 20;
    DataSet* set = set_with_pages("reread.dat", 200);
    auto* cache = static_cast<SetCache*>(set->cache);
    const uint32_t again[] = {20, 5, 76, 10};
    for (uint32_t page : again) ASSERT_NE(cm_fetch(set, page * 64, 64), nullptr);
    int64_t target = 0;
    ++manipulating_cache;
    local_purge_loose_slots(&target);
    --manipulating_cache;
    ASSERT_EQ(pages(set), 127);
    for (uint32_t page : again) EXPECT_NE(find_cached_page(set, page * 64), nullptr) << page;
    for (uint32_t page = 0; page < 200; ++page) {
        const bool read_again = page == 5 || page == 10 || page == 20 || page == 76;
        if (read_again) continue;
        EXPECT_EQ(find_cached_page(set, page * 64) == nullptr, page <= 75) << page;
    }
    // The ring lists the pages left in their order of use: the three passed over last.
    const std::vector<uint32_t> order = test::ring_order(cache, 64);
    ASSERT_EQ(order.size(), 127u);
    EXPECT_EQ(order.front(), 76u);
    EXPECT_EQ(cache->ring->referenced, 1);
    EXPECT_EQ(std::vector<uint32_t>(order.end() - 3, order.end()), (std::vector<uint32_t>{5, 10, 20}))
        << "in ring order (a second chance keeps the order the pages had)";
    EXPECT_EQ(walk_cache(), "");
}

TEST_F(MemoryPressure, stage_two_halves_large_sets_and_cuts_smaller_ones_to_127) {
    trans_settings.cache_size = 4 << 20;
    DataSet* large = set_with_pages("large.dat", 300);
    DataSet* medium = set_with_pages("medium.dat", 200);
    int64_t target = 0;
    ++manipulating_cache;
    local_purge_half(&target);
    --manipulating_cache;
    EXPECT_EQ(pages(large), 150);
    EXPECT_EQ(pages(medium), 127);
    EXPECT_EQ(walk_cache(), "");
}

TEST_F(MemoryPressure, stages_run_in_order_and_the_write_block_goes_last) {
    trans_settings.cache_size = 4 << 20;
    DataSet* a = set_with_pages("a.dat", 200);
    DataSet* b = set_with_pages("b.dat", 50);
    ASSERT_EQ(cm_write(b, 0, 0, 10, std::string(64, 'w').data(), 64), 1);
    ASSERT_EQ(lin_alloc_write_block(), 1);
    // Down by a little: stage one alone.
    ASSERT_EQ(reduce_cache(static_cast<uint32_t>(cache_held() - 10 * 64)), 1);
    EXPECT_LT(pages(a), 200);
    EXPECT_GE(pages(a), 127);
    EXPECT_EQ(pages(b), 50);
    EXPECT_NE(block_buffer, nullptr);
    // Down to nothing: every set emptied, the dirty page written, then the block.
    ASSERT_EQ(reduce_cache(0), 1);
    EXPECT_EQ(a->cache, nullptr);
    EXPECT_EQ(b->cache, nullptr);
    EXPECT_EQ(block_buffer, nullptr);
    EXPECT_EQ(file_bytes("b.dat").substr(0, 64), std::string(64, 'w'));
    EXPECT_EQ(cache_held(), 0);
    EXPECT_EQ(walk_cache(), "");
}

TEST_F(MemoryPressure, nothing_is_freed_during_another_cache_operation) {
    DataSet* set = set_with_pages("busy.dat", 20);
    const int64_t held = cache_held();
    ++manipulating_cache;
    EXPECT_EQ(reduce_cache(0), 0);
    EXPECT_EQ(tm_global_error, kInternalError);
    EXPECT_EQ(free_some_cache(1 << 20), 0);
    EXPECT_EQ(page_cache_free(1 << 20), 0);
    EXPECT_TRUE(page_cache_manipulating());
    --manipulating_cache;
    EXPECT_EQ(cache_held(), held);
    EXPECT_EQ(pages(set), 20);
    EXPECT_EQ(page_cache_memory(), held);
    EXPECT_GT(free_some_cache(1), 0);
}

TEST_F(MemoryPressure, a_request_over_the_budget_frees_cache_and_is_served) {
    trans_settings.cache_size = 0x70000;  // about 7 pages of 64 KiB
    DataSet* set = created_set("budget.dat", 51);
    for (uint32_t i = 0; i < 20; ++i) {
        ASSERT_EQ(cm_write(set, i * 0x10000, kNoLog, kNoPosition, std::string(0x10000, 'a' + i % 26).data(),
                           0x10000),
                  1)
            << i;
        ASSERT_LE(cache_held(), 0x70000);
        ASSERT_EQ(walk_cache(), "");
    }
    ASSERT_EQ(flush_set_cache(set), 1);
    const std::string on_disk = file_bytes("budget.dat");
    for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(on_disk[i * 0x10000 + 5], 'a' + i % 26) << i;
}

TEST_F(MemoryPressure, a_failing_allocation_elsewhere_frees_cache_through_the_purge_source) {
    tm_exit();
    // No grow blocks: a request the heap cannot meet must purge.
    settings_.set(kItemGrowBlockSize.id, 20000);
    settings_.set(kItemMaximumBlocks.id, 0);
    start_on_heap(3 << 20);
    trans_settings.cache_size = 2 << 20;
    DataSet* set = created_set("heap.dat", 52);
    for (uint32_t i = 0; i < 24; ++i) ASSERT_NE(cm_fetch(set, i * 0x10000, 0x10000), nullptr);
    const int64_t cached = cache_held();
    std::vector<void*> taken;
    for (;;) {
        void* p = sql_malloc(0x40000);
        if (p == nullptr) break;
        taken.push_back(p);
        ASSERT_LT(taken.size(), 100u);
        if (cache_held() < cached) break;
    }
    EXPECT_LT(cache_held(), cached) << "the memory manager asked the cache";
    EXPECT_EQ(walk_cache(), "");
    for (void* p : taken) sql_free(p);
    leave_heap();
}

TEST_F(MemoryPressure, small_pages_take_slots_of_their_size_and_empty_slabs_go_back_to_the_heap) {
    tm_exit();
    start_on_heap(4 << 20);
    trans_settings.cache_size = 2 << 20;
    DataSet* set = created_set("slots.dat", 55);
    ASSERT_NE(cm_fetch(set, 0, 64), nullptr);  // the set's record and directory made
    const int64_t heap = sql_size_map.bytes_in_use;
    const uint32_t allocated = cache_allocated;
    constexpr uint32_t kPages = 2000;
    for (uint32_t i = 1; i <= kPages; ++i) ASSERT_NE(cm_fetch(set, i * 64, 64), nullptr) << i;
    // Header and data rounded to 16 bytes, counted as the cache holds them; the heap
    // holds about as much, not two of its 128-byte units a page.
    EXPECT_EQ(cache_allocated - allocated, kPages * (kPageHeader + 64));
    EXPECT_LT(sql_size_map.bytes_in_use - heap, int64_t{kPages} * 176);
    EXPECT_EQ(walk_cache(), "");
    // Emptied slabs go back to the heap but one, which serves the next pages.
    ASSERT_EQ(free_set_cache(set), 1);
    const int64_t kept = sql_size_map.bytes_in_use;
    EXPECT_LT(kept - heap, 16384);
    for (uint32_t i = 1; i <= 100; ++i) ASSERT_NE(cm_fetch(set, i * 64, 64), nullptr) << i;
    EXPECT_LE(sql_size_map.bytes_in_use - kept, static_cast<int64_t>(sizeof(SetCache)) + 256) << "the set record only";
    EXPECT_EQ(walk_cache(), "");
    // The heap's purge takes the one kept back too.
    ASSERT_EQ(free_set_cache(set), 1);
    EXPECT_GT(page_cache_free(1), 0);
    EXPECT_LE(sql_size_map.bytes_in_use, heap);
    leave_heap();
}

TEST_F(MemoryPressure, dropping_dirty_logged_pages_crashes_the_manager_first) {
    DataSet* set = created_set("logged.dat", 53);
    ASSERT_EQ(cm_write(set, 0, 0, 10, std::string(64, 'l').data(), 64), 1);
    discard_set_cache(set);
    EXPECT_EQ(rm_state, 2);
    EXPECT_EQ(tm_crash_error, kCacheFlushFailed);
    EXPECT_EQ(walk_cache(), "");
    // After the crash unlogged and logged pages alike go unwritten.
    ASSERT_EQ(cm_write(set, 0, 0, 10, std::string(64, 'm').data(), 64), 1);
    EXPECT_EQ(close_set_file(set, 0), 0);
    EXPECT_EQ(set->cache, nullptr);
    EXPECT_EQ(file_bytes("logged.dat").substr(0, 1), std::string(1, '\0'));

    set_rm_state_for_test(1);
    DataSet* unlogged = created_set("unlogged.dat", 54);
    ASSERT_EQ(cm_write(unlogged, 0, kNoLog, kNoPosition, std::string(64, 'u').data(), 64), 1);
    discard_set_cache(unlogged);
    EXPECT_EQ(rm_state, 1) << "unlogged pages may go";
}

}  // namespace
}  // namespace qx
