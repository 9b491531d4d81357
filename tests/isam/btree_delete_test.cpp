// Deletion: leaf items, inner items replaced by their predecessor (also one too long
// for its node), emptied leaves released with their separator put back, roots that
// give way to their child, keep their block after a merge or stay as an empty leaf, and
// entries that are not the record's own left alone.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "isam/btree/node_items.h"
#include "tests/isam/btree_fixture.h"

namespace qx::test {
namespace {

// Three-way comparison by tests, not by x - y, which could overflow for keys of opposite sign far
// apart.
int compare_int4(const Bytes& a, const Bytes& b) {
    const int32_t x = load_value<int32_t>(a.data());
    const int32_t y = load_value<int32_t>(b.data());
    return x < y ? -1 : (x > y ? 1 : 0);
}
// Orders by the bytes both texts share, then by length, so "k00" sorts before "k00_9". The texts
// start after the two-byte length, which is itself never compared as bytes.
int compare_varchar(const Bytes& a, const Bytes& b) {
    const uint16_t la = load_value<uint16_t>(a.data());
    const uint16_t lb = load_value<uint16_t>(b.data());
    const int c = std::memcmp(a.data() + 2, b.data() + 2, std::min(la, lb));
    return c != 0 ? c : (la < lb ? -1 : (la > lb ? 1 : 0));
}

// Adds to the fixture an independent check of index 0 and the means to plant hand-built nodes as
// its tree, for shapes that inserts would not easily produce.
class BtreeDeleteTest : public BtreeTest {
  protected:
    // Reads index 0 with fixed four-byte keys only. With tiebreak false a repeated key counts as a
    // fault; pass true for an index that may hold one key under several records.
    CheckedTree check(bool tiebreak = false) {
        CheckedTree t = TreeChecker(index_, table()->node_size, ItemReader{4, 0}, compare_int4, tiebreak)
                            .check(table()->indexes[0].root);
        EXPECT_EQ(t.faults, "");
        return t;
    }
    std::vector<int32_t> keys_of(const CheckedTree& t) {
        std::vector<int32_t> out;
        for (const Entry& e : t.entries) out.push_back(load_value<int32_t>(e.key.data()));
        return out;
    }
    int32_t put_node(const Bytes& node) { return static_cast<int32_t>(new_item(index_, node)); }
    // Changes the root in memory first, because BThead then writes the header from the table.
    // Nodes must already be stored, since the root is named by its block number.
    void set_root(int32_t block) {
        table()->indexes[0].root = block;
        ASSERT_EQ(BThead(table()), 0);
    }
};

TEST_F(BtreeDeleteTest, the_last_entry_of_a_root_leaf_leaves_an_empty_root) {
    make_table(1015, {simple_index(int4_type())});
    ASSERT_EQ(insert(0, int4_key(4), 40), 0);
    ASSERT_EQ(insert(0, int4_key(5), 50), 0);
    ASSERT_EQ(erase(0, int4_key(4), 40), 0);
    EXPECT_EQ(walk_records(0), std::vector<int32_t>{50});
    ASSERT_EQ(erase(0, int4_key(5), 50), 0);
    const int32_t root = table()->indexes[0].root;
    ASSERT_NE(root, -1);
    const Bytes node = read_item(index_, static_cast<uint32_t>(root));
    // Bytes 2 and 3 of a node hold its item count; the root block stays allocated with a count of
    // 0.
    EXPECT_EQ(load_le16(&node[2]), 0);
    int32_t r = 0;
    EXPECT_EQ(BTKeyRead(table(), int4_key(5).data(), 0, kReadEqual), kKeyNotFound);
    EXPECT_EQ(BTfirst(table(), 0, &r), kKeyNotFound);
    // The empty root must still accept an insert, so the tree goes on from the same state a fresh
    // leaf would have.
    ASSERT_EQ(insert(0, int4_key(6), 60), 0);
    EXPECT_EQ(walk_records(0), std::vector<int32_t>{60});
}

TEST_F(BtreeDeleteTest, absent_keys_and_other_records_entries_are_left_alone) {
    make_table(1015, {simple_index(int4_type()), simple_index(int4_type(), 2)});
    for (int32_t k = 0; k < 200; ++k) {
        // Index 0 gets even keys only, key 2k with record k + 10, so key 8 belongs to record 14
        // and key 7 is absent. Index 1 repeats keys 0 to 19, ten records each.
        ASSERT_EQ(insert(0, int4_key(k * 2), k + 10), 0);
        ASSERT_EQ(insert(1, int4_key(k % 20), k + 10), 0);
    }
    // The stored items are captured before the failing deletions, so the later comparison shows
    // that no node changed, not merely that the entry count stayed the same.
    const CheckedFile before = check_block_file(index_);
    EXPECT_EQ(erase(0, int4_key(7), 13), 0) << "absent key";
    EXPECT_EQ(erase(0, int4_key(8), 99), 0) << "the key of record 14, not 99";
    EXPECT_EQ(erase(1, int4_key(3), 14), 0) << "tie-break: key 3 has records 13, 33, ...";
    EXPECT_EQ(erase(1, int4_key(25), 14), 0);
    EXPECT_EQ(check_block_file(index_).data_items, before.data_items);
    // The same key as above with its right record does go, which shows that the earlier calls were
    // turned down for the record and not for the key.
    EXPECT_EQ(erase(0, int4_key(8), 14), 0);
    EXPECT_EQ(walk_records(0).size(), 199u);
}

TEST_F(BtreeDeleteTest, an_inner_entry_is_replaced_by_its_predecessor) {
    make_table(1015, {simple_index(int4_type())});
    // A node of 1015 bytes has 1007 for items, room for 83 of 12 bytes, so 150 keys force at least
    // one split and the root becomes an inner node.
    for (int32_t k = 10; k <= 1500; k += 10) ASSERT_EQ(insert(0, int4_key(k), k), 0);
    const int32_t root = table()->indexes[0].root;
    // The first item starts at byte 8 of the node and its key 8 bytes further on, after record and
    // child, hence byte 16.
    const int32_t separator = load_value<int32_t>(&read_item(index_, static_cast<uint32_t>(root))[16]);
    ASSERT_EQ(erase(0, int4_key(separator), separator), 0);
    const Bytes node = read_item(index_, static_cast<uint32_t>(table()->indexes[0].root));
    // Keys lie 10 apart, so the largest key in the subtree left of the separator is separator -
    // 10.
    EXPECT_EQ(load_value<int32_t>(&node[16]), separator - 10) << "the predecessor in its place";
    const CheckedTree t = check();
    EXPECT_EQ(t.entries.size(), 149u);
    const std::vector<int32_t> keys = keys_of(t);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), separator), 0);
}

// Root [S = 20] over two leaves of one item: deleting the left leaf's entry releases it,
// the root gives way to the right leaf, and S comes back as an entry of its own.
TEST_F(BtreeDeleteTest, an_emptied_leaf_is_released_and_its_separator_put_back) {
    make_table(1015, {simple_index(int4_type())});
    // Children are stored before the root because the root's leftmost field and its item need
    // their block numbers.
    const int32_t left = put_node(int4_node(1015, -1, {{10, 100}}));
    const int32_t right = put_node(int4_node(1015, -1, {{30, 300}}));
    const int32_t root = put_node(int4_node(1015, left, {{20, 200, right}}));
    set_root(root);
    const uint32_t free_before = index_->free;
    ASSERT_EQ(erase(0, int4_key(10), 100), 0);
    EXPECT_EQ(table()->indexes[0].root, right) << "the root gave way to its child";
    EXPECT_EQ(header_root(0), right);
    const CheckedTree t = check();
    EXPECT_EQ(keys_of(t), std::vector<int32_t>({20, 30}));
    EXPECT_EQ(t.entries[0].record, 200) << "the separator's own record";
    EXPECT_GT(index_->free, free_before) << "released nodes back in the free space";
    const CheckedFile file = check_block_file(index_);
    EXPECT_EQ(file.faults, "");
    // Of the three nodes only the right leaf remains: the left leaf and the old root are both
    // gone.
    EXPECT_EQ(file.data_items.size(), 1u);
}

// 340 ascending keys in nodes of 4087 bytes (339 items): a root over two leaves. Deleting
// the last key merges the right leaf into the left one, which leaves the root without
// items: the root takes the merged items and stays in its block, both leaves go.
TEST_F(BtreeDeleteTest, a_merge_that_empties_the_root_keeps_the_root_in_its_block) {
    make_table(4087, {simple_index(int4_type())});
    for (int32_t k = 1; k <= 340; ++k) ASSERT_EQ(insert(0, int4_key(k), k), 0);
    const int32_t root = table()->indexes[0].root;
    const Bytes before = read_item(index_, static_cast<uint32_t>(root));
    // One separator in the root means exactly two leaves: the leftmost child at byte 4 and the
    // child of the first item at byte 8 + 4.
    ASSERT_EQ(load_le16(&before[2]), 1);
    const int32_t left = static_cast<int32_t>(load_le32(&before[4]));
    const int32_t right = static_cast<int32_t>(load_le32(&before[8 + 4]));
    ASSERT_EQ(std::vector<int32_t>({root, left, right}), std::vector<int32_t>({137, 9, 73}));

    // After this 339 entries remain, separator included. At 12 bytes each they take 4068 of the
    // 4079 bytes available, so both leaves and the separator just fit one node.
    ASSERT_EQ(erase(0, int4_key(340), 340), 0);
    EXPECT_EQ(table()->indexes[0].root, root);
    EXPECT_EQ(header_root(0), root);
    const Bytes after = read_item(index_, static_cast<uint32_t>(root));
    EXPECT_EQ(load_le16(&after[2]), 339);
    EXPECT_EQ(static_cast<int32_t>(load_le32(&after[4])), -1) << "the root is a leaf";
    const CheckedTree t = check();
    EXPECT_EQ(t.depth, 1);
    std::vector<int32_t> expected(339);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(keys_of(t), expected);
    EXPECT_EQ(walk_records(0), expected);

    const CheckedFile file = check_block_file(index_);
    EXPECT_EQ(file.faults, "");
    // The root's block must be the only live item; the leaves are then looked up among the free
    // extents.
    std::vector<uint32_t> live;
    for (const auto& [block, payload] : file.data_items) live.push_back(block);
    EXPECT_EQ(live, std::vector<uint32_t>{static_cast<uint32_t>(root)});
    // An extent covers the blocks from first up to, but not including, first + count.
    auto is_free = [&](int32_t block) {
        return std::any_of(file.extents.begin(), file.extents.end(), [&](const FreeExtent& e) {
            return static_cast<uint32_t>(block) >= e.first && static_cast<uint32_t>(block) < e.first + e.count;
        });
    };
    EXPECT_TRUE(is_free(left));
    EXPECT_TRUE(is_free(right));
    EXPECT_FALSE(is_free(root));
}

TEST_F(BtreeDeleteTest, deleting_everything_shrinks_the_tree_to_an_empty_root) {
    make_table(1015, {simple_index(int4_type())});
    for (int32_t k = 0; k < 2000; ++k) ASSERT_EQ(insert(0, int4_key(k), k + 2), 0);
    ASSERT_GE(check().depth, 2);
    for (int32_t k = 0; k < 2000; ++k) {
        // 7 and 2000 share no factor, so k * 7 mod 2000 hits each key exactly once, in a scattered
        // order that empties leaves all over the tree. The record is the key plus 2, as inserted.
        ASSERT_EQ(erase(0, int4_key((k * 7) % 2000), (k * 7) % 2000 + 2), 0);
        if (k % 97 == 0) {
            // Stops at the first damaged tree; going on would bury the cause under later faults.
            ASSERT_EQ(check().faults, "");
        }
    }
    const CheckedTree t = check();
    EXPECT_EQ(t.entries.size(), 0u);
    EXPECT_EQ(t.nodes.size(), 1u);
    const CheckedFile file = check_block_file(index_);
    EXPECT_EQ(file.faults, "");
    EXPECT_EQ(file.data_items.size(), 1u) << "every other node released";
}

// A root full of short separators over leaves of three long keys each: the long
// predecessor of the first separator does not fit the root, which then splits.
TEST_F(BtreeDeleteTest, a_predecessor_too_long_for_its_node_goes_in_by_a_split) {
    // The type length 245 is the two-byte length plus a capacity of 243, the capacity both key
    // helpers pass.
    make_table(1015, {simple_index(make_type_word(kTypeVarchar, 0, 245))});
    IsamTable* t = table();
    // Gives 5 + 230 = 235 characters. With 12 bytes before the text and rounding to 4, such an
    // item takes 248 bytes.
    auto long_key = [](int leaf, int n) {
        char text[16];
        std::snprintf(text, sizeof text, "k%02d_%d", leaf, n);
        return varchar_key(text + std::string(230, 'z'), 243);
    };
    // Five characters, an item of 20 bytes. The digit 9 sorts it after the long keys _1 to _3 of
    // its leaf and before the keys of the next leaf, as a separator must.
    auto short_key = [](int leaf) {
        char text[16];
        std::snprintf(text, sizeof text, "k%02d_9", leaf);
        return varchar_key(text, 243);
    };
    // Every entry gets record 7, so the later deletion has to name record 7 too.
    auto node_of = [&](int32_t leftmost, const std::vector<std::pair<Bytes, int32_t>>& entries) {
        std::vector<KeyedItem> items;
        for (const auto& [key, child] : entries) items.push_back({key, 7, child});
        return keyed_node(t, 0, leftmost, items);
    };
    std::vector<std::pair<Bytes, int32_t>> separators;
    int32_t leftmost = -1;
    int leaves = 0;
    for (; leaves < 80; ++leaves) {
        // Three items of 248 bytes take 744 of the 1007 bytes in a leaf.
        const int32_t leaf = put_node(node_of(-1, {{long_key(leaves, 1), -1}, {long_key(leaves, 2), -1}, {long_key(leaves, 3), -1}}));
        if (leaves == 0) {
            leftmost = leaf;
            continue;
        }
        // The separator closes the previous leaf and points right to the one just stored, so no
        // leaf is left without a parent when the loop ends.
        separators.push_back({short_key(leaves - 1), leaf});
        // Each separator takes 20 bytes: after 49 of them 1007 - 980 = 27 bytes are free and the
        // loop stops, with 50 leaves stored.
        if (bt_free(node_of(leftmost, separators).data()) < 40) break;
    }
    const Bytes root = node_of(leftmost, separators);
    // Guards the setup: with more room than this the long key could simply go in and no split
    // would be tested.
    ASSERT_LT(bt_free(root.data()), 252);
    set_root(put_node(root));
    // Separators are entries too: 49 of them plus three in each of 50 leaves give 199.
    const size_t entries = separators.size() + 3 * (separators.size() + 1);
    // The first separator's predecessor is long_key(0, 3). Taking out the separator leaves 27 + 20
    // = 47 bytes, far short of 248.
    ASSERT_EQ(erase(0, short_key(0), 7), 0);
    const CheckedTree after = TreeChecker(index_, 1015, ItemReader{245, 7}, compare_varchar, false)
                                  .check(table()->indexes[0].root);
    EXPECT_EQ(after.faults, "");
    EXPECT_EQ(after.entries.size(), entries - 1);
    EXPECT_EQ(after.depth, 3) << "the root split over the predecessor";
    EXPECT_EQ(walk_records(0).size(), entries - 1);
}

}  // namespace
}  // namespace qx::test
