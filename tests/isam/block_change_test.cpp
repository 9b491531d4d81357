// Rewriting and deleting items: in place, shrinking with a freed and zeroed tail,
// moving beyond the capacity, deleting with zeros, and what cannot be deleted.
#include <gtest/gtest.h>
#include <malloc.h>

#include <thread>

#include "common/log/error_registry.h"
#include "tests/isam/block_checker.h"
#include "tests/isam/block_fixture.h"

namespace qx::test {
namespace {

class BlockChangeTest : public BlockFileTest {
  protected:
    void SetUp() override {
        BlockFileTest::SetUp();
        create_file("change.dat", 4);  // G 64
        begin_current();
        file_ = open_file("change.dat");
        ASSERT_NE(file_, nullptr);
    }
    void TearDown() override {
        if (fake_process().transaction != kNoTransaction) commit_current();
        BlockFileTest::TearDown();
    }
    void expect_sound() {
        const CheckedFile checked = check_block_file(file_);
        EXPECT_EQ(checked.faults, "");
    }
    BlockFile* file_ = nullptr;
};

TEST_F(BlockChangeTest, rewrites_keep_shrink_or_move_the_item_by_its_granules) {
    struct Case {
        const char* what;
        uint32_t from;        // payload before (64-byte granules)
        uint32_t to;          // payload after
        bool moves;
        uint32_t freed;       // granules given to the tree
    };
    const Case cases[] = {
        {"same granules", 150, 120, false, 0},            // 3 granules both
        {"grows within the capacity", 100, 119, false, 0},  // 2 granules hold 119
        {"shrinks by less than a granule", 183, 120, false, 0},
        {"shrinks by one granule", 183, 119, false, 1},
        {"shrinks to one granule", 183, 0, false, 2},
        {"grows past the capacity", 55, 56, true, 1},
    };
    for (const Case& c : cases) {
        const uint32_t block = new_item(file_, payload(c.from, 1));
        const uint32_t items = file_->items;
        const uint32_t free = file_->free;
        const uint32_t old_granules = (c.from + 8) / 64 + 1;
        uint32_t at = block;
        const std::vector<uint8_t> data = payload(c.to, 2);
        ASSERT_EQ(BLK_write(file_, &at, data.data(), c.to, 10), 0) << c.what;
        EXPECT_EQ(at != block, c.moves) << c.what;
        EXPECT_EQ(read_item(file_, at), data) << c.what;
        EXPECT_EQ(file_->items, items) << c.what;
        if (!c.moves) {
            EXPECT_EQ(file_->free, free + c.freed) << c.what;
            // The freed tail holds zeros only.
            const uint64_t tail = (uint64_t{block} - 1 + old_granules - c.freed) * 64 + 512;
            EXPECT_EQ(bytes_at(file_, tail, c.freed * 64 + 1).size(), c.freed * 64 + 1);
            const std::vector<uint8_t> freed = bytes_at(file_, tail, c.freed * 64 + 1);
            EXPECT_EQ(std::vector<uint8_t>(freed.begin(), freed.end() - 1), std::vector<uint8_t>(c.freed * 64, 0))
                << c.what;
        } else {
            // The old place is a deleted item now.
            EXPECT_EQ(bytes_at(file_, (uint64_t{block} - 1) * 64 + 512, 8)[6], 1) << c.what;
        }
        expect_sound();
    }
}

TEST_F(BlockChangeTest, a_delete_frees_the_granules_and_leaves_only_zeros_and_a_deleted_head) {
    const uint32_t block = new_item(file_, payload(150, 1));  // 3 granules, length 159
    const uint32_t other = new_item(file_, payload(10, 1));
    ASSERT_EQ(file_->items, 2u);
    ASSERT_EQ(blkdelet(file_, block), 0);
    EXPECT_EQ(file_->items, 1u);
    EXPECT_EQ(file_->free, 3u);
    const uint64_t offset = (uint64_t{block} - 1) * 64 + 512;
    std::vector<uint8_t> expected(192, 0);
    store_le32(&expected[0], static_cast<uint32_t>(offset));
    store_le16(&expected[4], 159);
    expected[6] = 1;
    EXPECT_EQ(bytes_at(file_, offset, 192), expected);
    const std::vector<uint8_t> h = header_of(file_);
    EXPECT_EQ(load_le32(&h[64]), 1u);
    EXPECT_EQ(load_le32(&h[68]), 3u);
    expect_sound();

    // Deleted already, or never an item: -11705, registered for the head, nothing changed.
    for (uint32_t b : {block, block + 1}) {
        const ResultCode code = blkdelet(file_, b);
        EXPECT_EQ(code, kBadRecordHeader) << b;
        ErrorDescription d;
        ASSERT_TRUE(get_error_description(get_previous_error(0), &d));
        EXPECT_EQ(d.offset, static_cast<int32_t>((uint64_t{b} - 1) * 64 + 512));
        EXPECT_EQ(d.bytes, 8);
        EXPECT_EQ(file_->free, 3u);
    }
    (void)other;
}

TEST_F(BlockChangeTest, free_space_nodes_can_be_deleted_and_nodes_are_not_data) {
    uint32_t node = 0;
    std::vector<uint8_t> empty_node(file_->block1_payload, 0);
    store_le32(&empty_node[4], 0xFFFFFFFF);
    ASSERT_EQ(BLK_new(file_, &node, empty_node.data(), file_->block1_payload, 2), 0);
    EXPECT_EQ(file_->items, 0u);
    ASSERT_EQ(blkdelet(file_, node), 0);
    EXPECT_EQ(file_->items, 0u);
    EXPECT_EQ(file_->free, 8u);
    expect_sound();
}

TEST_F(BlockChangeTest, a_head_naming_granules_past_those_in_use_is_refused) {
    const uint32_t block = new_item(file_, payload(10, 1));
    uint8_t head[8];
    ASSERT_EQ(rm_read(fake_process().transaction, file_->set_id, static_cast<uint32_t>((block - 1) * 64 + 512), head, 8), 0);
    store_le16(head + 4, 64 * 40);
    ASSERT_EQ(rm_write(fake_process().transaction, file_->set_id, static_cast<uint32_t>((block - 1) * 64 + 512), head, 8), 0);
    uint32_t at = block;
    EXPECT_EQ(BLK_write(file_, &at, "x", 1, 10), kBadRecordHeader);
    EXPECT_EQ(blkdelet(file_, block), kBadRecordHeader);
    EXPECT_EQ(file_->free, 0u);
}

// The rewritten image is a buffer kept per thread and reused: every byte of the head is
// written, the zero byte included, whatever the buffer held when it was allocated (a
// thread of its own allocates it anew; glibc fills it with 0xAA, a sanitizer with its
// own pattern).
TEST_F(BlockChangeTest, a_rewritten_item_head_holds_its_zero_byte_whatever_the_image_buffer_held) {
    const uint32_t block = new_item(file_, payload(100, 1));
    mallopt(M_PERTURB, 0x55);
    ResultCode code = -1;
    uint32_t at = block;
    const std::vector<uint8_t> data = payload(90, 2);
    std::thread writer([&] { code = BLK_write(file_, &at, data.data(), 90, blkfmt::kItemData); });
    writer.join();
    mallopt(M_PERTURB, 0);
    ASSERT_EQ(code, 0);
    ASSERT_EQ(at, block);
    const std::vector<uint8_t> head = bytes_at(file_, (uint64_t{block} - 1) * 64 + 512, blkfmt::kItemHead);
    EXPECT_EQ(head[blkfmt::kItemZero], 0);
    EXPECT_EQ(head[blkfmt::kItemType], blkfmt::kItemData);
    EXPECT_EQ(read_item(file_, at), data);
    expect_sound();
}

}  // namespace
}  // namespace qx::test
