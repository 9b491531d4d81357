// The scratch pool of the optimiser's working lists.
#include "client/optimiser/state/scratch_vector.h"

#include <gtest/gtest.h>

#include <set>

namespace qx {
namespace {

// A type of its own, so that no other user of the pool shares these vectors.
struct Item {
    int value;
};

TEST(ScratchVector, nested_users_get_apart_storage_and_the_storage_is_kept_emptied) {
    const Item* kept = nullptr;
    {
        ScratchVector<Item> outer;
        for (int i = 0; i < 40; ++i) outer->push_back(Item{i});
        kept = outer->data();
        // nested users (a FROM part inside a derived table) while outer is alive
        std::set<const Item*> seen{kept};
        auto nest = [&seen, &outer](auto&& self, int depth) -> void {
            if (depth == 3) return;
            ScratchVector<Item> inner;
            EXPECT_TRUE(inner->empty());
            inner->push_back(Item{depth});
            EXPECT_TRUE(seen.insert(inner->data()).second) << "storage handed out twice at depth " << depth;
            self(self, depth + 1);
            EXPECT_EQ(inner->size(), 1u);
            EXPECT_EQ((*inner)[0].value, depth);
            EXPECT_EQ(outer->size(), 40u);
            EXPECT_EQ((*outer)[39].value, 39);
        };
        nest(nest, 0);
    }
    ScratchVector<Item> again;
    EXPECT_TRUE(again->empty());
    EXPECT_GE(again->capacity(), 40u);
    EXPECT_EQ(again->data(), kept);
}

TEST(ScratchVector, the_pool_keeps_no_more_vectors_than_its_room) {
    std::vector<std::vector<int>> taken;
    for (int i = 0; i < 40; ++i) {
        taken.push_back(take_scratch<int>());
        taken.back().push_back(i);
    }
    for (std::vector<int>& items : taken) give_scratch(&items);
    EXPECT_LE(scratch_spare<int>.size(), scratch_spare<int>.capacity());
    EXPECT_EQ(scratch_spare<int>.capacity(), 16u);
    EXPECT_EQ(scratch_spare<int>.size(), 16u);
    for (const std::vector<int>& spare : scratch_spare<int>) EXPECT_TRUE(spare.empty());
}

}  // namespace
}  // namespace qx
