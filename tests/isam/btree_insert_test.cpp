// Insertion: the first entry of an empty index, refusals that change nothing, the
// rotation into the left sibling, the three cases of a split, root splits, splits of
// very unequal variable keys.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>

#include "tests/isam/btree_fixture.h"
#include "trans/cache/page_cache.h"
#include "trans/sets/data_set.h"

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

TEST_F(BtreeInsertTest, an_equal_key_in_a_unique_index_changes_nothing) {
    make_table(1015, {simple_index(int4_type())});
    for (int32_t k = 0; k < 300; ++k) ASSERT_EQ(insert(0, int4_key(k), k + 2), 0);
    const CheckedFile before = check_block_file(index_);
    const std::vector<uint8_t> header = header_of(index_);
    EXPECT_EQ(insert(0, int4_key(150), 999), kDuplicateKey);
    EXPECT_EQ(insert(0, int4_key(0), 999), kDuplicateKey);
    const CheckedFile after = check_block_file(index_);
    EXPECT_EQ(after.data_items, before.data_items);
    EXPECT_EQ(header_of(index_), header);
}

// Root [S], left leaf with room, right leaf full: an insertion into the right leaf
// moves items through the separator into the left one.
TEST_F(BtreeInsertTest, a_full_leaf_rotates_into_a_left_sibling_with_room) {
    make_table(1015, {simple_index(int4_type())});
    std::vector<HandItem> right;
    for (int32_t k = 0; k < 83; ++k) right.push_back({1000 + 10 * k, 5000 + k});
    const int32_t left_block = static_cast<int32_t>(new_item(index_, int4_node(1015, -1, {{10, 11}, {20, 12}})));
    const int32_t right_block = static_cast<int32_t>(new_item(index_, int4_node(1015, -1, right)));
    const int32_t root = static_cast<int32_t>(new_item(index_, int4_node(1015, left_block, {{500, 13, right_block}})));
    table()->indexes[0].root = root;
    ASSERT_EQ(BThead(table()), 0);
    const uint32_t items = index_->items;
    ASSERT_EQ(insert(0, int4_key(1005), 77), 0);
    EXPECT_EQ(index_->items, items) << "no new node";
    EXPECT_EQ(table()->indexes[0].root, root);
    const Bytes after = read_item(index_, static_cast<uint32_t>(root));
    EXPECT_EQ(load_le16(&after[2]), 1);
    const int32_t separator = load_value<int32_t>(&after[16]);
    EXPECT_GT(separator, 1000) << "the parent's separator changed";
    EXPECT_EQ(static_cast<int32_t>(load_le32(&after[12])), right_block);
    const CheckedTree t = check();
    EXPECT_EQ(t.entries.size(), 87u);
    EXPECT_EQ(t.nodes.size(), 3u);
}

// A root leaf of 83 int4 items (full at 1015) takes an 84th: h = 41, and the middle item
// that goes up depends on where the new key falls.
TEST_F(BtreeInsertTest, a_split_hands_up_the_middle_of_its_three_cases) {
    struct Case {
        int32_t key;
        int32_t middle;
    };
    const Case cases[] = {{825, 410}, {405, 405}, {5, 400}};
    make_table(1015, {simple_index(int4_type()), simple_index(int4_type()), simple_index(int4_type())});
    for (int i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.key);
        for (int32_t k = 0; k < 83; ++k) ASSERT_EQ(insert(i, int4_key(10 * k), k + 2), 0);
        const int32_t old_root = table()->indexes[i].root;
        ASSERT_EQ(load_le16(&read_item(index_, static_cast<uint32_t>(old_root))[0]), 11) << "the leaf is full";
        ASSERT_EQ(insert(i, int4_key(c.key), 999), 0);
        const int32_t root = table()->indexes[i].root;
        EXPECT_NE(root, old_root) << "a root split makes a new root";
        EXPECT_EQ(header_root(i), root);
        const Bytes node = read_item(index_, static_cast<uint32_t>(root));
        EXPECT_EQ(load_le16(&node[2]), 1);
        EXPECT_EQ(static_cast<int32_t>(load_le32(&node[4])), old_root) << "the old node stays the left half";
        EXPECT_EQ(load_value<int32_t>(&node[16]), c.middle);
        const CheckedTree t = check(i);
        EXPECT_EQ(t.entries.size(), 84u);
        EXPECT_EQ(t.depth, 2);
    }
}

int compare_varchar(const Bytes& a, const Bytes& b) {
    const uint16_t la = load_value<uint16_t>(a.data());
    const uint16_t lb = load_value<uint16_t>(b.data());
    const int c = std::memcmp(a.data() + 2, b.data() + 2, std::min(la, lb));
    return c != 0 ? c : (la < lb ? -1 : (la > lb ? 1 : 0));
}

// Fourteen short keys and three long ones fill a root leaf; a fourth long key splits it.
// At count / 2 the right half would hold five short and four long keys, more than a node.
TEST_F(BtreeInsertTest, keys_of_very_unequal_sizes_split_where_both_halves_fit) {
    make_table(1015, {simple_index(make_type_word(kTypeVarchar, 0, 245))});
    int32_t record = 2;
    for (int i = 0; i < 14; ++i) ASSERT_EQ(insert(0, varchar_key("a" + std::to_string(10 + i), 243), record++), 0);
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(insert(0, varchar_key("z" + std::to_string(i) + std::string(238, 'q'), 243), record++), 0);
    }
    ASSERT_EQ(table()->indexes[0].root, static_cast<int32_t>(table()->indexes[0].root));
    const int32_t leaf = table()->indexes[0].root;
    ASSERT_LT(load_le16(&read_item(index_, static_cast<uint32_t>(leaf))[0]), 256) << "no room for a long key";
    ASSERT_EQ(insert(0, varchar_key("z4" + std::string(238, 'q'), 243), record++), 0);
    const CheckedTree t = TreeChecker(index_, 1015, ItemReader{245, 7}, compare_varchar, false)
                              .check(table()->indexes[0].root);
    EXPECT_EQ(t.faults, "");
    EXPECT_EQ(t.entries.size(), 18u);
    EXPECT_EQ(t.depth, 2);
    EXPECT_EQ(walk_records(0).size(), 18u);
}

// A root full of separators over a chain ten levels deep: a leaf at the 10th level
// could split into an 11th, so the insertion is refused before it changes anything.
TEST_F(BtreeInsertTest, no_insertion_can_make_an_eleventh_level) {
    make_table(1015, {simple_index(int4_type())});
    int32_t below = static_cast<int32_t>(new_item(index_, int4_node(1015, -1, {{50, 5}})));
    for (int level = 0; level < 8; ++level) {
        below = static_cast<int32_t>(new_item(index_, int4_node(1015, below, {{100 + level, 6, below}})));
    }
    std::vector<HandItem> full;
    for (int32_t k = 0; k < 83; ++k) full.push_back({1000 + k, 7, below});
    const int32_t root = static_cast<int32_t>(new_item(index_, int4_node(1015, below, full)));
    table()->indexes[0].root = root;
    ASSERT_EQ(BThead(table()), 0);
    const CheckedFile before = check_block_file(index_);
    EXPECT_EQ(insert(0, int4_key(40), 9), kIndexStackOverflow);
    EXPECT_EQ(check_block_file(index_).data_items, before.data_items);
    int32_t r = 0;
    ASSERT_EQ(BTKeyRead(table(), int4_key(50).data(), 0, kReadEqual), 0) << "ten levels are read";
    EXPECT_EQ(table()->position.top, 9);
    // With room in the root the same insertion goes in.
    table()->indexes[0].root = static_cast<int32_t>(new_item(index_, int4_node(1015, below, {{1000, 7, below}})));
    ASSERT_EQ(BThead(table()), 0);
    EXPECT_EQ(insert(0, int4_key(40), 9), 0);
    EXPECT_EQ(BTfirst(table(), 0, &r), 0);
    EXPECT_EQ(r, 9);
}

// A key read that did not find the key keeps its path; the insertion of the key on it
// puts the key in order into the leaf as it stands then, whatever entered the leaf or
// left the cache since the read, and refuses a key that entered meanwhile.
TEST_F(BtreeInsertTest, an_insertion_on_a_kept_path_takes_the_leaf_as_it_stands) {
    struct Case {
        const char* name;
        std::function<void(int)> between;
        std::vector<std::pair<int32_t, int32_t>> entered;  // (key, record) entered between
        ResultCode result;
    };
    const Case cases[] = {
        {"nothing in between", [](int) {}, {}, 0},
        {"a key after it entered the leaf",
         [this](int i) { ASSERT_EQ(insert(i, int4_key(1557), 7), 0); }, {{1557, 7}}, 0},
        {"a key between it and the item before entered the leaf",
         [this](int i) { ASSERT_EQ(insert(i, int4_key(1552), 8), 0); }, {{1552, 8}}, 0},
        {"the same key entered the leaf",
         [this](int i) { ASSERT_EQ(insert(i, int4_key(1555), 9), 0); }, {{1555, 9}},
         kDuplicateKey},
        {"the index's pages left the cache",
         [this](int) {
             commit_current();
             ASSERT_EQ(rm_flush(index_->set_id), 0);
             ASSERT_TRUE(free_set_cache(find_set_by_id(index_->set_id)));
             begin_current();
         },
         {}, 0},
    };
    constexpr int kCases = static_cast<int>(std::size(cases));
    make_table(1015, std::vector<IndexSpec>(kCases, simple_index(int4_type())));
    std::map<int32_t, int32_t> first;
    for (int32_t k = 0; k < 3000; k += 10) first[k] = k + 1;
    std::vector<int32_t> keys;
    for (const auto& entry : first) keys.push_back(entry.first);
    std::mt19937 random(3);
    std::shuffle(keys.begin(), keys.end(), random);
    for (int i = 0; i < kCases; ++i) {
        for (int32_t k : keys) ASSERT_EQ(insert(i, int4_key(k), first[k]), 0);
    }
    commit_current();
    begin_current();
    const Bytes key = int4_key(1555);
    for (int i = 0; i < kCases; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        ASSERT_EQ(_BTread(table(), i, key.data()), kKeyNotFound);
        KeyPath path;
        BTkeptPath(table(), i, &path);
        ASSERT_GE(path.top, 1);
        ASSERT_NE(path.leaf, nullptr);
        ASSERT_GE(path.indexes[path.top], 1) << "items on both sides of the key";
        ASSERT_LE(bt_count(path.leaf), 80) << "room for the keys entered between";
        c.between(i);
        std::map<int32_t, int32_t> expected = first;
        for (const auto& [k, r] : c.entered) expected[k] = r;
        EXPECT_EQ(IndNewItemOnPath(table(), i, key.data(), 4242, path), c.result);
        if (c.result == 0) expected[1555] = 4242;
        std::vector<int32_t> wanted;
        for (const auto& [k, r] : expected) wanted.push_back(r);
        EXPECT_EQ(walk_records(i), wanted);
        EXPECT_EQ(check(i).entries.size(), wanted.size());
    }
}

}  // namespace
}  // namespace qx::test
