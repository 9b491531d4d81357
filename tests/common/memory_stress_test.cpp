// Seeded random work on the server heap and the small-object allocator, checking
// the heap's invariants after every step and every live area's contents.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <random>
#include <vector>

#include "tests/common/memory_test_support.h"

namespace qx {
namespace {

using test::check_server_heap;
using test::FakeSettings;
using test::ServerHeapTest;

struct Live {
    size_t size;
    uint8_t seed;
};

// Byte i is seed + 7 * i modulo 256: seed 250 gives 250, 1, 8. Contents shifted by a few bytes
// therefore no longer match.
void fill(void* p, const Live& live) {
    auto* bytes = static_cast<uint8_t*>(p);
    for (size_t i = 0; i < live.size; ++i) bytes[i] = static_cast<uint8_t>(live.seed + i * 7);
}

// length is separate from live.size because after a resize only the shorter of the two sizes can
// be compared.
bool intact(const void* p, const Live& live, size_t length) {
    auto* bytes = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < length; ++i)
        if (bytes[i] != static_cast<uint8_t>(live.seed + i * 7)) return false;
    return true;
}

// Mostly small areas with a few large ones; or, to fill the size table, many
// distinct sizes up to 390 units.
size_t random_size(std::mt19937& random, bool many_sizes) {
    if (many_sizes) return random() % 50000;
    // Of 20 draws about 14 give under 600 bytes, 5 give 600 to 8599 and 1 gives 8600 to 58599.
    int kind = static_cast<int>(random() % 20);
    if (kind < 14) return random() % 600;
    if (kind < 19) return 600 + random() % 8000;
    return 8600 + random() % 50000;
}

TEST_F(ServerHeapTest, random_work_keeps_the_heap_consistent) {
    struct Case {
        uint32_t seed;
        bool many_sizes;
        int64_t heap;
        int steps;
    };
    // The 0x40000 heaps are small enough to need grow blocks. In the third case 600 areas
    // averaging about 25000 bytes take some 15 million bytes, close to the 16 MiB heap.
    for (Case c : {Case{1, false, 0x40000, 2500}, Case{7, false, 0x40000, 2500},
                   Case{42, true, 0x1000000, 2000}}) {
        SCOPED_TRACE(c.seed);
        FakeSettings::install({{kItemServerMemorySize, 0x100000},
                               {kItemGrowBlockSize, 40000},
                               {kItemMaximumBlocks, 6}});
        create(c.heap);
        int64_t managed = sql_size_map.bytes_managed;
        std::mt19937 random(c.seed);
        std::map<void*, Live> live;
        // Needs a non-empty map, since the modulo would otherwise divide by zero; an empty map
        // therefore forces an allocation below.
        auto pick = [&]() {
            auto it = live.begin();
            std::advance(it, static_cast<long>(random() % live.size()));
            return it;
        };
        // Both flags stay set once seen, because grow blocks and overflow entries can be gone
        // again by the end.
        bool grew = false;
        bool spilled = false;
        // These stay allocated until the end. Freed areas on either side of a pin cannot merge,
        // which leaves enough distinct free sizes to fill the slot table and start the overflow
        // list.
        std::vector<void*> pins;
        for (int step = 0; step < c.steps; ++step) {
            // The many-sizes case first fills the heap, then frees more than it takes.
            int op = static_cast<int>(random() % 20);
            // From step 600 on, 5 of 20 draws allocate, 9 free and 6 resize.
            if (c.many_sizes) op = step < 600 || op < 5 ? 0 : op < 14 ? 10 : 19;
            if (live.empty() || op < 9) {
                Live area{random_size(random, c.many_sizes), static_cast<uint8_t>(random())};
                void* p = sql_malloc(area.size);
                // Null is an allowed answer when the budget is used up; the step then ends without
                // the heap walk.
                if (p == nullptr) continue;
                ASSERT_GE(sql_getsize(p), static_cast<int64_t>(area.size));
                fill(p, area);
                live[p] = area;
                // Pins between the first areas keep their holes apart later.
                if (c.many_sizes && step < 600) pins.push_back(sql_malloc(0));
            } else if (op < 15) {
                auto it = pick();
                ASSERT_TRUE(intact(it->first, it->second, it->second.size)) << step;
                sql_free(it->first);
                live.erase(it);
            } else {
                auto it = pick();
                Live old = it->second;
                size_t size = random_size(random, c.many_sizes);
                void* p = sql_realloc(it->first, size);
                // A failed resize must leave the old area allocated and unchanged, so its entry
                // stays in the map.
                if (p == nullptr) {
                    ASSERT_TRUE(intact(it->first, old, old.size)) << step;
                    continue;
                }
                ASSERT_TRUE(intact(p, old, std::min(size, old.size))) << step;
                // The old entry goes first: after a resize in place p is the same key, and erasing
                // later would drop the new record.
                live.erase(it);
                Live area{size, static_cast<uint8_t>(random())};
                fill(p, area);
                live[p] = area;
            }
            grew = grew || sql_memory.block_count > 1;
            spilled = spilled || sql_memory.overflow != nullptr;
            ASSERT_EQ(check_server_heap(), "") << "step " << step;
        }
        // Each case reaches the paths it is meant for.
        EXPECT_TRUE(c.many_sizes ? spilled : grew);
        for (auto& [p, area] : live) {
            ASSERT_TRUE(intact(p, area, area.size));
            sql_free(p);
        }
        for (void* p : pins) sql_free(p);
        // With no chunk in use 800 bytes remain, the same constant check_server_heap adds to its
        // sum of chunks.
        EXPECT_EQ(sql_size_map.bytes_in_use, 800);
        EXPECT_EQ(sql_size_map.bytes_managed, managed);
        EXPECT_EQ(sql_memory.block_count, 1);
        EXPECT_EQ(check_server_heap(), "");
        TearDown();
    }
}

TEST_F(ServerHeapTest, random_small_objects_match_a_shadow_map) {
    create(0x400000);
    int64_t baseline = sql_size_map.bytes_in_use;
    std::mt19937 random(2024);
    std::map<uintptr_t, Live> shadow;  // address -> live object
    // The nearest object on each side is enough, as recorded objects do not overlap each other.
    // Size 0 counts as 1 byte, so live objects need distinct addresses. With 16 bytes live at
    // 1000, a new object at 1008 overlaps since 1016 > 1008, while one at 1016 does not.
    auto overlaps = [&](uintptr_t address, size_t size) {
        auto after = shadow.lower_bound(address);
        if (after != shadow.end() && after->first < address + std::max<size_t>(size, 1))
            return true;
        if (after == shadow.begin()) return false;
        auto before = std::prev(after);
        return before->first + std::max<size_t>(before->second.size, 1) > address;
    };
    auto pick = [&]() {
        auto it = shadow.begin();
        std::advance(it, static_cast<long>(random() % shadow.size()));
        return it;
    };
    for (int step = 0; step < 30000; ++step) {
        // Half the draws allocate, 4 of 10 free and 1 resizes, so the map gains about one object
        // per 10 steps, some 3000 in all.
        int op = static_cast<int>(random() % 10);
        if (shadow.empty() || op < 5) {
            Live object{random() % 48, static_cast<uint8_t>(random())};
            void* p = alloc_memory(object.size);
            ASSERT_NE(p, nullptr);
            auto address = reinterpret_cast<uintptr_t>(p);
            ASSERT_FALSE(overlaps(address, object.size)) << step;
            fill(p, object);
            shadow[address] = object;
        } else if (op < 9) {
            auto it = pick();
            void* p = reinterpret_cast<void*>(it->first);
            ASSERT_TRUE(intact(p, it->second, it->second.size)) << step;
            free_memory(p);
            shadow.erase(it);
        } else {
            auto it = pick();
            Live old = it->second;
            size_t size = random() % 48;
            void* p = realloc_memory(reinterpret_cast<void*>(it->first), size);
            ASSERT_NE(p, nullptr);
            ASSERT_TRUE(intact(p, old, std::min(size, old.size))) << step;
            // The old entry must go before the check, or a resize in place would overlap with
            // itself.
            shadow.erase(it);
            auto address = reinterpret_cast<uintptr_t>(p);
            ASSERT_FALSE(overlaps(address, size)) << step;
            Live object{size, static_cast<uint8_t>(random())};
            fill(p, object);
            shadow[address] = object;
        }
        if (step % 1000 == 0) {
            ASSERT_EQ(check_server_heap(), "") << step;
        }
    }
    for (auto& [address, object] : shadow) {
        ASSERT_TRUE(intact(reinterpret_cast<void*>(address), object, object.size));
        free_memory(reinterpret_cast<void*>(address));
    }
    // Each class keeps at most its one empty block back, and a purge takes it.
    for (const SmallClass& c : small_objects.classes) {
        // With no live objects a class's ring is either empty or holds just the spare block, which
        // then links to itself.
        EXPECT_EQ(c.ring, c.spare);
        if (c.ring != nullptr) {
            EXPECT_EQ(c.ring->next, c.ring);
        }
    }
    release_small_object_spares();
    for (const SmallClass& c : small_objects.classes) EXPECT_EQ(c.ring, nullptr);
    deinit_memory();
    // Compared after the purge and deinit_memory, when the allocator must have returned everything
    // it took from the heap.
    EXPECT_EQ(sql_size_map.bytes_in_use, baseline);
    EXPECT_EQ(check_server_heap(), "");
}

}  // namespace
}  // namespace qx
