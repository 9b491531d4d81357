// The page cache of random sets: requests, dirty state under the two log slots,
// linear regions, the write block and the write-ahead gate, and the checkpoint walk.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "common/log/error_registry.h"
#include "tests/trans/cache_walker.h"
#include "tests/trans/data_set_fixture.h"
#include "trans/cache/cache_internal.h"
#include "trans/devices/device_manager.h"
#include "trans/ops/recoverable_sets.h"

namespace qx {
namespace {

using test::CrashSim;
using test::FaultOp;
using test::walk_cache;

// The fixture gives a test one open set on pages.dat and an empty journal. The counters it
// compares, such as cache_hit or dev_stat.bytes_read, are globals that keep running, so tests save
// a value first and check the difference. walk_cache returns an empty string when it finds nothing
// to report, so comparing it with "" doubles as a consistency check after a scenario.
class PageCache : public test::DataSetTest {
  protected:
    // The base set-up has to run before the set is created, and the journal is marked last, so
    // that file writes made while creating the set do not show up in writes_to.
    void SetUp() override {
        DataSetTest::SetUp();
        set_ = created_set("pages.dat", 31);
        ASSERT_NE(set_, nullptr);
        mark_journal();
    }
    // Fills the file with a pattern so that reads show where bytes came from.
    void fill_file(DataSet* set, uint32_t size) {
        // The bytes go straight to the device and bypass the cache, so a file is filled before its
        // pages are fetched. As 7 is odd, 256 neighbouring offsets all give different bytes, and a
        // page read from a slightly wrong address is noticed. Offset 1000 gives 7003, which is 91
        // modulo 256.
        std::vector<uint8_t> bytes(size);
        for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
        ASSERT_EQ(dev_write(set->file, 0, bytes.data(), size), 0);
    }
    static uint8_t pattern(uint32_t at) { return static_cast<uint8_t>(at * 7 + 3); }
    // With the defaults the change is unlogged: it belongs to neither log slot and carries no
    // position. The result is that of cm_write, which the tests expect to be 1.
    int write(DataSet* set, uint32_t at, char c, uint32_t n, uint8_t slot = kNoLog,
              uint32_t position = kNoPosition) {
        std::vector<char> bytes(n, c);
        return cm_write(set, at, slot, position, bytes.data(), n);
    }
    // free_set_cache leaves set->cache null, so a pointer taken from here must not be used after
    // that call; ask again once a fetch has built a new cache.
    SetCache* cache(DataSet* set) { return static_cast<SetCache*>(set->cache); }
    DataSet* set_ = nullptr;
};

// A request for 100 bytes becomes 112, the next multiple of 16, so offset 1111 is already in
// memory. Asking for the full 112 afterwards is therefore a hit on the same page.
TEST_F(PageCache, lengths_round_to_the_granule_and_a_repeat_is_a_hit) {
    fill_file(set_, 4096);
    const uint32_t misses = cache_miss;
    uint8_t* page = cm_fetch(set_, 1000, 100);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(cache(set_)->linear[0]->length, 112u);
    EXPECT_EQ(page[0], pattern(1000));
    EXPECT_EQ(page[111], pattern(1111));
    EXPECT_EQ(cache_miss, misses + 1);
    const uint32_t hits = cache_hit;
    EXPECT_EQ(cm_fetch(set_, 1000, 112), page);
    EXPECT_EQ(cache_hit, hits + 1);
    EXPECT_EQ(walk_cache(), "");
    // The end would be 0xFFFFFF00 + 0x200 = 0x100000100, which no longer fits 32 bits. The request
    // is refused with a null page and a registered error instead of wrapping round to low
    // addresses.
    EXPECT_EQ(cm_fetch(set_, 0xFFFFFF00u, 0x200), nullptr) << "past 2^32";
    EXPECT_EQ(tm_global_error, kInternalError);
}

TEST_F(PageCache, a_page_found_again_is_the_one_a_lookup_gives) {
    fill_file(set_, 8192);
    uint8_t* page = cm_fetch(set_, 1024, 64);
    ASSERT_NE(page, nullptr);
    // The second page puts another fetch between the two for 1024, so the repeat has to find a
    // page that is not the latest one used.
    ASSERT_NE(cm_fetch(set_, 4096, 64), nullptr);
    const uint32_t hits = cache_hit;
    EXPECT_EQ(cm_fetch(set_, 1024, 64), page);
    EXPECT_EQ(cache_hit, hits + 1);
    // Barred in place (no memory moves): the next fetch takes it back as a lookup does.
    ASSERT_EQ(cm_purge(set_, 1024), 0);
    EXPECT_EQ(cm_fetch(set_, 1024, 64), page);
    SetCache* c = cache(set_);
    ASSERT_EQ(c->linear_count, 2);
    EXPECT_EQ(c->linear[0]->place, kPlaceLinear);
    // Cut by an overlapping request: the page at 1024 is found anew with the file's bytes.
    ASSERT_EQ(write(set_, 1024, 'x', 64, 0, 7), 1);
    // The request for 1056..1119 takes over the second half of the page at 1024. The 'x' bytes
    // existed in memory only, so they survive just because the dirty page is written before it is
    // cut; the next fetch of 1024 must show all 64 of them.
    ASSERT_NE(cm_fetch(set_, 1056, 64), nullptr);
    uint8_t* again = cm_fetch(set_, 1024, 64);
    ASSERT_NE(again, nullptr);
    for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(again[i], 'x') << i;
    EXPECT_EQ(walk_cache(), "");
}

// cache_version tells holders of page pointers whether these may have gone stale. Reads, changes,
// new pages and flushes leave memory where it is and must not move it, while cutting a page or
// freeing the cache must.
TEST_F(PageCache, cache_version_moves_with_freed_or_moved_memory_only) {
    fill_file(set_, 8192);
    struct Step {
        const char* what;
        std::function<void()> run;
        bool moves;
    };
    // The steps build on one another and must stay in this order: the hit needs the page of the
    // miss, the flush has the changes of the two steps before it to write, and the overlap at 32
    // cuts the page at 0.
    const Step steps[] = {
        {"miss", [&] { cm_fetch(set_, 0, 64); }, false},
        {"hit", [&] { cm_fetch(set_, 0, 64); }, false},
        {"write", [&] { write(set_, 0, 'w', 64); }, false},
        {"dirty", [&] { cm_dirty(set_, 0, 0, 5); }, false},
        {"second page", [&] { cm_fetch(set_, 4096, 64); }, false},
        {"flush", [&] { flush_set_cache(set_); }, false},
        {"overlap cuts a page", [&] { cm_fetch(set_, 32, 64); }, true},
        {"purge", [&] { free_set_cache(set_); }, true},
    };
    for (const Step& step : steps) {
        // Read again for each step, so that a move in one step is not blamed on the next.
        const uint32_t version = cache_version;
        step.run();
        EXPECT_EQ(cache_version != version, step.moves) << step.what;
        EXPECT_EQ(walk_cache(), "") << step.what;
    }
}

// A dirty page carries one log slot and the lowest and highest position of its changes. Two slots
// cannot share that range, so a change under the other slot first writes the page and then starts
// a new range.
TEST_F(PageCache, a_change_under_the_other_log_slot_writes_the_page_first) {
    ASSERT_EQ(write(set_, 4096, 'a', 64, 0, 100), 1);
    ASSERT_EQ(write(set_, 4096, 'b', 64, 0, 50), 1);
    CachePage* page = find_cached_page(set_, 4096);
    // The second change came with the lower position, 50 after 100, so the range must widen
    // downwards: first becomes 50 and last stays 100. Taking the latest position for both would
    // lose the older log record the page depends on.
    EXPECT_EQ(page->first_position, 50u);
    EXPECT_EQ(page->last_position, 100u);
    EXPECT_TRUE(writes_to("pages.dat").empty());
    ASSERT_EQ(write(set_, 4096, 'c', 64, 1, 7), 1);
    // The file holds 'b' and not 'c': the old contents were written before the new bytes were
    // copied into the page.
    EXPECT_EQ(file_bytes("pages.dat").substr(4096, 64), std::string(64, 'b'));
    page = find_cached_page(set_, 4096);
    EXPECT_EQ(page->log_slot, 1);
    EXPECT_EQ(page->first_position, 7u);
    EXPECT_EQ(page->last_position, 7u);
    // Unlogged changes keep the slot and the positions.
    ASSERT_EQ(write(set_, 4096, 'd', 64, kNoLog, 3), 1);
    EXPECT_EQ(page->log_slot, 1);
    EXPECT_EQ(page->first_position, 7u);
    EXPECT_EQ(page->last_position, 7u);
    // cm_dirty follows the same rules; an address not cached changes nothing.
    EXPECT_EQ(cm_dirty(set_, 4096, 0, 9), 1);
    EXPECT_EQ(file_bytes("pages.dat").substr(4096, 64), std::string(64, 'd'));
    EXPECT_EQ(find_cached_page(set_, 4096)->log_slot, 0);
    const std::string before = walk_cache();
    const uint32_t dirty = cache_mem_dirty;
    // The call still returns 1 for an address that is not cached, and it must neither create a
    // page nor add to the dirty total.
    EXPECT_EQ(cm_dirty(set_, 8192, 0, 1), 1);
    EXPECT_EQ(cache_mem_dirty, dirty);
    EXPECT_EQ(find_cached_page(set_, 8192), nullptr);
    EXPECT_EQ(walk_cache(), before);
}

// The count is checked before a page is added, so 385 pages can stand in the slots. The next miss
// finds more than 384, keeps the 127 lowest addresses and moves the other 385 - 127 = 258 to the
// random part; the new page then makes 128.
TEST_F(PageCache, more_than_384_linear_pages_keep_the_127_lowest) {
    for (uint32_t i = 0; i < 385; ++i) ASSERT_NE(cm_fetch(set_, i * 64, 64), nullptr) << i;
    ASSERT_EQ(cache(set_)->linear_count, 385);
    ASSERT_NE(cm_fetch(set_, 385 * 64, 64), nullptr);
    SetCache* c = cache(set_);
    EXPECT_EQ(c->linear_count, 128);  // 127 kept and the new page
    EXPECT_EQ(c->linear[126]->address, 126u * 64);
    EXPECT_EQ(random_count(c), 258);
    EXPECT_EQ(walk_cache(), "");
    // Random pages answer by exact address.
    const uint32_t hits = cache_hit;
    // A shorter request at the same address is served by the longer page, so 48 bytes of a 64-byte
    // page count as a hit.
    ASSERT_NE(cm_fetch(set_, 300 * 64, 48), nullptr);
    EXPECT_EQ(cache_hit, hits + 1);
}

// A read of a cached page marks it and changes no other page; a write, or a change
// marked dirty after a read, makes the page the newest of the ring at once (where the
// flushes look for dirty pages first).
TEST_F(PageCache, reads_mark_a_page_in_place_and_changes_make_it_the_newest) {
    fill_file(set_, 600 * 64);
    for (uint32_t i = 0; i < 600; ++i) ASSERT_NE(cm_fetch(set_, i * 64, 64), nullptr) << i;
    SetCache* c = cache(set_);
    const std::vector<uint32_t> before = test::ring_order(c, 64);
    // Two pages of the linear slots, one of the random part and the newest page of all are read,
    // so the rule is checked for both parts and for the one page that is left unmarked.
    for (uint32_t i : {200u, 7u, 500u, 599u}) ASSERT_NE(cm_fetch(set_, i * 64, 64), nullptr) << i;
    EXPECT_EQ(test::ring_order(c, 64), before);
    EXPECT_EQ(find_cached_page(set_, 200 * 64)->referenced, 1);
    EXPECT_EQ(find_cached_page(set_, 7 * 64)->referenced, 1);
    EXPECT_EQ(find_cached_page(set_, 599 * 64)->referenced, 0) << "the newest needs no mark";
    EXPECT_EQ(find_cached_page(set_, 300 * 64)->referenced, 0);

    ASSERT_EQ(write(set_, 300 * 64, 'w', 64), 1);
    // The ring is circular, so the entry before its head is the newest page.
    EXPECT_EQ(c->ring->ring_previous->address, 300u * 64);
    // The read comes first on purpose: page 7 is marked and still in its old place when cm_dirty
    // is called. The change then moves it to the newest position and clears the mark, which the
    // newest page does not need.
    ASSERT_NE(cm_fetch(set_, 7 * 64, 64), nullptr);
    ASSERT_EQ(cm_dirty(set_, 7 * 64, kNoLog, kNoPosition), 1);
    EXPECT_EQ(c->ring->ring_previous->address, 7u * 64);
    EXPECT_EQ(find_cached_page(set_, 7 * 64)->referenced, 0);
    // An equal length shows that moving pages within the ring neither lost one nor linked one
    // twice.
    EXPECT_EQ(test::ring_order(c, 64).size(), before.size());
    EXPECT_EQ(walk_cache(), "");
}

// 600 pages of 64 bytes: the 127 lowest and those from 386 on in the linear slots,
// 127..384 in the random part.
constexpr uint32_t kSpread = 600;

TEST_F(PageCache, warm_reads_of_resident_pages_move_none_between_the_parts_and_read_nothing) {
    fill_file(set_, kSpread * 64);
    // Only one reorganisation happens on the way: the 127 pages kept and the 215 that follow stay
    // below the limit of 384. The two assertions on pages 200 and 500 pin this layout, since the
    // test means little unless both parts are in use.
    for (uint32_t i = 0; i < kSpread; ++i) ASSERT_NE(cm_fetch(set_, i * 64, 64), nullptr) << i;
    SetCache* c = cache(set_);
    ASSERT_EQ(find_cached_page(set_, 200 * 64)->place, kPlaceRandom);
    ASSERT_EQ(find_cached_page(set_, 500 * 64)->place, kPlaceLinear);
    const int32_t linear = c->linear_count;
    const int32_t random = random_count(c);
    const uint32_t moves = cache_part_moves;
    const uint32_t misses = cache_miss;
    const uint32_t read = dev_stat.bytes_read;
    const uint32_t version = cache_version;
    const uint32_t hits = cache_hit;
    // Whole pages and their first granules, in both parts, again and again.
    for (int round = 0; round < 3; ++round) {
        for (uint32_t i = 0; i < kSpread; ++i) {
            // The middle round asks for 16 bytes only, which must find the same 64-byte page and
            // not cut it. Byte 15 is the last one that both lengths cover.
            const uint8_t* page = cm_fetch(set_, i * 64, round == 1 ? 16 : 64);
            ASSERT_NE(page, nullptr) << i;
            ASSERT_EQ(page[15], pattern(i * 64 + 15)) << i;
        }
    }
    EXPECT_EQ(cache_part_moves, moves);
    EXPECT_EQ(cache_miss, misses);
    EXPECT_EQ(dev_stat.bytes_read, read);
    EXPECT_EQ(cache_version, version);
    // Three rounds over 600 pages make 1800 fetches, and each one has to be a hit.
    EXPECT_EQ(cache_hit, hits + 3 * kSpread);
    EXPECT_EQ(c->linear_count, linear);
    EXPECT_EQ(random_count(c), random);
    EXPECT_EQ(walk_cache(), "");
}

// The read-ahead hint reads nothing from the file, moves no page within its ring or
// between the parts, marks none and counts nothing, for cached pages and others alike.
TEST_F(PageCache, prefetching_moves_marks_and_counts_nothing) {
    // The file is longer than the cached range by 100 pages, so the hints below also reach
    // addresses that have data on disk but no page in memory.
    fill_file(set_, (kSpread + 100) * 64);
    for (uint32_t i = 0; i < kSpread; ++i) ASSERT_NE(cm_fetch(set_, i * 64, 64), nullptr) << i;
    SetCache* c = cache(set_);
    ASSERT_NE(c->random, nullptr);
    const std::vector<uint32_t> ring = test::ring_order(c, 64);
    // One character per page, so two states compare as strings. Each of the 600 pages must still
    // be cached, because the result of find_cached_page is used without a check.
    auto marks = [&] {
        std::string m;
        for (uint32_t i = 0; i < kSpread; ++i) m += static_cast<char>('0' + find_cached_page(set_, i * 64)->referenced);
        return m;
    };
    const std::string marked = marks();
    const int32_t linear = c->linear_count;
    const int32_t random = random_count(c);
    // This list and the one taken afterwards must name the same counters in the same order; a
    // failure reports only the index.
    const uint32_t counters[] = {cache_hit, cache_miss, cache_lookups, cache_part_moves, cache_version, page_version,
                                 cache_allocated, dev_stat.bytes_read};
    // The random part remembers the entry of its last lookup. A hint that replaced it would change
    // how later fetches find their pages, even with all counters equal.
    const void* last = c->random->last_entry;
    for (int stage = 0; stage < 4; ++stage) {
        for (uint32_t i = 0; i < kSpread + 100; ++i) {
            cm_prefetch(set_, i * 64, stage);
            // The offset of 16 falls inside a cached page and not on its start, so a hint for an
            // address that no page begins at is covered as well.
            cm_prefetch(set_, i * 64 + 16, stage);
        }
    }
    // A hint for a set id far from that of the open set must pass without any effect.
    rm_prefetch(set_->set_id + 1000, 64, 3);
    EXPECT_EQ(c->random->last_entry, last);
    const uint32_t after[] = {cache_hit, cache_miss, cache_lookups, cache_part_moves, cache_version, page_version,
                              cache_allocated, dev_stat.bytes_read};
    for (size_t i = 0; i < std::size(counters); ++i) EXPECT_EQ(after[i], counters[i]) << "counter " << i;
    EXPECT_EQ(test::ring_order(c, 64), ring);
    EXPECT_EQ(marks(), marked);
    EXPECT_EQ(c->linear_count, linear);
    EXPECT_EQ(random_count(c), random);
    EXPECT_EQ(find_cached_page(set_, kSpread * 64), nullptr);
    EXPECT_EQ(walk_cache(), "");
}

// A lookup's pattern: two pages every request passes (a header, a tree's upper level),
// then one page read once, first its granule and then the whole item.
TEST_F(PageCache, pages_every_request_passes_stay_found_among_single_reads) {
    fill_file(set_, kSpread * 64);
    for (uint32_t i = 0; i < kSpread; ++i) ASSERT_NE(cm_fetch(set_, i * 64, 64), nullptr) << i;
    const uint32_t hot[] = {130 * 64, 131 * 64};
    for (uint32_t at : hot) ASSERT_EQ(find_cached_page(set_, at)->place, kPlaceRandom);
    // Fetched once before counting, so that both pages are already remembered when the loop starts
    // and the count of their searches can be exactly zero.
    for (uint32_t at : hot) ASSERT_NE(cm_fetch(set_, at, 64), nullptr);
    const uint32_t hits = cache_hit;
    uint32_t single = 0;
    uint32_t hot_lookups = 0;
    uint32_t first_lookups = 0;
    uint32_t rest_lookups = 0;
    // cache_lookups grows when a fetch has to search the cache. Adding the difference to the
    // caller's total separates the cost of the three kinds of fetch, although they alternate.
    const auto fetch = [&](uint32_t at, uint32_t length, uint32_t* lookups) {
        const uint32_t before = cache_lookups;
        const uint8_t* page = cm_fetch(set_, at, length);
        *lookups += cache_lookups - before;
        return page;
    };
    for (int round = 0; round < 2; ++round) {
        // Pages 132 to 384 are the rest of the random part without the two hot ones. That makes
        // 253 single pages a round and 506 in all.
        for (uint32_t i = 132; i < 385; ++i, ++single) {
            for (uint32_t at : hot) {
                const uint8_t* page = fetch(at, 64, &hot_lookups);
                ASSERT_NE(page, nullptr);
                ASSERT_EQ(page[63], pattern(at + 63));
            }
            ASSERT_NE(fetch(i * 64, 16, &first_lookups), nullptr) << i;
            const uint8_t* whole = fetch(i * 64, 64, &rest_lookups);
            ASSERT_NE(whole, nullptr) << i;
            ASSERT_EQ(whole[40], pattern(i * 64 + 40)) << i;
        }
    }
    // The single pages churn the memory (most of them are searched), yet the pages every
    // request passes and the rest of an item just found are never searched.
    EXPECT_GE(first_lookups, single / 2);
    EXPECT_EQ(hot_lookups, 0u);
    EXPECT_EQ(rest_lookups, 0u);
    // Every pass makes four fetches, two of hot pages and two of the single page, so 506 passes
    // give 2024 hits and no miss.
    EXPECT_EQ(cache_hit - hits, 4 * single);
    EXPECT_EQ(walk_cache(), "");
    // Once a page was cut (a write across 131 and 132), what was found before is not
    // trusted: the next fetch of 130 searches again, the one after finds it.
    const uint32_t version = page_version;
    // The 64 bytes start halfway into page 131 and end halfway into page 132, so both are cut
    // while 130 stays whole. page_version must change, which makes everything remembered so far
    // invalid, including what was known of 130.
    ASSERT_EQ(write(set_, 131 * 64 + 32, 'm', 64, 0, 9), 1);
    ASSERT_NE(page_version, version);
    const uint32_t before_cut = cache_lookups;
    const uint8_t* again = cm_fetch(set_, 130 * 64, 64);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again[0], pattern(130 * 64));
    EXPECT_EQ(cache_lookups - before_cut, 1u);
    EXPECT_EQ(cm_fetch(set_, 130 * 64, 64), again);
    EXPECT_EQ(cache_lookups - before_cut, 1u);
    // Page 131 keeps its first 32 bytes. The request stops there so that it does not overlap the
    // newly written page and cut it in turn.
    const uint8_t* cut = cm_fetch(set_, 131 * 64, 32);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut[31], pattern(131 * 64 + 31));
    EXPECT_EQ(walk_cache(), "");
}

TEST_F(PageCache, closing_a_set_writes_its_dirty_pages_and_moves_no_clean_one) {
    // Taken before any page exists, so that closing the set must bring all three totals back to
    // exactly these values; a difference would mean leaked memory or wrong accounting.
    const uint32_t allocated = cache_allocated;
    const uint32_t directories = cache_dir_mem_use;
    const uint32_t dirty_bytes = cache_mem_dirty;
    fill_file(set_, kSpread * 64);
    for (uint32_t i = 0; i < kSpread; ++i) ASSERT_NE(cm_fetch(set_, i * 64, 64), nullptr) << i;
    // Pages 130, 131, 200, 250, 333 and 384 lie in the random part, the other three in the slots.
    // This is where the 6 checked below comes from; a change to the list has to keep that number
    // right.
    const uint32_t dirty[] = {3, 130, 131, 200, 250, 333, 384, 520, 599};
    int dirty_random = 0;
    for (uint32_t i : dirty) {
        ASSERT_EQ(write(set_, i * 64, static_cast<char>('a' + i % 26), 64, 0, 10 + i), 1) << i;
        if (find_cached_page(set_, i * 64)->place == kPlaceRandom) ++dirty_random;
    }
    ASSERT_EQ(dirty_random, 6);
    // With more than 200 random pages, a close that moved the clean ones too would go far over the
    // limit of six moves.
    ASSERT_GT(random_count(cache(set_)), 200);
    const uint32_t moves = cache_part_moves;
    ASSERT_EQ(free_set_cache(set_), 1);
    EXPECT_EQ(set_->cache, nullptr);
    // Only the dirty random pages pass through the slots, to be written in order.
    EXPECT_LE(cache_part_moves - moves, static_cast<uint32_t>(dirty_random));
    EXPECT_EQ(cache_allocated, allocated);
    EXPECT_EQ(cache_dir_mem_use, directories);
    EXPECT_EQ(cache_mem_dirty, dirty_bytes);
    const std::string on_disk = file_bytes("pages.dat");
    for (uint32_t i : dirty) {
        EXPECT_EQ(on_disk.substr(i * 64, 64), std::string(64, static_cast<char>('a' + i % 26))) << i;
    }
    EXPECT_EQ(static_cast<uint8_t>(on_disk[201 * 64]), pattern(201 * 64)) << "clean pages unchanged";
    // A set whose pages are all clean goes without a single move.
    for (uint32_t i = 0; i < kSpread; ++i) ASSERT_NE(cm_fetch(set_, i * 64, 64), nullptr) << i;
    const uint32_t clean_moves = cache_part_moves;
    const auto writes = writes_to("pages.dat").size();
    ASSERT_EQ(free_set_cache(set_), 1);
    EXPECT_EQ(cache_part_moves, clean_moves);
    EXPECT_EQ(writes_to("pages.dat").size(), writes);
    EXPECT_EQ(cache_allocated, allocated);
}

// A purge only bars the page: it keeps its slot and its changes until the slots are reorganised.
// Page 200 still counts among the 385 slots, so the fetch of page 385 triggers the reorganisation,
// which writes the page and drops it.
TEST_F(PageCache, a_purged_page_is_written_and_dropped_at_the_next_reorganisation) {
    for (uint32_t i = 0; i < 300; ++i) ASSERT_NE(cm_fetch(set_, i * 64, 64), nullptr);
    ASSERT_EQ(write(set_, 200 * 64, 'p', 64, 0, 10), 1);
    ASSERT_EQ(cm_purge(set_, 200 * 64), 0);
    EXPECT_EQ(find_cached_page(set_, 200 * 64)->place, kPlaceBarred);
    for (uint32_t i = 300; i < 386; ++i) ASSERT_NE(cm_fetch(set_, i * 64, 64), nullptr);
    EXPECT_EQ(find_cached_page(set_, 200 * 64), nullptr);
    // The neighbour was not purged and only moved to the random part, so it has to be found still.
    EXPECT_NE(find_cached_page(set_, 201 * 64), nullptr);
    EXPECT_EQ(file_bytes("pages.dat").substr(200 * 64, 64), std::string(64, 'p'));
    EXPECT_EQ(walk_cache(), "");
    EXPECT_EQ(cm_purge(set_, 999999), 0) << "an address not cached";
}

TEST_F(PageCache, read_and_write_failures_are_registered_and_a_write_failure_crashes) {
    // The failure strikes the flush and not the change before it, because cm_write works in memory
    // and returns 1.
    CrashSim::inject(FaultOp::kWrite, "pages.dat", 1, EIO);
    ASSERT_EQ(write(set_, 0, 'x', 64, 0, 10), 1);
    EXPECT_EQ(flush_set_cache(set_), 0);
    EXPECT_EQ(primary_error(tm_global_error), kCacheFlushFailed);
    EXPECT_EQ(rm_state, 2);
    EXPECT_EQ(tm_crash_error, tm_global_error) << "the crash carries the registered failure";
    EXPECT_EQ(walk_cache(), "");

    // The crash above left the state at 2. It is set back to 1 so that the next failures show
    // whether they change it themselves.
    set_rm_state_for_test(1);
    recovering_for_test(7, kRecoverNormal);  // a database being started reports instead of crashing
    CrashSim::inject(FaultOp::kWrite, "pages.dat", 1, EIO);
    ASSERT_EQ(write(set_, 4096, 'y', 64, 0, 10), 1);
    // The flush still fails and returns 0, but the state stays at 1: during a normal recovery the
    // caller has to act on the result.
    EXPECT_EQ(flush_set_cache(set_), 0);
    EXPECT_EQ(rm_state, 1);
    // A tolerant recovery of the database goes on past the failed page.
    recovering_for_test(7, kRecoverTolerant);
    CrashSim::inject(FaultOp::kWrite, "pages.dat", 1, EIO);
    ASSERT_EQ(write(set_, 8192, 'z', 64, 0, 10), 1);
    EXPECT_EQ(flush_set_cache(set_), 1);
    EXPECT_EQ(rm_state, 1);
    recovering_for_test(7, 0);

    // Opening succeeds in making a set even though its file does not exist; the error appears at
    // the first fetch that has to read.
    DataSet* gone = open_set("never_made.dat");
    EXPECT_EQ(cm_fetch(gone, 0, 64), nullptr);
    EXPECT_EQ(primary_error(tm_global_error), kSystemIoError);

    // A read that fails: the host file was closed to free a descriptor and will not
    // open again.
    ASSERT_NE(set_->file->handle, -1);
    while (set_->file->handle != -1) ASSERT_EQ(close_a_file(), 0);
    CrashSim::inject(FaultOp::kOpen, "pages.dat", 1, EIO);
    // The address has not been cached yet, so the fetch has to read, which means opening the file
    // again and running into the injected failure.
    EXPECT_EQ(cm_fetch(set_, 65536, 64), nullptr);
    EXPECT_EQ(primary_error(tm_global_error), kSystemIoError);
    EXPECT_EQ(walk_cache(), "");
}

TEST_F(PageCache, a_page_the_full_random_part_cannot_take_is_written_and_dropped) {
    // 256 bytes apart at granularity 0 the addresses share their low 8 hashed bits:
    // the random part fills at 256 leaves of 127 pages at depth 16.
    trans_settings.cache_size = 16 << 20;
    rm_set_granularity(set_->set_id, 1);
    // 256 leaves of 127 pages hold 32512 pages; the 400 more, 32912 in all, exceed what the random
    // part can take.
    const uint32_t pages = 256 * 127 + 400;
    for (uint32_t i = 0; i < pages; ++i) {
        // The first two bytes tell the pages apart. The constant 1 marks a page as written, since
        // for i = 0 the other two are zero and would look like an untouched part of the file.
        const uint8_t bytes[16] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 1};
        ASSERT_EQ(cm_write(set_, i * 256, kNoLog, kNoPosition, bytes, 16), 1) << i;
    }
    SetCache* c = cache(set_);
    EXPECT_LE(random_count(c), 256 * 127);
    EXPECT_GT(random_count(c), 256 * 120);
    uint32_t cached = 0;
    uint32_t dirty = 0;
    CountRecordsCached(set_, &cached, &dirty);
    EXPECT_LT(cached, pages) << "pages the random part could not take were dropped";
    EXPECT_EQ(walk_cache(), "");
    ASSERT_EQ(free_set_cache(set_), 1);
    const std::string on_disk = file_bytes("pages.dat");
    ASSERT_GE(on_disk.size(), (pages - 1) * 256 + 16);
    // A sample is enough here. Steps of 97, an odd number, run through many values of the low
    // byte, so kept and dropped pages from all over the file are compared.
    for (uint32_t i = 0; i < pages; i += 97) {
        EXPECT_EQ(static_cast<uint8_t>(on_disk[i * 256]), static_cast<uint8_t>(i)) << i;
        EXPECT_EQ(on_disk[i * 256 + 2], 1) << i;
    }
}

TEST_F(PageCache, one_gap_reads_only_the_gap_and_cut_pages_are_barred) {
    fill_file(set_, 4096);
    ASSERT_NE(cm_fetch(set_, 1000, 64), nullptr);
    const uint32_t read = dev_stat.bytes_read;
    const uint32_t misses = cache_miss;
    // The old page covers 1000..1063 and the request 1032..1095. The first 32 bytes are copied
    // from memory and only 1064..1095 is read, which gives the 32 bytes counted below.
    uint8_t* page = cm_fetch(set_, 1032, 64);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(dev_stat.bytes_read - read, 32u);
    EXPECT_EQ(cache_miss, misses + 1);
    for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(page[i], pattern(1032 + i)) << i;
    SetCache* c = cache(set_);
    ASSERT_EQ(c->linear_count, 2);
    EXPECT_EQ(c->linear[0]->address, 1000u);
    // The old page gives up the bytes now held by the new one, so no address is cached twice. What
    // is left, 1000..1031, stays in its slot but is barred.
    EXPECT_EQ(c->linear[0]->length, 32u);
    EXPECT_EQ(c->linear[0]->place, kPlaceBarred);
    EXPECT_EQ(c->linear[1]->address, 1032u);
    EXPECT_EQ(c->linear[1]->place, kPlaceLinear);
    EXPECT_EQ(walk_cache(), "");
}

TEST_F(PageCache, two_gaps_read_the_whole_range_and_covered_pages_go) {
    fill_file(set_, 4096);
    // With this granularity lengths are taken to the byte, so 100 and 350 are not rounded up.
    rm_set_granularity(set_->set_id, 1);
    ASSERT_NE(cm_fetch(set_, 100, 100), nullptr);
    ASSERT_NE(cm_fetch(set_, 300, 100), nullptr);
    const uint32_t read = dev_stat.bytes_read;
    // The request 50..399 leaves two gaps, 50..99 and 200..299. They make 150 bytes, yet the whole
    // 350 are read in one go, and both old pages disappear under the new one.
    uint8_t* page = cm_fetch(set_, 50, 350);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(dev_stat.bytes_read - read, 350u);
    EXPECT_EQ(cache(set_)->linear_count, 1);
    EXPECT_EQ(page[349], pattern(399));
    // A page cut on both sides keeps its front; a dirty overlap is written first.
    ASSERT_EQ(write(set_, 50, 'z', 350, 0, 4), 1);
    // The request lies inside the dirty page. 50..99 stays as the front and 100..109 becomes the
    // new page, but 110..399 is no longer cached, so its changes would be lost if the page were
    // not written first.
    ASSERT_NE(cm_fetch(set_, 100, 10), nullptr);
    EXPECT_EQ(file_bytes("pages.dat").substr(50, 350), std::string(350, 'z'));
    SetCache* c = cache(set_);
    ASSERT_EQ(c->linear_count, 2);
    EXPECT_EQ(c->linear[0]->address, 50u);
    EXPECT_EQ(c->linear[0]->length, 50u);
    EXPECT_EQ(c->linear[1]->address, 100u);
    EXPECT_EQ(walk_cache(), "");
}

TEST_F(PageCache, a_blank_zeroes_what_no_page_covers_and_keeps_a_page_of_its_address) {
    fill_file(set_, 4096);
    ASSERT_NE(cm_fetch(set_, 64, 32), nullptr);
    ASSERT_EQ(cm_purge(set_, 64), 0);  // the block is freed and used anew
    const uint32_t read = dev_stat.bytes_read;
    // Bytes 64..95 are still in memory from the purged page and are kept; 96..159 are zeroed
    // without reading. Offset 104, blank[40], holds 219 in the file, so a zero there proves that
    // nothing was read.
    uint8_t* blank = cm_blank(set_, 64, 96);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(dev_stat.bytes_read, read);
    EXPECT_EQ(blank[0], pattern(64));
    EXPECT_EQ(blank[40], 0);
    EXPECT_EQ(cm_blank(set_, 64, 96), blank);
    // Grown in place: the added bytes are read, also for a blank.
    uint8_t* grown = cm_blank(set_, 64, 128);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown[120], pattern(184));
    EXPECT_EQ(walk_cache(), "");
}

TEST_F(PageCache, consecutive_pages_leave_in_one_write_and_long_pages_go_direct) {
    // The three pages touch, 0..4095, 4096..8191 and 8192..12287, so the write block can collect
    // them and write 12288 bytes at offset 0.
    for (uint32_t at : {0u, 4096u, 8192u}) ASSERT_EQ(write(set_, at, 'q', 4096, 0, 1), 1);
    ASSERT_EQ(flush_set_cache(set_), 1);
    std::vector<std::string> writes = writes_to("pages.dat");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_NE(writes[0].find(" 0 12288"), std::string::npos) << writes[0];
    ASSERT_NE(block_buffer, nullptr);

    mark_journal();
    ASSERT_EQ(write(set_, 8192, 'r', 4096, 0, 1), 1);
    // Page 4096 is clean now and leaves a hole between the two dirty pages, so they cannot be
    // joined. The second change to 8192 only replaces its bytes in memory and adds no write: two
    // in all.
    ASSERT_EQ(write(set_, 0, 'r', 4096, 0, 1), 1);
    ASSERT_EQ(cm_write(set_, 8192, 0, 2, std::string(4096, 's').data(), 4096), 1);
    ASSERT_EQ(flush_set_cache(set_), 1);
    EXPECT_EQ(writes_to("pages.dat").size(), 2u);

    // One byte over half the block: straight to the file, after the flagged log.
    mark_journal();
    buffer_a_record();
    // Needed for the length to stay one byte over the limit; a coarser granule would round it up
    // and the expected journal text would not match.
    rm_set_granularity(set_->set_id, 1);
    // The position equals on_disk(), so the record has not reached the disk and log 1 has to be
    // flushed before the page, even when the page does not pass through the block.
    ASSERT_EQ(write(set_, 65536, 'L', kWriteBlockPageLimit + 1, 1, on_disk()), 1);
    ASSERT_EQ(flush_set_cache(set_), 1);
    writes = writes_to("pages.dat");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_NE(writes[0].find(" 65536 " + std::to_string(kWriteBlockPageLimit + 1)), std::string::npos)
        << writes[0];
    EXPECT_EQ(writes_to(log_path_part()).size(), 1u) << "log 1 flushed first";
    EXPECT_EQ(walk_cache(), "");
}

TEST_F(PageCache, more_dirty_pages_than_slots_leave_in_address_order_in_few_writes) {
    // 1500 neighbouring pages changed in a shuffled order (so the page ring is far
    // from address order) and a clean page past them: every dirty page reaches the
    // file, random and slot pages joined in long writes.
    constexpr uint32_t kPages = 1500;
    constexpr uint32_t kLength = 256;
    std::vector<uint32_t> order(kPages);
    // 7919 shares no factor with 1500, so every page number comes up exactly once: 0, 419, 838,
    // 1257, 176 and so on.
    for (uint32_t i = 0; i < kPages; ++i) order[i] = (i * 7919u) % kPages;
    fill_file(set_, (kPages + 10) * kLength);
    ASSERT_NE(cm_fetch(set_, kPages * kLength, kLength), nullptr) << "a clean page past them";
    for (uint32_t i : order) {
        ASSERT_EQ(write(set_, i * kLength, static_cast<char>('a' + i % 26), kLength, 0, 1), 1);
    }
    // More dirty random pages than there are slots rules out a flush that gathers them all in the
    // slots at once. Dirty slot pages are required too, so that the flush has to merge both parts.
    ASSERT_GT(cache(set_)->random_dirty, kLinearSlots);
    ASSERT_GT(cache(set_)->linear_dirty, 0) << "slot pages among them";
    const int32_t linear = cache(set_)->linear_count;
    const uint32_t moves = cache_part_moves;
    mark_journal();
    ASSERT_EQ(flush_set_cache(set_), 1);
    EXPECT_EQ(cache(set_)->random_dirty + cache(set_)->linear_dirty, 0);
    EXPECT_LE(writes_to("pages.dat").size(), 3u) << "neighbours joined, not one write a page";
    // Written where they stand: no page went through the slots and back.
    EXPECT_EQ(cache_part_moves, moves);
    EXPECT_EQ(cache(set_)->linear_count, linear);
    std::vector<uint8_t> file((kPages + 1) * kLength);
    // dev_read gets the size by pointer, and it is compared afterwards so that a short read does
    // not pass as success.
    int64_t size = static_cast<int64_t>(file.size());
    ASSERT_EQ(dev_read(set_->file, 0, file.data(), &size, 0), 0);
    ASSERT_EQ(size, static_cast<int64_t>(file.size()));
    for (uint32_t i = 0; i < kPages; ++i) {
        // The first and the last byte of each page are checked, so pages joined in the wrong order
        // or shifted in the block would show.
        ASSERT_EQ(file[i * kLength], 'a' + i % 26) << i;
        ASSERT_EQ(file[i * kLength + kLength - 1], 'a' + i % 26) << i;
    }
    EXPECT_EQ(file[kPages * kLength], pattern(kPages * kLength)) << "the clean page untouched";
    EXPECT_EQ(walk_cache(), "");
}

TEST_F(PageCache, without_a_write_block_every_page_goes_direct) {
    // The memory is given back before the limit is lowered, which also releases a block left from
    // earlier work. Otherwise the flush could still use it.
    ASSERT_EQ(reduce_cache(0), 1);
    trans_settings.cache_size = 0x60000;  // below twice the block: none is made
    ASSERT_EQ(block_buffer, nullptr);
    // The pages are neighbours and would leave in one write with a block. Two writes show that
    // each went to the file by itself.
    for (uint32_t at : {0u, 4096u}) ASSERT_EQ(write(set_, at, 'd', 4096, 0, 1), 1);
    ASSERT_EQ(flush_set_cache(set_), 1);
    EXPECT_EQ(writes_to("pages.dat").size(), 2u);
    EXPECT_EQ(block_buffer, nullptr);
}

TEST_F(PageCache, random_to_linear_refuses_when_511_slots_are_used) {
    for (uint32_t i = 0; i < 386; ++i) ASSERT_NE(cm_fetch(set_, i * 64, 64), nullptr);
    SetCache* c = cache(set_);
    ASSERT_GT(random_count(c), 0);
    // Fill the slots by hand with pages above the others.
    ++manipulating_cache;
    int64_t needed = 0;
    // The loop ends on the slot count and not on i. The addresses start at 100000, well above the
    // fetched range, which ends at 24704, so the new pages overlap none of the old ones.
    for (uint32_t i = 0; c->linear_count < kLinearSlots; ++i) {
        ASSERT_NE(lin_get(set_, 100000 + i * 64, 64, 1, &needed), nullptr);
    }
    CachePage* random_page = nullptr;
    // The search has no end test of its own. It stops because random_count was checked above to be
    // greater than zero, so the ring holds at least one such page.
    for (CachePage* p = c->ring;; p = p->ring_next) {
        if (p->place == kPlaceRandom) {
            random_page = p;
            break;
        }
    }
    // With no slot free the move is refused, and the page has to stay where it was, still in the
    // random part.
    EXPECT_EQ(random_to_linear(set_, random_page), 0);
    EXPECT_EQ(random_page->place, kPlaceRandom);
    EXPECT_EQ(lin_get(set_, 900000, 64, 0, &needed), nullptr);
    EXPECT_EQ(needed, 1) << "full slots ask the retry loop for memory";
    --manipulating_cache;
    EXPECT_EQ(walk_cache(), "");
}

TEST_F(PageCache, a_page_waits_for_its_log_only_at_or_beyond_the_on_disk_position) {
    buffer_a_record();
    const uint32_t disk = on_disk();
    // on_disk() is the first position not yet written, so the record at one below it is safely on
    // disk and the page may go without touching the log. At exactly that position the log has to
    // go first.
    ASSERT_EQ(write(set_, 0, 'b', 64, 1, disk - 1), 1);
    ASSERT_EQ(flush_set_cache(set_), 1);
    EXPECT_TRUE(writes_to(log_path_part()).empty()) << disk - 1 << " is on disk already";
    ASSERT_EQ(write(set_, 0, 'a', 64, 1, disk), 1);
    ASSERT_EQ(flush_set_cache(set_), 1);
    ASSERT_EQ(writes_to(log_path_part()).size(), 1u);
    // The log's write came before the page's in the journal.
    const std::vector<std::string> lines = journal_since(journal_mark_);
    const long log_write = find_line(lines, "write", log_path_part());
    // The search begins from the log's line, because the journal also holds the earlier write of
    // 'b' to the same file, which came before any log write.
    const long page_write = find_line(lines, "write", "pages.dat", log_write);
    EXPECT_GT(page_write, log_write);
    EXPECT_EQ(file_bytes("pages.dat").substr(0, 64), std::string(64, 'a'));
}

TEST_F(PageCache, the_write_block_never_holds_bytes_of_two_sets) {
    DataSet* other = created_set("other.dat", 32);
    ASSERT_EQ(write(set_, 0, 'm', 64, 0, 1), 1);
    // The page follows directly on the one in the first set, 0..63 and then 64..127. By address
    // alone the two would be joined, so only the check of the owner keeps them apart.
    ASSERT_EQ(write(other, 64, 'o', 64, 1, 1), 1);
    ++manipulating_cache;
    int64_t needed = 0;
    CachePage* mine = find_cached_page(set_, 0);
    CachePage* theirs = find_cached_page(other, 64);
    ASSERT_EQ(lin_clean_slot(set_, mine, &needed), 1);
    EXPECT_EQ(block_owner, set_->set_id);
    // The block still holds the page of the first set. It must be written to pages.dat before the
    // block changes its owner, as the next two checks show.
    ASSERT_EQ(lin_clean_slot(other, theirs, &needed), 1);
    EXPECT_EQ(block_owner, other->set_id);
    EXPECT_EQ(file_bytes("pages.dat").substr(0, 64), std::string(64, 'm')) << "written for its owner";
    // The set passed in is not the owner of the block at this point. The bytes must nevertheless
    // reach other.dat, so the target follows block_owner and not the argument.
    ASSERT_EQ(flush_block(set_), 1);
    --manipulating_cache;
    EXPECT_EQ(file_bytes("other.dat").substr(64, 64), std::string(64, 'o'));
}

TEST_F(PageCache, record_only_checkpoints_write_nothing_and_report_linear_and_random_pages) {
    for (uint32_t i = 0; i < 385; ++i) ASSERT_NE(cm_fetch(set_, i * 64, 64), nullptr);
    ASSERT_EQ(write(set_, 300 * 64, 'r', 64, 0, 700), 1);
    // Page 300 was made dirty while it was still in a slot, so this also shows that the dirty
    // state and the position survive the move.
    ASSERT_NE(cm_fetch(set_, 385 * 64, 64), nullptr);  // 300 goes random
    ASSERT_EQ(find_cached_page(set_, 300 * 64)->place, kPlaceRandom);
    ASSERT_EQ(write(set_, 10 * 64, 'l', 64, 0, 900), 1);  // linear, dirty
    ASSERT_EQ(write(set_, 11 * 64, 'k', 64, 1, 5), 1);    // the other slot
    uint32_t lowest = 0;
    ASSERT_EQ(chkpnt_cache(0, &lowest, kNoPosition, kNoPosition, 1), 1);
    // Of the pages under slot 0, 700 is lower than 900. The position 5 belongs to slot 1 and must
    // not be reported for slot 0, where it would hold the log back for nothing.
    EXPECT_EQ(lowest, 700u);
    EXPECT_TRUE(writes_to("pages.dat").empty());
    // With no dirty random page the linear pages count as well.
    ASSERT_EQ(flush_set_cache(set_), 1);
    ASSERT_EQ(write(set_, 10 * 64, 'l', 64, 0, 900), 1);
    ASSERT_EQ(chkpnt_cache(0, &lowest, kNoPosition, kNoPosition, 1), 1);
    EXPECT_EQ(lowest, 900u);
}

TEST_F(PageCache, a_limited_checkpoint_writes_what_starts_below_and_reports_the_rest) {
    for (uint32_t i = 0; i < 390; ++i) ASSERT_NE(cm_fetch(set_, i * 64, 64), nullptr);
    ASSERT_EQ(write(set_, 200 * 64, 'a', 64, 0, 100), 1);
    ASSERT_EQ(write(set_, 201 * 64, 'b', 64, 0, 500), 1);
    ASSERT_EQ(write(set_, 5 * 64, 'c', 64, 0, 300), 1);
    ASSERT_EQ(write(set_, 6 * 64, 'd', 64, 0, 600), 1);
    uint32_t lowest = 0;
    // Both parts hold one page below the limit of 400 and one above it. Those starting at 100 and
    // 300 are written; 500 and 600 stay dirty, and the lower of them is reported.
    ASSERT_EQ(chkpnt_cache(0, &lowest, 400, kNoPosition, 0), 1);
    EXPECT_EQ(lowest, 500u);
    const std::string on_disk = file_bytes("pages.dat");
    EXPECT_EQ(on_disk.substr(200 * 64, 64), std::string(64, 'a'));
    EXPECT_EQ(on_disk.substr(5 * 64, 64), std::string(64, 'c'));
    // Page 201 directly follows page 200, which was written, yet it must not be taken along. If
    // the file ends right after page 200, substr gives an empty string, which also differs from
    // "b".
    EXPECT_NE(on_disk.substr(201 * 64, 1), "b");
    EXPECT_TRUE(find_cached_page(set_, 6 * 64)->dirty);
    // Without a slot and without a limit no dirty page is left out, so the pages at 500 and 600
    // are written as well and no position remains to be reported.
    ASSERT_EQ(chkpnt_cache(kNoLog, &lowest, kNoPosition, 100, 0), 1);
    EXPECT_EQ(lowest, kNoPosition) << "everything written";
    EXPECT_EQ(walk_cache(), "");
}

// Ticks that run on by 60 at every reading: a budget of 100 ms ends after two.
uint32_t running_ticks() {
    // Static, so that the count runs on between readings: 60, 120, 180. From a start at 60, the
    // second reading after it is 120 ticks later and beyond the budget.
    static uint32_t ticks = 0;
    return ticks += 60;
}

TEST_F(PageCache, a_deadline_without_a_limit_reports_unfinished) {
    DataSet* second = created_set("second.dat", 40);
    DataSet* third = created_set("third.dat", 41);
    for (DataSet* set : {set_, second, third}) ASSERT_EQ(write(set, 0, 'x', 64, 0, 10), 1);
    register_tick_source(TickSourceServices{&running_ticks});
    // Starts at 1 so that the 0 expected below must have been set by the checkpoint. Zero means
    // unfinished: no log position can be given up yet.
    uint32_t lowest = 1;
    ASSERT_EQ(chkpnt_cache(kNoLog, &lowest, kNoPosition, 100, 0), 1);
    // A clock that stands still, so the budget of the second checkpoint cannot run out and it has
    // to finish the pages left over.
    register_tick_source(TickSourceServices{[] { return 0xFFFFFF00u; }});
    EXPECT_EQ(lowest, 0u);
    int written = 0;
    for (DataSet* set : {set_, second, third}) written += !find_cached_page(set, 0)->dirty;
    // How many sets are done before the deadline is left open. At least one shows that the
    // checkpoint makes progress, and fewer than three that it stopped early.
    EXPECT_GE(written, 1);
    EXPECT_LT(written, 3);
    ASSERT_EQ(chkpnt_cache(kNoLog, &lowest, kNoPosition, 100, 0), 1);
    EXPECT_EQ(lowest, kNoPosition);
}

}  // namespace
}  // namespace qx
