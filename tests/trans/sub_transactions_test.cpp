// Save points: nested rollback and commit, levels not on the stack, compensation of
// file operations, and what a failed compensation or undo does.
#include <gtest/gtest.h>

#include <cerrno>

#include "tests/trans/system_fixture.h"
#include "trans/undo/sub_transactions.h"

namespace qx {
namespace {

using namespace logfmt;

// The tests open levels with tm_begin_sub on a running transaction, change sets through rm_write,
// rm_create or rm_rename, and then look at the slot's stack of save points and at the blocks or
// files that result. Sets made by committed_set start with block b filled with 0x10 + b, so a
// restored block can be told from a written one. The fixture starts the manager cold before each
// test and expects rm_state 1 afterwards, unless a test clears expect_running_.
class SubTransactions : public test::RecoverableTest {
  protected:
    // Follows the stack from its top down through below, so the newest level comes first.
    std::vector<uint16_t> levels(TransactionHandle h) {
        std::vector<uint16_t> out;
        for (const SavePoint* sp = slot_of(h)->save_points; sp != nullptr; sp = sp->below) out.push_back(sp->level);
        return out;
    }
};

TEST_F(SubTransactions, rolling_back_the_outer_level_takes_back_both_levels_changes) {
    const uint32_t id = committed_set("a.dat");
    const TransactionHandle h = begin();
    uint16_t one = 0;
    uint16_t two = 0;
    ASSERT_EQ(tm_begin_sub(h, &one), 0);
    ASSERT_EQ(rm_write(h, id, block_at(0), block(0x20).data(), 512), 0);
    ASSERT_EQ(rm_write(h, id, block_at(1), block(0x21).data(), 512), 0);
    ASSERT_EQ(tm_begin_sub(h, &two), 0);
    EXPECT_EQ(slot_of(h)->deferred_images, nullptr) << "the save point logged the images";
    ASSERT_EQ(rm_write(h, id, block_at(0), block(0x30).data(), 512), 0);
    EXPECT_EQ(levels(h), (std::vector<uint16_t>{two, one}));
    // Level one lies under level two, so rolling it back has to take both off the stack: block 0
    // goes from 0x30 past 0x20 to the committed 0x10, and block 1 from 0x21 to 0x11.
    ASSERT_EQ(tm_rollback_sub(h, one), 0);
    EXPECT_TRUE(levels(h).empty());
    EXPECT_EQ(read_block(id, 0), block(0x10));
    EXPECT_EQ(read_block(id, 1), block(0x11));
    // The transaction itself outlives the rollback; its commit must not bring the undone images
    // back.
    ASSERT_EQ(tm_commit(h), 0);
    EXPECT_EQ(read_block(id, 0), block(0x10));
}

TEST_F(SubTransactions, committing_the_inner_level_keeps_its_changes_and_the_outer_level) {
    const uint32_t id = committed_set("a.dat");
    const TransactionHandle h = begin();
    uint16_t one = 0;
    uint16_t two = 0;
    ASSERT_EQ(tm_begin_sub(h, &one), 0);
    ASSERT_EQ(tm_begin_sub(h, &two), 0);
    EXPECT_GT(two, one);
    ASSERT_EQ(rm_write(h, id, block_at(0), block(0x40).data(), 512), 0);
    // Only level two leaves the stack. Its write now stands or falls with level one and the
    // transaction around it.
    ASSERT_EQ(tm_commit_sub(h, two), 0);
    EXPECT_EQ(levels(h), (std::vector<uint16_t>{one}));
    EXPECT_EQ(read_block(id, 0), block(0x40));
    ASSERT_EQ(tm_commit(h), 0);
    EXPECT_EQ(read_block(id, 0), block(0x40));
}

TEST_F(SubTransactions, rolling_back_a_level_not_on_the_stack_changes_nothing) {
    const uint32_t id = committed_set("a.dat");
    const TransactionHandle h = begin();
    uint16_t one = 0;
    ASSERT_EQ(tm_begin_sub(h, &one), 0);
    ASSERT_EQ(rm_write(h, id, block_at(0), block(0x50).data(), 512), 0);
    // Just one level was opened, so one + 7 names none. The call has to refuse it before it undoes
    // anything, which the stack, the pending image and the block then show.
    EXPECT_EQ(tm_rollback_sub(h, static_cast<uint16_t>(one + 7)), kBadTransactionId);
    EXPECT_EQ(levels(h), (std::vector<uint16_t>{one}));
    EXPECT_NE(slot_of(h)->deferred_images, nullptr) << "the pending image is still there";
    EXPECT_EQ(read_block(id, 0), block(0x50));
    ASSERT_EQ(tm_commit(h), 0);
}

TEST_F(SubTransactions, a_rolled_back_create_is_removed_and_a_whole_rollback_leaves_the_set_absent) {
    const uint32_t c = open_set("c.dat");
    const TransactionHandle h = begin();
    uint16_t one = 0;
    ASSERT_EQ(tm_begin_sub(h, &one), 0);
    // Taken after the level was opened, so that only records from the create onwards are compared.
    const int32_t mark = log_end_position();
    ASSERT_EQ(rm_create(h, c), 0);
    ASSERT_TRUE(set_file_exists("c.dat"));
    ASSERT_EQ(tm_rollback_sub(h, one), 0);
    EXPECT_FALSE(set_file_exists("c.dat"));
    std::vector<uint16_t> kinds;
    for (uint16_t type : types_of(log_records(mark))) {
        // Set records are left out so that the comparison holds just the create and its
        // compensation.
        if (type != logfmt::kSetRecordType) kinds.push_back(type);
    }
    // The rollback adds a compensating record behind the create and leaves the create in the log.
    EXPECT_EQ(kinds, (std::vector<uint16_t>{kCreateSet, kRemoveCreatedSet}));
    // The whole rollback comes after the create was already compensated; it must neither crash the
    // manager nor leave a file behind.
    tm_rollback(h);
    EXPECT_EQ(rm_state, 1);
    EXPECT_FALSE(set_file_exists("c.dat"));
    EXPECT_TRUE(set_folder().empty());
}

TEST_F(SubTransactions, a_failed_compensation_rolls_the_whole_transaction_back_with_its_code) {
    const uint32_t id = committed_set("a.dat");
    committed_set("r.dat");
    const TransactionHandle h = begin();
    // Written before the save point, so rolling back level one alone would leave 0x60. Finding
    // 0x10 at the end proves that the whole transaction was undone.
    ASSERT_EQ(rm_write(h, id, block_at(0), block(0x60).data(), 512), 0);
    uint16_t one = 0;
    ASSERT_EQ(tm_begin_sub(h, &one), 0);
    const FileDescriptorBlock r = descriptor("r.dat");
    ASSERT_EQ(rm_rename(h, &r, "moved.dat"), 0);
    // The compensating rename cannot open the file; the whole rollback later can.
    test::CrashSim::inject(test::FaultOp::kOpen, "moved.dat", 1, EIO);
    const ResultCode code = tm_rollback_sub(h, one);
    EXPECT_NE(code, 0);
    EXPECT_EQ(tm_check(h), code) << "the transaction ended with the compensation's code";
    EXPECT_EQ(rm_state, 1);
    EXPECT_TRUE(set_file_exists("r.dat"));
    EXPECT_FALSE(set_file_exists("moved.dat"));
    EXPECT_EQ(read_block(id, 0), block(0x10));
}

TEST_F(SubTransactions, a_failed_undo_crashes_the_manager_and_the_next_start_undoes_the_transaction) {
    committed_set("r.dat");
    const TransactionHandle h = begin();
    const FileDescriptorBlock r = descriptor("r.dat");
    ASSERT_EQ(rm_rename(h, &r, "moved.dat"), 0);
    // There is no save point here, so the fault hits the undo of the whole rollback, which has no
    // wider rollback to fall back on.
    test::CrashSim::inject(test::FaultOp::kOpen, "moved.dat", 1, EIO);
    // Cleared before the crash, so that TearDown does not add a second failure if an assertion
    // below ends the test early.
    expect_running_ = false;
    tm_rollback(h);
    EXPECT_EQ(rm_state, 2);
    EXPECT_NE(tm_crash_error, 0);
    // The rename is still in effect: its undo is left to the recovery in the next start.
    EXPECT_TRUE(set_file_exists("moved.dat"));
    rm_service(clock_.now());  // finishes the crash
    // The state has to go from 2 to 0 before warm_start runs the start-up and recovery again.
    ASSERT_EQ(rm_state, 0);
    ASSERT_EQ(warm_start(), 0) << tm_global_error;
    EXPECT_TRUE(set_file_exists("r.dat"));
    EXPECT_FALSE(set_file_exists("moved.dat"));
}

}  // namespace
}  // namespace qx
