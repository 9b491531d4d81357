// Deferred before images: one update record per page and transaction, written at
// commit, when the images pass three log buffers, or never (abort, suspended sets).
#include <gtest/gtest.h>

#include <cstring>

#include "tests/trans/system_fixture.h"
#include "trans/cache/cache_internal.h"
#include "trans/log/image_coding.h"
#include "trans/undo/before_images.h"

namespace qx {
namespace {

using namespace logfmt;

class BeforeImages : public test::RecoverableTest {
  protected:
    std::vector<LogRecordCopy> images_since(int32_t from) {
        std::vector<LogRecordCopy> out;
        // Commit records are dropped here, so a test can count images even after the transaction
        // has ended.
        for (auto& r : log_records(from)) {
            if (r.type() == kUpdateImage) out.push_back(r);
        }
        return out;
    }
};

TEST_F(BeforeImages, two_writes_of_a_page_give_one_update_record_at_commit) {
    const uint32_t id = committed_set("a.dat");
    const std::vector<uint8_t> original = read_block(id, 0);
    const TransactionHandle h = begin();
    const int32_t mark = log_end_position();
    ASSERT_EQ(rm_write(h, id, block_at(0), block(0x20).data(), 512), 0);
    ASSERT_EQ(rm_write(h, id, block_at(0), block(0x30).data(), 256), 0);
    EXPECT_TRUE(log_records(mark).empty()) << "nothing is logged before the commit";
    ASSERT_EQ(tm_commit(h), 0);
    const auto records = log_records(mark);
    EXPECT_EQ(types_of(records), (std::vector<uint16_t>{kUpdateImage, kCommit}));
    // The second write covers only bytes 0-255, so the page ends as 256 bytes of 0x30 followed by
    // 256 bytes of 0x20 from the first write.
    std::vector<uint8_t> after = block(0x30);
    std::fill(after.begin() + 256, after.end(), 0x20);
    EXPECT_EQ(read_block(id, 0), after);
    // Each image is decoded over the opposite state of the page: the first over the final bytes,
    // the second over the original ones. One record must therefore lead both ways across the two
    // writes.
    EXPECT_EQ(decoded(records[0], kApplyFirstImage, after), original) << "the page before the first write";
    EXPECT_EQ(decoded(records[0], kApplySecondImage, original), after) << "the page after the second";
}

TEST_F(BeforeImages, abort_puts_unlogged_changes_back_from_memory_and_logs_nothing) {
    const uint32_t id = committed_set("a.dat");
    const TransactionHandle h = begin();
    const int32_t mark = log_end_position();
    // The journal's length is noted before the writes, so the last check sees only file operations
    // made by this transaction.
    const size_t journal = test::CrashSim::journal().size();
    ASSERT_EQ(rm_write(h, id, block_at(1), block(0x55).data(), 512), 0);
    ASSERT_EQ(rm_write(h, id, block_at(2), block(0x66).data(), 512), 0);
    tm_rollback(h);
    EXPECT_EQ(read_block(id, 1), block(0x11));
    EXPECT_EQ(read_block(id, 2), block(0x12));
    EXPECT_TRUE(log_records(mark).empty());
    EXPECT_EQ(find_line(journal_since(journal), "write", "logs/"), -1) << "the log was not touched";
}

TEST_F(BeforeImages, a_grown_image_keeps_its_bytes_and_takes_the_rest_from_the_page_then) {
    const uint32_t id = committed_set("a.dat");
    const TransactionHandle h = begin();
    std::vector<uint8_t> page(512);
    // Reading 512 bytes first makes the cached page longer than the 100 bytes written next, so the
    // image starts out covering only part of its page.
    ASSERT_EQ(rm_read(h, id, block_at(0), page.data(), 512), 0);  // a 512-byte page
    const int32_t mark = log_end_position();
    ASSERT_EQ(rm_write(h, id, block_at(0), block(0x20, 100).data(), 100), 0);
    // Bytes 100-199 change behind the image (in place, as storage code may).
    uint8_t* cached = nullptr;
    ASSERT_EQ(rm_peek(h, id, block_at(0), &cached, 512), 0);
    // Writing through the peeked pointer bypasses rm_write, so no image notes the old 0x10 in
    // these bytes.
    std::memset(cached + 100, 0x77, 100);
    ASSERT_EQ(rm_write(h, id, block_at(0), block(0x30, 200).data(), 200), 0);
    ASSERT_EQ(tm_commit(h), 0);
    const auto images = images_since(mark);
    ASSERT_EQ(images.size(), 1u);
    // Bytes 0-99 keep the 0x10 saved at the first write. Bytes 100-199 joined the image only at
    // the 200-byte write, when the page already held 0x77, so an abort would not bring back 0x10
    // there.
    std::vector<uint8_t> first = block(0x10, 200);
    std::fill(first.begin() + 100, first.end(), 0x77);
    EXPECT_EQ(decoded(images[0], kApplyFirstImage, block(0x30, 200)), first);
}

TEST_F(BeforeImages, a_suspended_set_is_never_logged) {
    const uint32_t id = committed_set("a.dat");
    ASSERT_EQ(rm_set_logging(id, 0), 0);
    const TransactionHandle h = begin();
    const int32_t mark = log_end_position();
    ASSERT_EQ(rm_write(h, id, block_at(0), block(0x44).data(), 512), 0);
    EXPECT_EQ(slot_of(h)->deferred_images, nullptr);
    ASSERT_EQ(tm_commit(h), 0);
    // The list holds records of every type, so this also shows that a commit with nothing logged
    // writes no commit record.
    EXPECT_TRUE(log_records(mark).empty());
    EXPECT_EQ(read_block(id, 0), block(0x44));
}

TEST_F(BeforeImages, an_image_another_transaction_owns_is_logged_before_the_page_changes_owner) {
    const uint32_t id = committed_set("a.dat");
    const TransactionHandle first = begin();
    const TransactionHandle second = begin();
    const int32_t mark = log_end_position();
    ASSERT_EQ(rm_write(first, id, block_at(0), block(0x20).data(), 512), 0);
    ASSERT_EQ(rm_write(second, id, block_at(0), block(0x30).data(), 512), 0);
    // Neither transaction has ended yet, so the single record can only come from the second one's
    // write to the shared page.
    const auto images = images_since(mark);
    ASSERT_EQ(images.size(), 1u) << "the first owner's image went to the log";
    // The record's kFirst field must equal the first transaction's starting log position, which
    // shows whose image was logged.
    EXPECT_EQ(load_le32(images[0].bytes.data() + kFirst), static_cast<uint32_t>(slot_of(first)->first_position));
    EXPECT_EQ(slot_of(first)->deferred_images, nullptr);
    ASSERT_NE(slot_of(second)->deferred_images, nullptr);
    // The second transaction's image was taken after the first one's write, so its rollback gives
    // 0x20 and not the committed 0x10.
    tm_rollback(second);
    EXPECT_EQ(read_block(id, 0), block(0x20)) << "the second abort gives back only its own change";
    ASSERT_EQ(tm_commit(first), 0);
}

TEST_F(BeforeImages, a_failed_logging_keeps_the_images_so_the_abort_restores_them) {
    const uint32_t id = committed_set("a.dat");
    const TransactionHandle h = begin();
    ASSERT_EQ(rm_write(h, id, block_at(0), block(0x20).data(), 512), 0);
    const int active = active_log;
    active_log = -1;  // no log takes the transaction's first record
    const ResultCode code = tm_commit(h);
    // The log is made active again before any check runs, so a failed expectation cannot leave the
    // rest of the run without one.
    active_log = active;
    EXPECT_EQ(code, kTmDown);
    EXPECT_EQ(tm_check(h), kTmDown) << "the commit failed and rolled back";
    EXPECT_EQ(read_block(id, 0), block(0x10));
}

class ManyImages : public BeforeImages {
  protected:
    ManyImages() {
        // The sizes are set in the constructor because it runs before SetUp. The test's limit
        // repeats this log buffer size, and the two must change together.
        log_buffer_size_ = 0x40000;
        cache_size_ = 0x800000;
    }
};

TEST_F(ManyImages, past_three_log_buffers_the_oldest_images_are_logged_down_to_one_buffer) {
    const uint32_t limit = 0x40000;
    const uint32_t id = committed_set("big.dat", 0);
    const TransactionHandle h = begin();
    TransactionSlot* t = slot_of(h);
    const int32_t mark = log_end_position();
    const uint32_t length = 4096;
    uint32_t written = 0;
    // Each write goes to a fresh page and so adds an image. The normal way out is the break, when
    // a write leaves fewer pending bytes than before; if nothing were logged, the loop would end
    // above 3 * limit and the next check would fail.
    while (t->deferred_bytes <= 3 * limit) {
        const uint32_t before = t->deferred_bytes;
        ASSERT_EQ(rm_write(h, id, 4096 + written * length, block(0x5A, length).data(), length), 0);
        ++written;
        if (t->deferred_bytes < before) break;  // the limit was passed and images logged
    }
    EXPECT_LE(t->deferred_bytes, limit);
    // Logging must stop soon after the rest fits: with 4096-byte images the total stays above
    // 262144 - 2 * 4160 = 253824 bytes.
    EXPECT_GT(t->deferred_bytes, limit - 2 * (length + 64));
    const auto images = images_since(mark);
    ASSERT_FALSE(images.empty());
    for (size_t i = 0; i < images.size(); ++i) {
        EXPECT_EQ(image_address(images[i]), 4096 + i * length) << "oldest first";
    }
    // The image just stored stays pending.
    const auto* newest = static_cast<BeforeImage*>(t->deferred_images)->previous;
    // The list is circular with the oldest image at its head, so the head's previous link leads to
    // the last one stored.
    EXPECT_EQ(newest->page->address, 4096 + (written - 1) * length);
    ASSERT_EQ(tm_commit(h), 0);
    // Every page was written once, so the early records and those of the commit add up to one per
    // write, with none repeated or lost.
    EXPECT_EQ(images_since(mark).size(), written);
}

}  // namespace
}  // namespace qx
