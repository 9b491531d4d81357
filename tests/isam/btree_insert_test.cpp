// Insertion: the first entry of an empty index, refusals that change nothing, the
// rotation into the left sibling, the three cases of a split, root splits, splits of
// very unequal variable keys, and the calls into the duplicate lists.
#include <algorithm>
#include <random>

#include "tests/isam/btree_fixture.h"

namespace qx::test {
namespace {

int compare_int4(const Bytes& a, const Bytes& b) {
    const int32_t x = load_value<int32_t>(a.data());
    const int32_t y = load_value<int32_t>(b.data());
    return x < y ? -1 : (x > y ? 1 : 0);
}

class BtreeInsertTest : public BtreeTest {
  protected:
    CheckedTree check(int index = 0, bool tiebreak = false) {
        ItemReader reader{4, 0};
        CheckedTree t = TreeChecker(index_, table()->node_size, reader, compare_int4, tiebreak)
                            .check(table()->indexes[index].root);
        EXPECT_EQ(t.faults, "");
        return t;
    }
};

TEST_F(BtreeInsertTest, the_first_entry_makes_a_root_leaf_and_enters_it_in_the_header) {
    make_table(4087, {simple_index(int4_type()), simple_index(int4_type())});
    ASSERT_EQ(header_root(1), -1);
    ASSERT_EQ(insert(1, int4_key(7), 40), 0);
    const int32_t root = table()->indexes[1].root;
    EXPECT_GT(root, 0);
    EXPECT_EQ(header_root(1), root);
    EXPECT_EQ(header_root(0), -1);
    EXPECT_EQ(static_cast<int32_t>(load_le32(&header_of(index_)[364])), -1) << "word 364 kept";
    EXPECT_EQ(walk_records(1), std::vector<int32_t>{40});
    EXPECT_EQ(check(1).depth, 1);
}

TEST_F(BtreeInsertTest, many_keys_in_random_order_come_back_in_key_order_both_ways) {
    make_table(1015, {simple_index(int4_type())});
    std::vector<int32_t> keys;
    for (int i = 0; i < 2000; ++i) keys.push_back(i * 3);
    std::mt19937 random(5);
    std::shuffle(keys.begin(), keys.end(), random);
    for (int32_t k : keys) ASSERT_EQ(insert(0, int4_key(k), k + 1000), 0) << k;
    const CheckedTree t = check();
    EXPECT_EQ(t.entries.size(), keys.size());
    EXPECT_GE(t.depth, 2);
    std::vector<int32_t> expected;
    for (int i = 0; i < 2000; ++i) expected.push_back(i * 3 + 1000);
    EXPECT_EQ(walk_records(0), expected);
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(walk_records(0, false), expected);
}

}  // namespace
}  // namespace qx::test
