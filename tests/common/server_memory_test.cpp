/*
 * These tests run the server heap through allocation, merging, resizing, growth and purging, and
 * compare its counters with worked numbers. A request is served from free chunks first, then from
 * a new grow block within the budget, and after that by purging the page store and the cache and
 * trying again. The state lies in the globals sql_size_map and sql_memory and in the static
 * members of FakePurge, so a test sets up its heap and the fake before it fills memory. Without a
 * heap the same calls go to the system heap.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/memory/page_store.h"
#include "common/memory/system_heap.h"
#include "tests/common/memory_test_support.h"

namespace qx {
namespace {

using test::check_server_heap;
using test::FakePurge;
using test::ServerHeapTest;

constexpr int64_t kHeapBytes = 0x100000;

// The count is of different sizes, not of chunks: two free chunks of 400 units add one.
int64_t free_sizes() {
    int32_t count;
    int64_t smallest, largest;
    sqlmem_info(&count, &smallest, &largest);
    return count;
}

TEST_F(ServerHeapTest, requests_take_whole_units_with_the_header) {
    create(kHeapBytes);
    struct Case {
        size_t request;
        int64_t usable;
    };
    // A unit is 128 bytes and 8 of them in each chunk go to the header. A request of 121 needs 129
    // bytes, so two units and 256 - 8 = 248 usable bytes; 5000 needs 5008, so 40 units and 5112. A
    // request of 0 still gets a unit of its own.
    for (Case c : {Case{0, 120}, Case{1, 120}, Case{120, 120}, Case{121, 248}, Case{248, 248},
                   Case{249, 376}, Case{5000, 5112}}) {
        int64_t before = sql_size_map.bytes_in_use;
        void* p = sql_malloc(c.request);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(sql_getsize(p), c.usable) << c.request;
        EXPECT_EQ(sql_size_map.bytes_in_use - before, c.usable + 8) << c.request;
        // The header is 8 bytes and the caller's pointer is a multiple of 16, so a chunk itself
        // starts 8 bytes off such a multiple.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        EXPECT_EQ(sql_mem_error(), kOk);
    }
    EXPECT_EQ(check_server_heap(), "");
}

TEST_F(ServerHeapTest, oversized_requests_fail_without_growing_or_purging) {
    create_with_small_budget(0x10000);
    FakePurge::install();
    void* small = sql_malloc(10);
    // With the 8-byte header, 0xFFFFFF9 comes to 0x10000001, one byte more than the largest block.
    // No growth or purge could make room for that, so the refusal has to come before either. In
    // the overflow entry the product of the two arguments does not fit size_t. The list is
    // evaluated in order, so the realloc comes last.
    std::vector<std::pair<const char*, void*>> results = {
        {"malloc", sql_malloc(0xFFFFFF9)},
        {"calloc", sql_calloc(1, 0xFFFFFF9)},
        {"calloc overflow", sql_calloc(SIZE_MAX / 2, 4)},
        {"realloc", sql_realloc(small, 0xFFFFFF9)},
    };
    for (auto& [name, pointer] : results) EXPECT_EQ(pointer, nullptr) << name;
    EXPECT_EQ(sql_mem_error(), kHeapNoMemory);
    EXPECT_TRUE(FakePurge::calls.empty());
    EXPECT_EQ(sql_memory.blocks_in_use, 1);
    // The failed realloc left the small area as it was, still one unit.
    EXPECT_EQ(sql_getsize(small), 120);
}

TEST_F(ServerHeapTest, freeing_first_third_second_leaves_one_chunk) {
    create(kHeapBytes);
    void* first = sql_malloc(100);   // 1 unit
    void* second = sql_malloc(200);  // 2 units
    void* third = sql_malloc(300);   // 3 units
    // The guard separates the third chunk from the free rest of the heap. Without it, freeing the
    // third would merge with that rest and the sizes counted below would differ.
    void* guard = sql_malloc(10);
    EXPECT_EQ(free_sizes(), 1);
    sql_free(first);
    sql_free(third);
    // The chunks of 1 and 3 units cannot merge across the one in use between them, so with the
    // rest of the heap there are three sizes.
    EXPECT_EQ(free_sizes(), 3);
    EXPECT_EQ(check_server_heap(), "");
    sql_free(second);
    int32_t count;
    int64_t smallest, largest;
    sqlmem_info(&count, &smallest, &largest);
    // The second chunk joins its neighbours on both sides: 1 + 2 + 3 = 6 units, beside the rest of
    // the heap.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(smallest, 6 * 128);
    EXPECT_EQ(check_server_heap(), "");
    // The merged chunk is handed out again as a whole at the same place.
    EXPECT_EQ(sql_malloc(6 * 128 - 8), first);
    sql_free(guard);
}

TEST_F(ServerHeapTest, freeing_twice_changes_nothing) {
    create(kHeapBytes);
    void* first = sql_malloc(100);
    // The guard keeps the freed chunk from merging with the space behind it, so the second free
    // meets a chunk that is still there and marked free.
    void* guard = sql_malloc(100);
    int64_t in_use = sql_size_map.bytes_in_use;
    sql_free(first);
    sql_free(first);
    // The unit is taken off once. A second subtraction would give in_use - 256.
    EXPECT_EQ(sql_size_map.bytes_in_use, in_use - 128);
    EXPECT_EQ(check_server_heap(), "");
    sql_free(guard);
}

TEST_F(ServerHeapTest, info_is_zero_without_a_heap_or_a_free_chunk) {
    // The start values of -1 show that the call writes zeros itself when there is no heap.
    int32_t count = -1;
    int64_t smallest = -1, largest = -1;
    sqlmem_info(&count, &smallest, &largest);
    EXPECT_EQ(count + smallest + largest, 0);
    create(kHeapBytes);
    // With the heap full there is no free chunk, so the zeros now come from an existing heap.
    fill_heap();
    sqlmem_info(&count, &smallest, &largest);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(smallest, 0);
    EXPECT_EQ(largest, 0);
}

// Sizes 2, 4, .., 398 units and two chunks of 400 fill the 200 slots; a new middle
// size pushes the 400 chain to the overflow list, and emptying a slot brings it back.
TEST_F(ServerHeapTest, full_size_table_spills_to_overflow_and_refills) {
    create(16 * kHeapBytes);
    // The largest request that still fits n units, with the 8 bytes of the header taken off.
    auto units = [](uint32_t n) { return size_t{n} * 128 - 8; };
    std::vector<void*> evens;
    std::vector<void*> guards;
    for (uint32_t n = 2; n <= 398; n += 2) {
        evens.push_back(sql_malloc(units(n)));
        // A request of 0 takes one unit, which stays in use as a wall so that the freed neighbours
        // cannot merge into other sizes.
        guards.push_back(sql_malloc(0));
    }
    void* three = sql_malloc(units(3));
    guards.push_back(sql_malloc(0));
    void* four_hundred[2];
    for (void*& p : four_hundred) {
        p = sql_malloc(units(400));
        guards.push_back(sql_malloc(0));
    }
    void* four_hundred_two = sql_malloc(units(402));
    guards.push_back(sql_malloc(0));
    // The rest of the heap is taken, or it would be a free chunk of its own and use up a slot.
    fill_heap();

    for (void* p : evens) sql_free(p);
    for (void* p : four_hundred) sql_free(p);
    // The even sizes from 2 to 398 give 199 slots and 400 gives the last one. Its two chunks share
    // a slot as a chain.
    ASSERT_EQ(sql_size_map.occupied_slots, 200);
    EXPECT_EQ(sql_memory.overflow, nullptr);
    sql_free(four_hundred_two);  // larger than every slot: overflow
    ASSERT_NE(sql_memory.overflow, nullptr);
    EXPECT_EQ(sql_memory.overflow->units, 402u);

    // Size 3 belongs between 2 and 4, so the later slots move up by one and the last size, 400, is
    // pushed out with its whole chain. It goes ahead of 402, as the overflow list is kept in
    // rising order.
    sql_free(three);
    EXPECT_EQ(sql_memory.slot_units[199], 398u);
    EXPECT_EQ(sql_memory.slot_units[1], 3u);
    std::vector<uint32_t> overflow;
    for (Chunk* c = sql_memory.overflow; c != nullptr; c = c->next) overflow.push_back(c->units);
    EXPECT_EQ(overflow, (std::vector<uint32_t>{400, 400, 402}));
    // The 200 slots and the two sizes in the overflow list, 400 and 402; the second chunk of 400
    // adds nothing.
    EXPECT_EQ(free_sizes(), 202);
    EXPECT_EQ(check_server_heap(), "");

    // Taking this chunk empties the first slot. The others move down, and the smallest overflow
    // size, 400, fills the free last slot with both of its chunks, while 402 stays behind.
    void* again = sql_malloc(units(2));  // the last chunk of 2 units
    EXPECT_EQ(again, evens[0]);
    EXPECT_EQ(sql_size_map.occupied_slots, 200);
    EXPECT_EQ(sql_memory.slot_units[199], 400u);
    int chain = 0;
    for (Chunk* c = sql_memory.slot_heads[199]; c != nullptr; c = c->next) ++chain;
    EXPECT_EQ(chain, 2);
    ASSERT_NE(sql_memory.overflow, nullptr);
    EXPECT_EQ(sql_memory.overflow->units, 402u);
    EXPECT_EQ(sql_memory.overflow->next, nullptr);
    EXPECT_EQ(check_server_heap(), "");

    // Larger requests than every slot are served from the overflow list.
    EXPECT_EQ(sql_malloc(units(401)), four_hundred_two);
    EXPECT_EQ(check_server_heap(), "");
}

TEST_F(ServerHeapTest, realloc_resizes_in_place_or_moves_the_contents) {
    create(kHeapBytes);
    // The byte values run with the position from a seed, so shifted or partly copied contents are
    // noticed, and a new seed tells fresh contents from old.
    auto fill = [](void* p, size_t n, int seed) {
        for (size_t i = 0; i < n; ++i) static_cast<uint8_t*>(p)[i] = static_cast<uint8_t>(seed + i);
    };
    auto intact = [](void* p, size_t n, int seed) {
        for (size_t i = 0; i < n; ++i)
            if (static_cast<uint8_t*>(p)[i] != static_cast<uint8_t>(seed + i)) return false;
        return true;
    };
    // Shrinking keeps the place and frees the tail.
    void* a = sql_malloc(1000);
    fill(a, 1000, 1);
    // The blocker sits behind the area and limits how far it can grow in place.
    void* blocker = sql_malloc(10);
    EXPECT_EQ(sql_realloc(a, 300), a);
    // From 8 units for 1000 bytes the area shrinks to 3 for 300, so 3 * 128 - 8 = 376 and 5 units
    // are freed. The later 900 bytes need 8 units again, just what the two parts give together.
    EXPECT_EQ(sql_getsize(a), 376);
    EXPECT_TRUE(intact(a, 300, 1));
    // Growing into the freed tail keeps the place.
    EXPECT_EQ(sql_realloc(a, 900), a);
    EXPECT_TRUE(intact(a, 300, 1));
    EXPECT_EQ(check_server_heap(), "");
    // Growing past an in-use successor moves, keeping the old bytes.
    fill(a, 900, 2);
    void* moved = sql_realloc(a, 5000);
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, a);
    EXPECT_TRUE(intact(moved, 900, 2));
    // 5000 bytes need 40 units, far more than the 8 in front of the blocker, so a new place is the
    // only way.
    EXPECT_EQ(sql_getsize(moved), 5112);
    EXPECT_EQ(check_server_heap(), "");
    // Null acts as malloc.
    void* fresh = sql_realloc(nullptr, 121);
    EXPECT_EQ(sql_getsize(fresh), 248);
    sql_free(fresh);
    sql_free(moved);
    sql_free(blocker);
    // The 800 bytes are the heap's own, counted as in use from its creation. Reaching that number
    // again shows that nothing was lost.
    EXPECT_EQ(sql_size_map.bytes_in_use, 800);
    EXPECT_EQ(check_server_heap(), "");
}

TEST_F(ServerHeapTest, failed_realloc_keeps_the_old_area) {
    create_with_small_budget(0x10000);
    void* a = sql_malloc(100);
    std::memset(a, 0x5A, 100);
    // The request is sixteen times the budget. On null the caller still owns the old area, so its
    // size and bytes are checked afterwards.
    EXPECT_EQ(sql_realloc(a, 0x100000), nullptr);
    EXPECT_EQ(sql_mem_error(), kHeapNoMemory);
    EXPECT_EQ(sql_getsize(a), 120);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(static_cast<uint8_t*>(a)[i], 0x5A);
    EXPECT_EQ(check_server_heap(), "");
}

TEST_F(ServerHeapTest, system_heap_pointers_go_to_the_system_heap) {
    create(kHeapBytes);
    int64_t in_use = sql_size_map.bytes_in_use;
    void* outside = system_malloc(64);
    std::memset(outside, 7, 64);
    // A size of -1 marks a pointer that does not belong to the server heap.
    EXPECT_EQ(sql_getsize(outside), -1);
    EXPECT_EQ(get_ptr_size(outside), -1);
    // The area stays in the system heap even though the server heap has room, so the heap's
    // counter must not move.
    void* grown = sql_realloc(outside, 100000);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(sql_getsize(grown), -1);
    EXPECT_EQ(static_cast<uint8_t*>(grown)[63], 7);
    sql_free(grown);  // the leak check of the sanitizer build sees it freed
    EXPECT_EQ(sql_size_map.bytes_in_use, in_use);
}

// With a grow-block size of 20096 bytes and one block of budget left: a request
// that fits g/2 + n, one that fits only n, and one that fits neither.
TEST_F(ServerHeapTest, grow_step_adds_a_grow_block_within_the_budget) {
    struct Case {
        size_t request;
        bool grows;
    };
    // In whole units the requests are 5120, 15104 and 25088 bytes. The new block offers 156 units,
    // or 19968 bytes, so the first two fit and the third cannot.
    for (Case c : {Case{5000, true}, Case{15000, true}, Case{25000, false}}) {
        SCOPED_TRACE(c.request);
        create_with_small_budget(0x10000);
        test::FakePurge::install();
        // The permanent block is filled so that the request cannot be served without the grow
        // step.
        std::vector<void*> full = fill_heap();
        int64_t managed = sql_size_map.bytes_managed;
        void* p = sql_malloc(c.request);
        EXPECT_EQ(p != nullptr, c.grows);
        EXPECT_EQ(sql_memory.blocks_in_use, c.grows ? 2 : 1);
        // The purge is asked when growing fails and left alone when growing succeeds.
        EXPECT_EQ(FakePurge::calls.empty(), c.grows);
        EXPECT_EQ(check_server_heap(), "");
        if (c.grows) {
            // 20096 bytes are 157 units, and one of them is not available for chunks. Freeing the
            // single chunk gives the whole block back, so the managed bytes fall to the old value.
            EXPECT_EQ(sql_size_map.bytes_managed - managed, 156 * 128);
            sql_free(p);
            EXPECT_EQ(sql_size_map.bytes_managed, managed);
            EXPECT_EQ(sql_memory.blocks_in_use, 1);
        }
        // The permanent block is never given back.
        for (void* q : full) sql_free(q);
        EXPECT_EQ(sql_size_map.bytes_managed, managed);
        EXPECT_EQ(check_server_heap(), "");
        // The heap is taken down here so that the next pass starts with none. The framework calls
        // TearDown once more after the last pass, so it has to bear a repeated call.
        TearDown();
    }
}

TEST_F(ServerHeapTest, grow_block_returns_when_its_last_chunk_is_freed) {
    create_with_small_budget(0x10000);
    std::vector<void*> full = fill_heap();
    // 3000 bytes take 24 units, so the three chunks need 72 of the 156 in a grow block and share
    // one.
    void* a = sql_malloc(3000);
    void* b = sql_malloc(3000);
    void* c = sql_malloc(3000);
    ASSERT_EQ(sql_memory.block_count, 2);
    sql_free(a);
    sql_free(c);
    // The middle chunk is still in use, so the block has to stay although the chunks on both sides
    // are free.
    EXPECT_EQ(sql_memory.block_count, 2);
    sql_free(b);
    EXPECT_EQ(sql_memory.block_count, 1);
    EXPECT_EQ(check_server_heap(), "");
    for (void* q : full) sql_free(q);
}

// The budget is spent and the heap full, so a request of 30000 bytes (e = 30080)
// must purge; so must one of 0 bytes (e = 128), which asks for at least 1024. The
// page store is not started here: only the cache's answers decide the rounds.
TEST_F(ServerHeapTest, purge_rounds_go_on_while_a_round_frees_and_the_request_does_not_fit) {
    struct Case {
        const char* name;
        size_t request;
        std::vector<int64_t> cache_answers;
        bool manipulating;
        std::vector<std::string> calls;
    };
    // The start asks for one and a half times e and later rounds for twice e: 30080 gives 45120
    // and 60160. For e = 128 the start asks for 192, while a later round's 256 is raised to 1024.
    // When the answers run out, the fake frees nothing. A start that frees nothing ends the purge
    // without a later round and without closing tables.
    const std::vector<Case> cases = {
        {"nothing freed at start", 30000, {}, false, {"cache 45120 store 0"}},
        {"a round that frees asks again until a round frees nothing",
         30000,
         {1, 1, 0},
         false,
         {"cache 45120 store 0", "cache 60160 store 0", "cache 60160 store 0", "tables 1"}},
        {"a busy cache keeps the tables open",
         30000,
         {1},
         true,
         {"cache 45120 store 0", "cache 60160 store 0"}},
        {"a small request asks for at least 1024 bytes",
         0,
         {1},
         false,
         {"cache 192 store 0", "cache 1024 store 0", "tables 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        create_with_small_budget(0x10000);
        FakePurge::install();
        std::vector<void*> full = fill_heap();
        // This small request brings in the grow block and so spends the budget; the second fill
        // then uses up what is left of it.
        void* in_grow_block = sql_malloc(100);
        ASSERT_EQ(sql_memory.blocks_in_use, 2);
        std::vector<void*> rest_of_grow_block = fill_heap();
        FakePurge::cache_answers = c.cache_answers;
        FakePurge::manipulating = c.manipulating;
        // The fake cache only claims to have freed something, so the request still fails when the
        // rounds are over.
        EXPECT_EQ(sql_malloc(c.request), nullptr);
        EXPECT_EQ(FakePurge::calls, c.calls);
        // The mark that a purge is running has to be gone after a failed request too.
        EXPECT_FALSE(sql_memory.purging);
        for (void* q : rest_of_grow_block) sql_free(q);
        sql_free(in_grow_block);
        for (void* q : full) sql_free(q);
        TearDown();
    }
}

// A start purge asks the page store for 1.5 x 100000 bytes (3 pages) and then the
// cache; a later round asks the source holding more for 2 x 100000 bytes (4 pages),
// and the other only when the first frees nothing. The cache's log shows the
// store's resident pages when it was asked.
TEST_F(ServerHeapTest, page_store_and_cache_are_purged_by_size_with_fallback) {
    struct Case {
        const char* name;
        bool start;
        int64_t bytes;
        int pages;
        bool pinned;
        int64_t cache_memory;
        std::vector<int64_t> cache_answers;
        bool manipulating;
        std::vector<std::string> calls;
        int freed;
        int64_t pages_left;
    };
    // A page is 65536 bytes, so 150000 bytes round up to 3 pages and 200000 to 4, leaving 2 or 1
    // of the five. The five pages hold 327680 bytes, more than a cache of 1000 and less than one
    // of 1 << 30, which decides who is asked first. The expected freed value is a yes or no: it is
    // 1 also when several pages went.
    const std::vector<Case> cases = {
        {"at start the store goes first, then the cache",
         true,
         100000,
         5,
         false,
         0,
         {},
         false,
         {"cache 150000 store 2"},
         1,
         2},
        {"at start with nothing to free",
         true,
         100000,
         0,
         false,
         0,
         {},
         false,
         {"cache 150000 store 0"},
         0,
         0},
        {"the store holds more: purged, and the cache spared",
         false,
         100000,
         5,
         false,
         1000,
         {1},
         false,
         {},
         1,
         1},
        {"the store holds more but is pinned: the cache is asked",
         false,
         100000,
         5,
         true,
         1000,
         {1},
         false,
         {"cache 200000 store 5"},
         1,
         5},
        {"the cache holds more: asked first, and the store spared",
         false,
         100000,
         5,
         false,
         int64_t{1} << 30,
         {1},
         false,
         {"cache 200000 store 5"},
         1,
         5},
        {"the cache holds more but frees nothing: the store is purged",
         false,
         100000,
         5,
         false,
         int64_t{1} << 30,
         {},
         false,
         {"cache 200000 store 5"},
         1,
         1},
        {"nothing frees: idle tables are closed",
         false,
         0,
         0,
         false,
         0,
         {},
         false,
         {"cache 1024 store 0", "tables 1"},
         0,
         0},
        {"nothing frees while the cache is busy: tables stay open",
         false,
         0,
         0,
         false,
         0,
         {},
         true,
         {"cache 1024 store 0"},
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeSwap::install();
        for (int i = 0; i < c.pages; ++i) {
            VirtualMemoryHandle h = VM_Alloc(65536);
            ASSERT_NE(h, 0u);
            if (c.pinned) {
                // The page is dereferenced and not released, which pins it, so the purge has to
                // leave it in memory.
                ASSERT_NE(VM_Deref(h), nullptr);
            }
        }
        ASSERT_EQ(test::resident_store_pages(), c.pages);
        release_small_object_spares();
        FakePurge::install();
        FakePurge::cache_memory = c.cache_memory;
        FakePurge::cache_answers = c.cache_answers;
        FakePurge::manipulating = c.manipulating;
        // The purge functions are called directly, with no server heap created, so no retry of a
        // request can add further rounds.
        int freed = c.start ? start_purge_from_cache(c.bytes) : do_purge_from_cache(c.bytes);
        EXPECT_EQ(freed, c.freed);
        EXPECT_EQ(FakePurge::calls, c.calls);
        EXPECT_EQ(test::resident_store_pages(), c.pages_left);
        TearDown();
    }
}

// The page store's page lies in the permanent block; giving it back makes room for
// the retry. The cache's own allocation during the purge may not purge again.
TEST_F(ServerHeapTest, memory_the_page_store_gives_back_serves_the_retry) {
    create_with_small_budget(0x40000);
    test::FakeSwap::install();
    // The page is allocated before the heap is filled, so it takes its space from the permanent
    // block.
    VirtualMemoryHandle page = VM_Alloc(65536);
    ASSERT_NE(page, 0u);
    FakePurge::install();
    // The fake tries to allocate as much as the whole budget while it is being asked. That attempt
    // has to fail without starting a second purge.
    FakePurge::allocate_while_purging = 0x40000;
    std::vector<void*> full = fill_heap();
    void* in_grow_block = sql_malloc(100);
    ASSERT_EQ(sql_memory.blocks_in_use, 2);
    // The grow block has 155 units left, or 19840 bytes, too few for 30080. The start purge
    // releases the 65536-byte page, and the space it leaves in the permanent block serves the
    // request.
    void* p = sql_malloc(30000);
    EXPECT_NE(p, nullptr);
    // One entry shows that the allocation inside the purge did not purge in turn. Store 0 shows
    // that the page was already gone when the cache was asked.
    EXPECT_EQ(FakePurge::calls, (std::vector<std::string>{"cache 45120 store 0"}));
    EXPECT_TRUE(FakePurge::held.empty());
    // The handle stays valid, but its page has no memory until it is brought in again.
    EXPECT_EQ(VM_Page(page)->memory, nullptr);
    EXPECT_EQ(check_server_heap(), "");
    sql_free(p);
    sql_free(in_grow_block);
    for (void* q : full) sql_free(q);
}

TEST_F(ServerHeapTest, grow_zeroes_the_added_bytes) {
    // Both heaps have to behave alike, so the same steps run once with a server heap and once on
    // the system heap.
    for (bool with_heap : {true, false}) {
        SCOPED_TRACE(with_heap);
        if (with_heap) create(kHeapBytes);
        void* array = nullptr;
        ASSERT_EQ(sql_grow(&array, 0, 64), 1);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(static_cast<uint8_t*>(array)[i], 0);
        // The mark tells the old bytes from the added ones: after the next growth byte 63 must
        // still hold it, and the zeros must begin at byte 64.
        std::memset(array, 0xEE, 64);
        void* blocker = sql_malloc(10);
        ASSERT_EQ(sql_grow(&array, 64, 1000), 1);
        auto* bytes = static_cast<uint8_t*>(array);
        EXPECT_EQ(bytes[63], 0xEE);
        for (int i = 64; i < 1064; ++i) ASSERT_EQ(bytes[i], 0) << i;
        void* before = array;
        // The sum of the two sizes wraps around to 1053, less than the area already has. Without
        // an overflow check the call would seem to succeed; instead it returns 0 and leaves the
        // pointer alone.
        EXPECT_EQ(sql_grow(&array, 1064, SIZE_MAX - 10), 0);
        EXPECT_EQ(array, before);
        EXPECT_EQ(sql_getsize(array) > 0, with_heap);
        sql_free(array);
        sql_free(blocker);
        if (with_heap) {
            EXPECT_EQ(sql_size_map.bytes_in_use, 800);
        }
        TearDown();
    }
}

TEST_F(ServerHeapTest, calloc_zeroes_reused_memory) {
    create(kHeapBytes);
    void* dirty = sql_malloc(1000);
    std::memset(dirty, 0xFF, 1000);
    sql_free(dirty);
    auto* clean = static_cast<uint8_t*>(sql_calloc(10, 100));
    // The test depends on getting the same place back. In another place the bytes might be zero by
    // chance and prove nothing.
    ASSERT_EQ(static_cast<void*>(clean), dirty);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(clean[i], 0);
    sql_free(clean);
}

TEST_F(ServerHeapTest, without_a_heap_everything_is_the_system_heap) {
    FakePurge::install();
    void* p = sql_malloc(100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(sql_getsize(p), -1);
    p = sql_realloc(p, 5000);
    ASSERT_NE(p, nullptr);
    sql_free(p);
    // The size limit holds without a server heap as well, and the refusal does not ask for a
    // purge.
    EXPECT_EQ(sql_malloc(0xFFFFFF9), nullptr);
    EXPECT_EQ(sql_mem_error(), kHeapNoMemory);
    EXPECT_EQ(sql_calloc(SIZE_MAX / 2, 4), nullptr);
    EXPECT_TRUE(FakePurge::calls.empty());
    EXPECT_EQ(sql_size_map.bytes_in_use, 0);
}

TEST_F(ServerHeapTest, heap_creation_refuses_small_sizes_and_leaves_nothing) {
    EXPECT_EQ(sql_init_size(), 800u);
    EXPECT_EQ(mem_block_size(), 0x10000000u);
    // Two sizes are below the 800 bytes that the heap needs for itself. 1000 is above them, but
    // the 200 bytes left over are too few for a block, so it is refused, while exactly 800 is
    // accepted below.
    for (int64_t size : {int64_t{-1}, int64_t{799}, int64_t{1000}}) {
        EXPECT_EQ(create_server_heap(size), kNoMemoryToStart) << size;
        EXPECT_FALSE(server_heap_exists());
    }
    // 800 bytes make a heap without blocks; a second heap replaces it (the leak
    // check of the sanitizer build sees the first given back).
    ASSERT_EQ(create_server_heap(800), kOk);
    EXPECT_EQ(sql_memory.block_count, 0);
    EXPECT_EQ(sql_size_map.bytes_in_use, 800);
    // The heap's own 800 bytes count as managed as well as in use, which is why the two counters
    // agree in a heap without blocks.
    EXPECT_EQ(sql_size_map.bytes_managed, 800);
    ASSERT_EQ(create_server_heap(0x10000), kOk);
    EXPECT_EQ(sql_memory.block_count, 1);
    destroy_server_heap();
}

TEST_F(ServerHeapTest, heap_is_cut_into_blocks_of_at_most_256_megabytes) {
    // The size is the heap's own 800 bytes, one block of the largest size and another megabyte, so
    // a second block is needed.
    create(800 + 0x10000000 + 0x100000);
    ASSERT_EQ(sql_memory.block_count, 2);
    EXPECT_EQ(sql_size_map.bytes_in_use, 800);
    int64_t units = 0;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(sql_memory.blocks[i].kind, kPermanentBlock);
        EXPECT_LE(sql_memory.blocks[i].end - sql_memory.blocks[i].start, 0x10000000);
        units += sql_memory.blocks[i].units;
    }
    // The managed bytes are the 800 and the units of both blocks. Space in a block that is not a
    // unit for chunks is left out.
    EXPECT_EQ(sql_size_map.bytes_managed, 800 + units * 128);
    // A chunk cannot span the two blocks: the largest request still fits one.
    void* big = sql_malloc(0x100000 - 200);
    EXPECT_NE(big, nullptr);
    EXPECT_EQ(check_server_heap(), "");
    sql_free(big);
    destroy_server_heap();
    // After the heap is destroyed, requests fall back to the system heap, which the size of -1
    // shows.
    void* after = sql_malloc(10);
    EXPECT_EQ(sql_getsize(after), -1);
    sql_free(after);
}

#if defined(QX_SANITIZE)
TEST_F(ServerHeapTest, reading_a_freed_chunk_is_reported) {
    create(kHeapBytes);
    // Volatile keeps the compiler from dropping the read whose value is not used.
    auto* p = static_cast<volatile char*>(sql_malloc(1000));
    p[500] = 1;
    sql_free(const_cast<char*>(p));
    // The chunk goes back to the heap and not to the system, so its memory stays mapped and a
    // plain read would go unnoticed. The heap has to poison it for the sanitizer. The read runs in
    // a child process, so the abort does not end the test program.
    EXPECT_DEATH((void)p[500], "use-after-poison");
}
#endif

}  // namespace
}  // namespace qx
