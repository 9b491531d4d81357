// Allocation inside the dictionary block and its statistics area.
#include <gtest/gtest.h>

#include <vector>

#include "datadic/memory/dictionary_block.h"
#include "tests/datadic/memory/dictionary_builder.h"

namespace qx {
namespace {

using test::OwnedDictionary;

// Turns the failing-allocation switch off again whatever the test does.
struct FailingAllocations {
    // The switch takes no dictionary and so applies to all of them. Create a dictionary before
    // declaring this object, because creation allocates too. The destructor also runs when an
    // ASSERT leaves the test early.
    FailingAllocations() { set_dictionary_allocation_failure(true); }
    ~FailingAllocations() { set_dictionary_allocation_failure(false); }
};

// An empty range counts as all zero.
bool all_zero(const uint8_t* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

TEST(DictionaryBlock, new_dictionary_has_the_documented_sizes) {
    OwnedDictionary d(42);
    EXPECT_EQ(dic_used(d.get()), 68u);
    EXPECT_EQ(dic_capacity(d.get()), 40960u);
    EXPECT_EQ(dic_order_capacity(d.get()), 100u);
    EXPECT_EQ(dic_u32(d.get(), dic::kStatCapacity), 16384u);
    EXPECT_EQ(dic_u32(d.get(), dic::kStatUsed), 0u);
    EXPECT_EQ(dic_u32(d.get(), dic::kDatabaseId), 42u);
    EXPECT_EQ(dic_u32(d.get(), dic::kHeaderDatabaseId), 42u);
    EXPECT_EQ(dic_u32(d.get(), dic::kHeaderBase), kDictionaryBase + 24);
    EXPECT_EQ(dic_count(d.get()), 0u);
    // The capacity counts the 68 bytes of the record itself, so 40960 - 68 = 40892 bytes remain
    // for grants, and they start out zero.
    EXPECT_TRUE(all_zero(d->block + dic::kBumpArea, 40960 - 68));
    // The ID order starts at entry "capacity" of the order allocation.
    EXPECT_EQ(id_order(d.get()), d->orders + 100);
}

TEST(DictionaryBlock, grants_are_aligned_zeroed_and_consecutive) {
    OwnedDictionary d;
    DicAddress first = dic_alloc(d.get(), 5);
    DicAddress second = dic_alloc(d.get(), 1);
    // Sizes are rounded up to a multiple of 4: 5 takes 8 bytes and 1 takes 4. The second grant
    // therefore lies 8 bytes on, and 12 bytes are used in all.
    EXPECT_EQ(first, kDictionaryBase + dic::kBumpArea);
    EXPECT_EQ(second, first + 8);
    EXPECT_EQ(dic_used(d.get()), 68u + 12);
    EXPECT_EQ(second % 4, 0u);
    EXPECT_TRUE(all_zero(dic_ptr(d.get(), first), 12));
}

// Each round fills the block to the last byte and then asks for 10 more, so that single call has
// to grow it. The first round goes from 40960 to 40960 + 12 + 8192 = 49164.
TEST(DictionaryBlock, growth_adds_length_plus_8192_zeroed_and_a_move_is_counted) {
    OwnedDictionary d;
    DicAddress marker = dic_alloc(d.get(), 4);
    dic_set_field32(d.get(), marker, 0, 0xCAFEF00D);
    int moved = 0;
    for (int step = 0; step < 4; ++step) {
        uint32_t free_bytes = dic_capacity(d.get()) - dic_used(d.get());
        ASSERT_NE(dic_alloc(d.get(), free_bytes), 0u);  // fills the block exactly
        uint32_t capacity = dic_capacity(d.get());
        const uint8_t* before = d->block;
        DicAddress grown = dic_alloc(d.get(), 10);
        ASSERT_NE(grown, 0u);
        // A growth may extend the block where it stands or move it. Counting the moves seen here
        // lets the test hold in both cases.
        moved += d->block != before;
        EXPECT_EQ(dic_capacity(d.get()), capacity + 12 + 8192);
        // The zeroes must cover the grant and the spare 8192 bytes behind it, since later grants
        // are taken from there.
        EXPECT_TRUE(all_zero(dic_ptr(d.get(), grown), 12 + 8192));
    }
    // The marker is found by its address within the dictionary, which stays valid across moves; a
    // pointer kept from before might not.
    EXPECT_EQ(dic_field32(d.get(), marker, 0), 0xCAFEF00Du);
    EXPECT_EQ(static_cast<int>(dic_u32(d.get(), dic::kMoveCount)), moved);
}

TEST(DictionaryBlock, failing_allocation_leaves_block_unchanged) {
    OwnedDictionary d;
    uint32_t free_bytes = dic_capacity(d.get()) - dic_used(d.get());
    ASSERT_NE(dic_alloc(d.get(), free_bytes), 0u);
    // The snapshot includes the header and the record, so a changed size or counter would show as
    // well as changed data.
    std::vector<uint8_t> before(d->block, d->block + dic_length(d.get()));
    const uint8_t* block = d->block;
    FailingAllocations failing;
    // The two calls report failure differently: a grant gives address 0, an expansion gives a
    // code.
    EXPECT_EQ(dic_alloc(d.get(), 4), 0u);
    EXPECT_EQ(dic_expand(d.get(), 4), kDictionaryBlockNoMemory);
    EXPECT_EQ(d->block, block);
    EXPECT_EQ(std::vector<uint8_t>(d->block, d->block + dic_length(d.get())), before);
    // Within the capacity nothing is allocated, so the switch does not matter.
    EXPECT_EQ(dic_alloc(d.get(), 0), kDictionaryBase + dic::kRecord + dic_used(d.get()));
}

TEST(DictionaryBlock, after_expand_the_series_never_moves_the_block) {
    OwnedDictionary d;
    // Leaves just 8 bytes free, so the expansion below has to grow the block.
    ASSERT_NE(dic_alloc(d.get(), dic_capacity(d.get()) - dic_used(d.get()) - 8), 0u);
    ASSERT_EQ(dic_expand(d.get(), 3001), kOk);
    const uint8_t* block = d->block;
    uint32_t capacity = dic_capacity(d.get());
    FailingAllocations failing;  // a growth now would fail the test
    size_t granted = 0;
    // The pieces add up to 3001, but rounding each to a multiple of 4 takes 4 + 8 + 400 + 2000 +
    // 596 = 3008. The reserved room has to cover that rounding too.
    for (size_t piece : {1, 7, 400, 2000, 593}) {
        EXPECT_NE(dic_alloc(d.get(), piece), 0u) << "after " << granted;
        granted += piece;
    }
    EXPECT_EQ(d->block, block);
    EXPECT_EQ(dic_capacity(d.get()), capacity);
    // An expand that already fits asks for nothing.
    EXPECT_EQ(dic_expand(d.get(), 0), kOk);
}

TEST(DictionaryBlock, statistics_area_grants_and_grows_with_zero_fill) {
    OwnedDictionary d;
    uint32_t first = ds_stat_alloc(d.get(), 30);
    ASSERT_NE(first, 0u);
    stat_entry(d.get(), first)[0] = 0x5A;
    // The first grant took 32 bytes after rounding, so this one uses up the area exactly and the
    // next must grow it.
    uint32_t second = ds_stat_alloc(d.get(), 16384 - 32);
    EXPECT_EQ(second, first + 32);
    EXPECT_EQ(dic_u32(d.get(), dic::kStatUsed), 16384u);
    {
        FailingAllocations failing;
        // A failed growth gives handle 0 and leaves the capacity as it was.
        EXPECT_EQ(ds_stat_alloc(d.get(), 1), 0u);
        EXPECT_EQ(dic_u32(d.get(), dic::kStatCapacity), 16384u);
    }
    uint32_t third = ds_stat_alloc(d.get(), 6);
    ASSERT_NE(third, 0u);
    EXPECT_EQ(dic_u32(d.get(), dic::kStatCapacity), 16384u + 8 + 8192);
    // The entry is looked up again from its handle, because growing may have moved the area and
    // made earlier pointers stale.
    EXPECT_EQ(stat_entry(d.get(), first)[0], 0x5A);
    EXPECT_TRUE(all_zero(stat_entry(d.get(), third), 8 + 8192));
    // Created without a statistics area, this dictionary has nothing to grant from, so even a
    // small request gives 0.
    OwnedDictionary client(7, false);
    EXPECT_EQ(ds_stat_alloc(client.get(), 4), 0u);
}

TEST(DictionaryBlock, creation_fails_cleanly_without_memory) {
    MemoryDictionary d;
    FailingAllocations failing;
    EXPECT_EQ(dic_create(&d, 1, true), kDictionaryNoMemory);
    // The block must be null after a failed creation, so the caller is not left with a half-built
    // dictionary.
    EXPECT_EQ(d.block, nullptr);
}

}  // namespace
}  // namespace qx
