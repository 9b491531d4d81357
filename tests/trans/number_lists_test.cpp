/*
 * Checks the sorted number list through its add, delete and find calls and by reading its fields
 * directly. One test compares it with a std::set over random operations, one follows how the array
 * grows and its first index moves, and one lets an add fail in a small heap. A list starts as a
 * null pointer that the add fills in through its address, and each test frees it through the same
 * pointer.
 */
#include "trans/manager/number_lists.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "common/memory/server_memory.h"
#include "common/memory/small_objects.h"
#include "common/settings/setting_items.h"
#include "tests/trans/settings_fake.h"

namespace qx {
namespace {

// The live values are the count entries starting at index first; a null list counts as empty.
std::vector<uint32_t> contents(const TrnList* list) {
    if (list == nullptr) return {};
    return std::vector<uint32_t>(list->values + list->first, list->values + list->first + list->count);
}

TEST(NumberLists, agree_with_a_sorted_set_under_random_adds_and_deletes) {
    std::mt19937 random(7);
    TrnList* list = nullptr;
    std::set<uint32_t> model;
    for (int i = 0; i < 20000; ++i) {
        // Only 3000 different values, the multiples of 4 from 0 to 11996, so 20000 rounds meet
        // many duplicates; adding a value already present must return 1 as well and leave one
        // copy.
        const uint32_t value = random() % 3000 * 4;
        if (random() % 3 != 0) {
            ASSERT_EQ(trn_list_add(&list, value, nullptr), 1);
            model.insert(value);
        } else {
            ASSERT_EQ(trn_list_del(list, value), model.erase(value) ? 1 : 0);
        }
        if (i % 997 == 0) {
            ASSERT_EQ(contents(list), std::vector<uint32_t>(model.begin(), model.end()));
        }
        ASSERT_EQ(trn_list_find(list, value), model.count(value) ? 1 : 0);
    }
    EXPECT_EQ(contents(list), std::vector<uint32_t>(model.begin(), model.end()));
    EXPECT_EQ(list->capacity % kTrnListStep, 0u);
    trn_list_free(&list);
    EXPECT_EQ(list, nullptr);
}

TEST(NumberLists, grow_by_1024_entries_and_slide_the_first_index) {
    TrnList* list = nullptr;
    for (uint32_t v = 1; v <= 1024; ++v) ASSERT_EQ(trn_list_add(&list, v * 10, nullptr), 1);
    EXPECT_EQ(list->capacity, 1024u);
    ASSERT_EQ(trn_list_add(&list, 20000, nullptr), 1);
    EXPECT_EQ(list->capacity, 2048u);
    EXPECT_EQ(trn_list_del(list, 10), 1);  // the first: only the index moves
    EXPECT_EQ(list->first, 1u);
    ASSERT_EQ(trn_list_add(&list, 5, nullptr), 1);  // takes the free entry before
    EXPECT_EQ(list->first, 0u);

    // Deleting 1100 from the front leaves more than 1024 free entries: a full array
    // moves down by 1024 instead of growing.
    for (uint32_t v = 1; list->first + list->count < list->capacity; ++v) {
        ASSERT_EQ(trn_list_add(&list, 30000 + v, nullptr), 1);
    }
    const uint32_t capacity = list->capacity;
    const std::vector<uint32_t> all = contents(list);
    for (size_t i = 0; i < 1100; ++i) ASSERT_EQ(trn_list_del(list, all[i]), 1);
    // When the deletions have only moved first to 1100, the 948 values left still end at 2048 and
    // this loop adds nothing. The add of 50000 then meets a full array and takes first from 1100
    // down to 76.
    for (uint32_t v = 1; list->first + list->count < capacity; ++v) {
        ASSERT_EQ(trn_list_add(&list, 40000 + v, nullptr), 1);
    }
    const uint32_t first = list->first;
    ASSERT_EQ(trn_list_add(&list, 50000, nullptr), 1);
    EXPECT_EQ(list->capacity, capacity);
    EXPECT_EQ(list->first, first - 1024);
    EXPECT_EQ(contents(list).back(), 50000u);
    trn_list_free(&list);
}

// In a server heap too small for the next 1024 entries the add fails, reports the
// bytes the grown list would have needed, and leaves the list as it was.
class NumberListsInSmallHeap : public ::testing::Test {
  protected:
    void SetUp() override {
        settings_.set(kItemGrowBlockSize.id, 20000);
        settings_.set(kItemMaximumBlocks.id, 2);
        ASSERT_EQ(create_server_heap(0x10000), 0);
    }
    void TearDown() override {
        deinit_memory();
        destroy_server_heap();
    }
    test::SettingsFileFake settings_;
};

TEST_F(NumberListsInSmallHeap, a_failed_growth_reports_the_bytes_needed_and_keeps_the_list) {
    TrnList* list = nullptr;
    int64_t needed = 0;
    uint32_t value = 0;
    while (trn_list_add(&list, value, &needed) == 1) value += 2;
    // value rises only after a successful add, so it ends as the refused value and as twice the
    // number stored: 2048 stored values would leave it at 4096.
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(needed, trn_list_bytes(list->capacity + kTrnListStep));
    EXPECT_EQ(list->count, list->capacity);
    const std::vector<uint32_t> kept = contents(list);
    ASSERT_EQ(kept.size(), value / 2);
    for (size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(kept[i], 2 * i);
    EXPECT_EQ(trn_list_find(list, value), 0);
    // The list has to go before TearDown destroys the heap.
    trn_list_free(&list);
}

}  // namespace
}  // namespace qx
