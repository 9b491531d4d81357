// The free-space tree for both node sizes (K = 41 with 503-byte nodes, K = 83 with
// 1015-byte nodes): merging, splits and their shapes, the root split, allocation that
// empties entries and nodes, and the reading rule of the leftmost child.
#include <gtest/gtest.h>

#include "common/log/error_registry.h"
#include "isam/freespace/free_space.h"
#include "tests/isam/block_checker.h"
#include "tests/isam/block_fixture.h"

namespace qx::test {
namespace {

struct Node {
    int32_t leftmost = -1;
    std::vector<FreeEntry> entries;
};

class FreeSpaceTest : public BlockFileTest, public ::testing::WithParamInterface<uint16_t> {
  protected:
    void SetUp() override {
        BlockFileTest::SetUp();
        create_file("tree.dat", GetParam());  // G 16 (K 41) or G 1024 (K 83)
        begin_current();
        file_ = open_file("tree.dat");
        ASSERT_NE(file_, nullptr);
        k_ = static_cast<int>((file_->block1_payload - 8) / 12);
        h_ = static_cast<int>((file_->block1_payload - 8) / 24);
    }
    void TearDown() override {
        if (fake_process().transaction != kNoTransaction) commit_current();
        BlockFileTest::TearDown();
    }

    Node node(int32_t block) {
        const std::vector<uint8_t> p = read_item(file_, static_cast<uint32_t>(block), 2);
        Node n;
        if (p.size() < 8) return n;
        n.leftmost = static_cast<int32_t>(load_le32(&p[4]));
        for (int i = 0; i < static_cast<int16_t>(load_le16(&p[0])); ++i) {
            n.entries.push_back({static_cast<int32_t>(load_le32(&p[8 + 12 * i])),
                                 static_cast<int32_t>(load_le32(&p[12 + 12 * i])),
                                 static_cast<int32_t>(load_le32(&p[16 + 12 * i]))});
        }
        return n;
    }
    void write_node(int32_t block, const Node& n) {
        std::vector<uint8_t> p(file_->block1_payload, 0);
        store_le16(&p[0], static_cast<uint16_t>(n.entries.size()));
        store_le32(&p[4], static_cast<uint32_t>(n.leftmost));
        for (size_t i = 0; i < n.entries.size(); ++i) {
            store_le32(&p[8 + 12 * i], static_cast<uint32_t>(n.entries[i].child));
            store_le32(&p[12 + 12 * i], static_cast<uint32_t>(n.entries[i].first));
            store_le32(&p[16 + 12 * i], static_cast<uint32_t>(n.entries[i].count));
        }
        uint32_t at = static_cast<uint32_t>(block);
        ASSERT_EQ(BLK_write(file_, &at, p.data(), file_->block1_payload, 2), 0);
    }
    // `count` one-granule items one after another; their blocks.
    std::vector<uint32_t> items(int count) {
        std::vector<uint32_t> blocks;
        for (int i = 0; i < count; ++i) blocks.push_back(new_item(file_, payload(1, static_cast<uint8_t>(i))));
        return blocks;
    }
    void expect_sound() { EXPECT_EQ(check_block_file(file_).faults, ""); }
    uint32_t allocate(uint32_t payload_length) { return new_item(file_, payload(payload_length, 9)); }

    BlockFile* file_ = nullptr;
    int k_ = 0;
    int h_ = 0;
};

TEST_P(FreeSpaceTest, freeing_the_gap_between_two_extents_merges_all_three) {
    const std::vector<uint32_t> b = items(5);
    ASSERT_EQ(blkdelet(file_, b[1]), 0);
    ASSERT_EQ(blkdelet(file_, b[3]), 0);
    EXPECT_EQ(node(1).entries.size(), 2u);
    ASSERT_EQ(blkdelet(file_, b[2]), 0);
    const Node root = node(1);
    ASSERT_EQ(root.entries.size(), 1u);
    EXPECT_EQ(root.entries[0].first, static_cast<int32_t>(b[1]));
    EXPECT_EQ(root.entries[0].count, 3);
    // Extending downwards merges too.
    ASSERT_EQ(blkdelet(file_, b[0]), 0);
    EXPECT_EQ(node(1).entries[0].first, static_cast<int32_t>(b[0]));
    EXPECT_EQ(node(1).entries[0].count, 4);
    expect_sound();
}

// The (K + 1)-th extent at each kind of position splits block 1: the left half moves to
// a new leftmost child, the rest with the median at its head to another new node.
TEST_P(FreeSpaceTest, the_extent_past_a_full_root_splits_it_into_the_shapes_of_its_position) {
    struct Case {
        const char* what;
        int position;
        int left;
    };
    const Case cases[] = {
        {"after the split point", k_, h_},
        {"at the split point", h_, h_},
        {"the median itself", h_ - 1, h_ - 1},
        {"before the median", 0, h_},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint32_t> b = items(2 * (k_ + 1));
        for (int i = 0; i <= k_; ++i) {
            if (i != c.position) {
                ASSERT_EQ(blkdelet(file_, b[2 * i]), 0);
            }
        }
        ASSERT_EQ(static_cast<int>(node(1).entries.size()), k_);
        ASSERT_EQ(blkdelet(file_, b[2 * c.position]), 0);
        const Node root = node(1);
        ASSERT_EQ(root.entries.size(), 1u);
        EXPECT_EQ(root.entries[0].count, 0);
        const Node left = node(root.leftmost);
        const Node right = node(root.entries[0].child);
        EXPECT_EQ(static_cast<int>(left.entries.size()), c.left);
        EXPECT_EQ(static_cast<int>(right.entries.size()), k_ + 1 - c.left);
        EXPECT_EQ(root.entries[0].first, right.entries[0].first);
        EXPECT_EQ(right.leftmost, -1);
        expect_sound();
        // Take every granule again for the next case.
        while (file_->free > 0) allocate(0);
        ASSERT_EQ(node(1).entries.size(), 0u);
        ASSERT_EQ(node(1).leftmost, -1);
    }
}

TEST_P(FreeSpaceTest, an_extent_next_to_a_separator_goes_into_the_child_without_merging) {
    const std::vector<uint32_t> b = items(2 * (k_ + 1) + 2);
    for (int i = 0; i <= k_; ++i) ASSERT_EQ(blkdelet(file_, b[2 * i + 2]), 0);
    const Node root = node(1);
    ASSERT_EQ(root.entries.size(), 1u);
    const int32_t median = root.entries[0].first;
    const Node right_before = node(root.entries[0].child);
    // The granule just below the separator's first.
    ASSERT_EQ(blkdelet(file_, static_cast<uint32_t>(median - 1)), 0);
    const Node left = node(root.leftmost);
    EXPECT_EQ(left.entries.back().first + left.entries.back().count, median);
    EXPECT_EQ(node(root.entries[0].child).entries[0].first, right_before.entries[0].first);
    EXPECT_EQ(node(root.entries[0].child).entries[0].count, right_before.entries[0].count);
    expect_sound();
}

// An extent of a node followed by a separator (a node that holds both) merges with the
// extent before it but never with the separator, whose granules would be lost.
TEST_P(FreeSpaceTest, an_extent_never_merges_with_the_separator_behind_it) {
    const std::vector<uint32_t> b = items(6);
    ASSERT_EQ(blkdelet(file_, b[0]), 0);
    ASSERT_EQ(blkdelet(file_, b[2]), 0);
    uint32_t child = 0;
    Node leaf;
    leaf.entries = {{-1, static_cast<int32_t>(b[2]), 1}};
    std::vector<uint8_t> empty(file_->block1_payload, 0);
    ASSERT_EQ(BLK_new(file_, &child, empty.data(), file_->block1_payload, 2), 0);
    write_node(static_cast<int32_t>(child), leaf);
    Node root;
    root.entries = {{-1, static_cast<int32_t>(b[0]), 1}, {static_cast<int32_t>(child), static_cast<int32_t>(b[2]), 0}};
    write_node(1, root);
    expect_sound();
    ASSERT_EQ(blkdelet(file_, b[1]), 0);
    const Node after = node(1);
    ASSERT_EQ(after.entries.size(), 2u);
    EXPECT_EQ(after.entries[0].count, 2);
    EXPECT_EQ(after.entries[1].child, static_cast<int32_t>(child));
    EXPECT_EQ(after.entries[1].count, 0);
    expect_sound();
    // Both extents can be allocated again.
    EXPECT_EQ(allocate(file_->granule - 9 + 1), b[0]);  // 2 granules
    EXPECT_EQ(allocate(0), b[2]);
    expect_sound();
}

TEST_P(FreeSpaceTest, allocation_empties_entries_and_deletes_emptied_leaves) {
    const std::vector<uint32_t> b = items(2 * (k_ + 1));
    for (int i = 0; i <= k_; ++i) ASSERT_EQ(blkdelet(file_, b[2 * i]), 0);
    Node root = node(1);
    const int32_t left_block = root.leftmost;
    const int left_count = static_cast<int>(node(left_block).entries.size());
    const uint32_t free = file_->free;
    // A request larger than every extent finds nothing and goes to the end.
    const uint32_t used = file_->used;
    EXPECT_EQ(allocate(file_->granule), used + 1);
    EXPECT_EQ(file_->free, free);
    // Exactly one granule each: the left leaf's entries go one by one, and with the last
    // the leaf leaves the tree and gives its own granules back.
    for (int i = 0; i < left_count; ++i) EXPECT_EQ(allocate(0), b[2 * i]);
    const uint32_t node_granules = (file_->block1_payload + 9) / file_->granule;
    EXPECT_EQ(file_->free, free - static_cast<uint32_t>(left_count) + node_granules);
    root = node(1);
    EXPECT_EQ(root.leftmost, -1);
    ASSERT_EQ(root.entries.size(), 1u);
    expect_sound();
    // The right leaf, reached through the separator, goes the same way with its extents
    // and the left leaf's granules; the separator goes with it.
    while (file_->free > 0) allocate(0);
    root = node(1);
    EXPECT_EQ(root.leftmost, -1);
    expect_sound();
    EXPECT_EQ(check_block_file(file_).nodes.size(), 1u);
}

// A node whose leftmost child equals its first entry's child has no leftmost child: a
// low extent becomes an entry of that node instead of going into the child.
TEST_P(FreeSpaceTest, a_leftmost_child_equal_to_the_first_entrys_is_read_as_none) {
    const std::vector<uint32_t> b = items(2 * (k_ + 1) + 4);
    for (int i = 0; i <= k_; ++i) ASSERT_EQ(blkdelet(file_, b[2 * i + 4]), 0);
    // Empty the left leaf (it leaves the tree), then point the root's leftmost child at
    // the right leaf.
    const int left_count = static_cast<int>(node(node(1).leftmost).entries.size());
    for (int i = 0; i < left_count; ++i) allocate(0);
    Node root = node(1);
    ASSERT_EQ(root.leftmost, -1);
    root.leftmost = root.entries[0].child;
    write_node(1, root);
    expect_sound();
    ASSERT_EQ(blkdelet(file_, b[0]), 0);
    root = node(1);
    ASSERT_EQ(root.entries.size(), 2u);
    EXPECT_EQ(root.entries[0].child, -1);
    EXPECT_EQ(root.entries[0].first, static_cast<int32_t>(b[0]));
    EXPECT_EQ(root.leftmost, -1);  // stored as read
    expect_sound();
    EXPECT_EQ(allocate(0), b[0]);  // first fit: the root's own extent comes first
    expect_sound();
}

// A node count past K, or a cycle that makes the descent endless, is the registered
// -11005 before anything is written.
TEST_P(FreeSpaceTest, a_damaged_tree_is_refused_before_anything_changes) {
    const std::vector<uint32_t> b = items(3);
    ASSERT_EQ(blkdelet(file_, b[0]), 0);
    struct Case {
        const char* what;
        int count;
        int32_t leftmost;
    };
    const Case cases[] = {{"count past K", k_ + 1, -1}, {"a cycle", 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> p(file_->block1_payload, 0);
        store_le16(&p[0], static_cast<uint16_t>(c.count));
        store_le32(&p[4], static_cast<uint32_t>(c.leftmost));
        uint32_t at = 1;
        ASSERT_EQ(BLK_write(file_, &at, p.data(), file_->block1_payload, 2), 0);
        const std::vector<uint8_t> header = header_of(file_);
        EXPECT_EQ(primary_error(blkdelet(file_, b[1])), kRecordInconsistent);
        EXPECT_EQ(read_item(file_, b[1]), payload(1, 1));
        uint32_t block = 0;
        EXPECT_EQ(primary_error(BLK_new(file_, &block, "x", 1, 10)), kRecordInconsistent);
        EXPECT_EQ(header_of(file_), header);
        EXPECT_EQ(read_item(file_, 1, 2), p);
    }
}

// A tree of three levels (503-byte nodes): allocation consumes the extents from the
// left, and an inner node whose last leaf went, left with neither separators nor a
// leftmost child, leaves the tree with that leaf instead of staying on every later
// search's path.
class DeepFreeSpaceTest : public FreeSpaceTest {};

TEST_P(DeepFreeSpaceTest, inner_nodes_emptied_with_their_last_leaf_leave_the_tree) {
    // Ascending extents fill the rightmost leaf, which splits every 20: the root splits
    // a second time after 42 + 41 x 20 of them.
    const int extents = 2 * k_ + 2 + k_ * (h_ + 1);
    const std::vector<uint32_t> b = items(2 * extents);
    for (int i = 0; i < extents; ++i) ASSERT_EQ(blkdelet(file_, b[2 * static_cast<size_t>(i)]), 0);
    CheckedFile checked = check_block_file(file_);
    ASSERT_EQ(checked.faults, "");
    ASSERT_EQ(checked.depth, 3);
    // First fit takes the left inner node's extents first (freed nodes' granules lie
    // higher): with the last of them the node is gone and the root has no leftmost.
    Node root = node(1);
    ASSERT_EQ(root.entries.size(), 1u);
    const uint32_t left_inner = static_cast<uint32_t>(root.leftmost);
    size_t on_the_left = 0;
    while (on_the_left < checked.extents.size() &&
           static_cast<int32_t>(checked.extents[on_the_left].first) < root.entries[0].first) {
        ++on_the_left;
    }
    for (size_t i = 0; i < on_the_left; ++i) allocate(0);
    checked = check_block_file(file_);
    EXPECT_EQ(checked.faults, "");
    EXPECT_EQ(checked.nodes.count(left_inner), 0u) << "an empty inner node stays on every search's path";
    EXPECT_EQ(node(1).leftmost, -1);
    // The rest goes the same way until block 1 is alone.
    while (file_->free > 0) allocate(0);
    checked = check_block_file(file_);
    EXPECT_EQ(checked.faults, "");
    EXPECT_EQ(checked.nodes, std::set<uint32_t>{1});
    root = node(1);
    EXPECT_EQ(root.entries.size(), 0u);
    EXPECT_EQ(root.leftmost, -1);
}

INSTANTIATE_TEST_SUITE_P(NodeSize, DeepFreeSpaceTest, ::testing::Values(uint16_t{1}),
                         [](const ::testing::TestParamInfo<uint16_t>&) { return std::string("K41"); });

INSTANTIATE_TEST_SUITE_P(NodeSizes, FreeSpaceTest, ::testing::Values(uint16_t{1}, uint16_t{64}),
                         [](const ::testing::TestParamInfo<uint16_t>& info) {
                             return info.param == 1 ? std::string("K41") : std::string("K83");
                         });

}  // namespace
}  // namespace qx::test
