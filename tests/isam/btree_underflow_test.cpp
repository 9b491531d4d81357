// Underflow repair after a deletion, on hand-built two-level trees: merge or borrow,
// the right sibling before the left, a borrow skipped when the parent could not take
// the new separator, and a root emptied by a merge taking the merged items in its block.
#include <algorithm>
#include <cstring>

#include "isam/btree/node_items.h"
#include "tests/isam/btree_fixture.h"

namespace qx::test {
namespace {

constexpr uint16_t kNode = 1015;  // 1007 item bytes; below half when free > 507 (under 42 int4 items)

// One leaf as the tree holds it: the hand-built leaf it was (its block; -1 for the root
// itself) and its count.
struct LeafShape {
    int origin;
    int count;
    bool operator==(const LeafShape&) const = default;
};

struct UnderflowCase {
    const char* name;
    std::vector<int> leaves;      // item counts of the root's children, left to right
    int victim;                   // the leaf whose first key is deleted
    std::vector<LeafShape> after; // the root's children afterwards
    bool into_root;               // the merged items went into the root, now a leaf
};

class BtreeUnderflowTest : public BtreeTest {
  protected:
    int32_t put_node(const Bytes& node) { return static_cast<int32_t>(new_item(index_, node)); }
    void set_root(int32_t block) {
        table()->indexes[0].root = block;
        ASSERT_EQ(BThead(table()), 0);
    }
    // The children of the root (or the root itself when it is a leaf) by block and count.
    std::vector<std::pair<int32_t, int>> children_of_root() {
        const Bytes root = read_item(index_, static_cast<uint32_t>(table()->indexes[0].root));
        const int32_t leftmost = static_cast<int32_t>(load_le32(&root[4]));
        if (leftmost == -1) return {{table()->indexes[0].root, load_le16(&root[2])}};
        std::vector<int32_t> blocks{leftmost};
        for (int i = 0; i < load_le16(&root[2]); ++i) blocks.push_back(static_cast<int32_t>(load_le32(&root[8 + 12 * i + 4])));
        std::vector<std::pair<int32_t, int>> out;
        for (int32_t b : blocks) out.push_back({b, load_le16(&read_item(index_, static_cast<uint32_t>(b))[2])});
        return out;
    }
};

class BtreeUnderflowCases : public BtreeUnderflowTest, public ::testing::WithParamInterface<UnderflowCase> {};

const UnderflowCase kCases[] = {
    // Y 41 after the delete; R's 500 used bytes below Y's 515 free: one full leaf.
    {"merges_with_the_right_sibling", {42, 41, 60}, 0, {{0, 83}, {2, 60}}, false},
    // Both siblings could take Y; the right one is merged into it.
    {"prefers_the_right_sibling", {41, 42, 41}, 1, {{0, 41}, {1, 83}}, false},
    // R of 60 is too full: Y takes the separator and R's first 9, R's next goes up.
    {"borrows_from_the_right_sibling", {42, 60, 41}, 0, {{0, 51}, {1, 50}, {2, 41}}, false},
    // The last child merges into its left sibling, which keeps its block.
    {"last_child_merges_with_the_left", {60, 41, 42}, 2, {{0, 60}, {1, 83}}, false},
    {"last_child_borrows_from_the_left", {60, 60, 42}, 2, {{0, 60}, {1, 50}, {2, 51}}, false},
    // The root's only separator went down in the merge: the root takes the merged items
    // and keeps its block; both leaves are released.
    {"an_emptied_root_takes_the_right_merge", {42, 41}, 0, {{-1, 83}}, true},
    {"an_emptied_root_takes_the_left_merge", {41, 42}, 1, {{-1, 83}}, true},
};

TEST_P(BtreeUnderflowCases, int4_two_levels) {
    const UnderflowCase& c = GetParam();
    make_table(kNode, {simple_index(int4_type())});
    // Keys 10, 20, ... in order; the key after each leaf separates it from the next.
    std::vector<int32_t> blocks;
    std::vector<HandItem> separators;
    std::vector<int32_t> first_keys;
    int32_t key = 10;
    std::vector<int32_t> all;
    for (size_t i = 0; i < c.leaves.size(); ++i) {
        std::vector<HandItem> items;
        first_keys.push_back(key);
        for (int n = 0; n < c.leaves[i]; ++n, key += 10) items.push_back({key, key + 1});
        for (const HandItem& h : items) all.push_back(h.key);
        blocks.push_back(put_node(int4_node(kNode, -1, items)));
        if (i > 0) separators.push_back({first_keys[i] - 10, first_keys[i] - 9, blocks[i]});
        if (i + 1 < c.leaves.size()) {
            all.push_back(key);
            key += 10;
        }
    }
    const int32_t root = put_node(int4_node(kNode, blocks[0], separators));
    set_root(root);
    const int32_t victim = first_keys[static_cast<size_t>(c.victim)];
    ASSERT_EQ(erase(0, int4_key(victim), victim + 1), 0);

    const CheckedTree t = TreeChecker(index_, kNode, ItemReader{4, 0},
                                      [](const Bytes& a, const Bytes& b) {
                                          const int32_t x = load_value<int32_t>(a.data());
                                          const int32_t y = load_value<int32_t>(b.data());
                                          return x < y ? -1 : (x > y ? 1 : 0);
                                      },
                                      false)
                              .check(table()->indexes[0].root);
    EXPECT_EQ(t.faults, "");
    std::vector<int32_t> keys;
    for (const Entry& e : t.entries) {
        const int32_t k = load_value<int32_t>(e.key.data());
        keys.push_back(k);
        EXPECT_EQ(e.record, k + 1);
    }
    std::erase(all, victim);
    EXPECT_EQ(keys, all);

    std::vector<LeafShape> shape;
    for (const auto& [block, count] : children_of_root()) {
        const auto at = std::find(blocks.begin(), blocks.end(), block);
        shape.push_back({at == blocks.end() ? -1 : static_cast<int>(at - blocks.begin()), count});
    }
    EXPECT_EQ(shape, c.after);
    EXPECT_EQ(table()->indexes[0].root, root) << "the root keeps its block";
    EXPECT_EQ(header_root(0), table()->indexes[0].root);
    // Released leaves went back to the free space.
    const CheckedFile file = check_block_file(index_);
    EXPECT_EQ(file.faults, "");
    EXPECT_EQ(file.data_items.size(), c.after.size() + (c.into_root ? 0 : 1));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, BtreeUnderflowCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<UnderflowCase>& info) { return std::string(info.param.name); });

// Three levels: root [S] over inner nodes A [s1] and B [s2], each over two leaves. The
// first key of A's left leaf goes: the leaves merge and empty A, A merges with B and
// empties the root, which takes A's items and A's leftmost child in its own block.
TEST_F(BtreeUnderflowTest, an_emptied_root_takes_a_merged_inner_node_with_its_leftmost_child) {
    make_table(kNode, {simple_index(int4_type())});
    std::vector<int32_t> all;
    int32_t key = 10;
    auto leaf = [&](int count) {
        std::vector<HandItem> items;
        for (int n = 0; n < count; ++n, key += 10) {
            items.push_back({key, key + 1});
            all.push_back(items.back().key);
        }
        return put_node(int4_node(kNode, -1, items));
    };
    auto separator = [&](int32_t child) {
        all.push_back(key);
        const HandItem h{key, key + 1, child};
        key += 10;
        return h;
    };
    const int32_t a0 = leaf(42);
    const HandItem s1 = separator(0);
    const int32_t a1 = leaf(41);
    const HandItem top = separator(0);
    const int32_t b0 = leaf(42);
    const HandItem s2 = separator(0);
    const int32_t b1 = leaf(42);
    const int32_t a = put_node(int4_node(kNode, a0, {{s1.key, s1.record, a1}}));
    const int32_t b = put_node(int4_node(kNode, b0, {{s2.key, s2.record, b1}}));
    const int32_t root = put_node(int4_node(kNode, a, {{top.key, top.record, b}}));
    set_root(root);

    ASSERT_EQ(erase(0, int4_key(10), 11), 0);
    EXPECT_EQ(table()->indexes[0].root, root);
    EXPECT_EQ(header_root(0), root);
    const Bytes node = read_item(index_, static_cast<uint32_t>(root));
    EXPECT_EQ(static_cast<int32_t>(load_le32(&node[4])), a0);
    EXPECT_EQ(children_of_root(), (std::vector<std::pair<int32_t, int>>{{a0, 83}, {b0, 42}, {b1, 42}}));
    const CheckedTree t = TreeChecker(index_, kNode, ItemReader{4, 0},
                                      [](const Bytes& x, const Bytes& y) {
                                          const int32_t l = load_value<int32_t>(x.data());
                                          const int32_t r = load_value<int32_t>(y.data());
                                          return l < r ? -1 : (l > r ? 1 : 0);
                                      },
                                      false)
                              .check(root);
    EXPECT_EQ(t.faults, "");
    EXPECT_EQ(t.depth, 2);
    std::vector<int32_t> keys;
    for (const Entry& e : t.entries) keys.push_back(load_value<int32_t>(e.key.data()));
    std::erase(all, 10);
    EXPECT_EQ(keys, all);
    const CheckedFile file = check_block_file(index_);
    EXPECT_EQ(file.faults, "");
    std::vector<uint32_t> live;
    for (const auto& [block, payload] : file.data_items) live.push_back(block);
    std::vector<uint32_t> expected{static_cast<uint32_t>(a0), static_cast<uint32_t>(b0), static_cast<uint32_t>(b1),
                                   static_cast<uint32_t>(root)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(live, expected) << "a1, A and B released";
}

// Varchar keys: a root over Y = {a1, a2} and a nearly full R = {c1 .. c4} (long keys),
// so Y, below half after a1 goes, cannot merge with R and can only borrow, which puts
// R's third key in the root in place of the short separator b.
class BtreeVarcharUnderflowTest : public BtreeUnderflowTest {
  protected:
    static Bytes key(const std::string& head, size_t length) {
        return varchar_key(head + std::string(length - head.size(), 'z'), 243);
    }
    // The key heads of a node's items.
    std::vector<std::string> heads(int32_t block) {
        const Bytes node = read_item(index_, static_cast<uint32_t>(block));
        std::vector<std::string> out;
        const ItemReader reader{245, 7};
        uint32_t at = 8;
        for (int i = 0; i < load_le16(&node[2]); ++i) {
            const Bytes k = reader.key(&node[at]);
            out.push_back(std::string(k.begin() + 2, k.begin() + 4));
            at += reader.size(&node[at]);
        }
        return out;
    }
    // Builds the tree; `long_separators` fills the root with d, f and h over leaves e, g, i.
    void build(bool long_separators) {
        make_table(kNode, {simple_index(make_type_word(kTypeVarchar, 0, 245))});
        IsamTable* t = table();
        y_ = put_node(keyed_node(t, 0, -1, {{key("a1", 2), 1}, {key("a2", 2), 2}}));
        r_ = put_node(keyed_node(t, 0, -1, {{key("c1", 240), 3}, {key("c2", 240), 4}, {key("c3", 240), 5}, {key("c4", 224), 6}}));
        std::vector<KeyedItem> separators{{key("b0", 2), 10, r_}};
        if (long_separators) {
            for (const char* s : {"d", "f", "h"}) {
                const int32_t leaf = put_node(keyed_node(t, 0, -1, {{key(std::string(1, char(s[0] + 1)) + "0", 2), 20}}));
                separators.push_back({key(std::string(s) + "0", 240), 11, leaf});
            }
        }
        const Bytes root = keyed_node(t, 0, y_, separators);
        root_free_ = bt_free(root.data());
        root_ = put_node(root);
        table()->indexes[0].root = root_;
        ASSERT_EQ(BThead(table()), 0);
        ASSERT_GT(bt_free(read_item(index_, static_cast<uint32_t>(r_)).data()), 0);
        ASSERT_LT(bt_free(read_item(index_, static_cast<uint32_t>(r_)).data()), 40) << "R too full to merge";
    }
    void erase_and_check(size_t entries) {
        ASSERT_EQ(erase(0, key("a1", 2), 1), 0);
        const CheckedTree t = TreeChecker(index_, kNode, ItemReader{245, 7},
                                          [](const Bytes& a, const Bytes& b) {
                                              const uint16_t la = load_value<uint16_t>(a.data());
                                              const uint16_t lb = load_value<uint16_t>(b.data());
                                              const int c = std::memcmp(a.data() + 2, b.data() + 2, std::min(la, lb));
                                              return c != 0 ? c : (la < lb ? -1 : (la > lb ? 1 : 0));
                                          },
                                          false)
                                  .check(table()->indexes[0].root);
        EXPECT_EQ(t.faults, "");
        EXPECT_EQ(t.entries.size(), entries);
        EXPECT_EQ(table()->indexes[0].root, root_);
    }
    int32_t y_ = 0, r_ = 0, root_ = 0, root_free_ = 0;
};

TEST_F(BtreeVarcharUnderflowTest, borrows_when_the_root_can_take_the_new_separator) {
    build(false);
    erase_and_check(6);
    EXPECT_EQ(heads(y_), std::vector<std::string>({"a2", "b0", "c1", "c2"}));
    EXPECT_EQ(heads(root_), std::vector<std::string>({"c3"}));
    EXPECT_EQ(heads(r_), std::vector<std::string>({"c4"}));
}

TEST_F(BtreeVarcharUnderflowTest, skips_the_borrow_when_the_root_could_not_take_a_largest_separator) {
    build(true);
    ASSERT_LT(root_free_ + 16, static_cast<int32_t>(newITsize(table(), 0))) << "the short separator's room is not enough";
    erase_and_check(12);
    EXPECT_EQ(heads(y_), std::vector<std::string>({"a2"})) << "left below half";
    EXPECT_EQ(heads(root_), std::vector<std::string>({"b0", "d0", "f0", "h0"}));
    EXPECT_EQ(heads(r_), std::vector<std::string>({"c1", "c2", "c3", "c4"}));
}

}  // namespace
}  // namespace qx::test
