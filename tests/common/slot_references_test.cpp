/*
 * Exercises a table that hands out 32-bit references for pointers. The upper 16 bits are the
 * entry's index and the lower 16 a check number; the check is not zero, so a reference of 0 can
 * stand for failure. Both halves must match for a reference to work. The table's memory goes with
 * the last used entry, so each test frees all it took and ends by expecting a capacity of 0.
 */
#include "common/memory/slot_references.h"

#include <gtest/gtest.h>

#include <vector>

namespace qx {
namespace {

TEST(SlotReferences, references_find_their_pointer_until_freed) {
    int a = 1, b = 2, c = 3;
    SlotReference first = alloc_slot_for_ptr(&a);
    EXPECT_EQ(first >> 16, 0u);
    EXPECT_NE(first & 0xFFFF, 0u);
    SlotReference second = alloc_slot_for_ptr(&b);
    EXPECT_EQ(second >> 16, 1u);
    EXPECT_NE(second & 0xFFFF, first & 0xFFFF);
    EXPECT_EQ(get_ptr_for_slot(first), &a);
    EXPECT_EQ(set_ptr_for_slot(second, &c), &c);
    EXPECT_EQ(get_ptr_for_slot(second), &c);

    free_slot(first);
    EXPECT_EQ(get_ptr_for_slot(first), nullptr);
    // The freed entry is reused under a new check number; the old reference stays dead.
    SlotReference again = alloc_slot_for_ptr(&b);
    EXPECT_EQ(again >> 16, 0u);
    EXPECT_NE(again, first);
    EXPECT_EQ(get_ptr_for_slot(first), nullptr);
    EXPECT_EQ(get_ptr_for_slot(again), &b);

    EXPECT_EQ(alloc_slot_for_ptr(nullptr), 0u);
    free_slot(again);
    free_slot(second);
    EXPECT_EQ(slot_table_capacity(), 0u);
}

TEST(SlotReferences, a_wrong_check_or_index_is_refused_everywhere) {
    int a = 1, b = 2;
    SlotReference reference = alloc_slot_for_ptr(&a);
    uint32_t check = reference & 0xFFFF;
    // Picks another valid check for the same entry: 5 becomes 6, and 0xFFFF wraps to 1 rather than
    // to the reserved 0.
    SlotReference wrong_check = (reference & 0xFFFF0000u) | ((check % 0xFFFF) + 1);
    SlotReference wrong_index = reference + (5u << 16);
    for (SlotReference bad : {wrong_check, wrong_index, SlotReference{0}}) {
        EXPECT_EQ(get_ptr_for_slot(bad), nullptr) << bad;
        EXPECT_EQ(set_ptr_for_slot(bad, &b), nullptr) << bad;
        // Must change nothing; the lookup after the loop would fail if a bad reference freed the
        // real entry.
        free_slot(bad);
    }
    EXPECT_EQ(get_ptr_for_slot(reference), &a);
    free_slot(reference);
    EXPECT_EQ(slot_table_capacity(), 0u);
}

TEST(SlotReferences, table_grows_to_its_limit_and_is_released_by_the_last_free) {
    // One pointer may hold many entries, so a single target is enough to fill the table.
    static char target;
    std::vector<SlotReference> references;
    for (uint32_t i = 0; i < kMaxSlots; ++i) {
        SlotReference reference = alloc_slot_for_ptr(&target);
        ASSERT_NE(reference, 0u) << i;
        ASSERT_EQ(reference >> 16, i);
        if (i == 0) {
            EXPECT_EQ(slot_table_capacity(), kSlotGrowth);
        }
        references.push_back(reference);
    }
    EXPECT_EQ(slot_table_capacity(), kMaxSlots);
    EXPECT_EQ(alloc_slot_for_ptr(&target), 0u);

    // Entry 77 is now the only gap in a full table, so the next allocation has to land there.
    free_slot(references[77]);
    SlotReference reused = alloc_slot_for_ptr(&target);
    EXPECT_EQ(reused >> 16, 77u);
    references[77] = reused;

    // Leaves just the last entry in use: the table keeps its full size until that one is freed
    // too.
    for (size_t i = 0; i + 1 < references.size(); ++i) free_slot(references[i]);
    EXPECT_EQ(slot_table_capacity(), kMaxSlots);
    free_slot(references.back());
    EXPECT_EQ(slot_table_capacity(), 0u);
}

}  // namespace
}  // namespace qx
