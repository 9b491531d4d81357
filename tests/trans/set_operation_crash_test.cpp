// Crashes inside the set operations (a forked child killed at a crash point, the
// simulating driver leaving the files as a kill -9 or a power loss would), then the
// restart: the log continued and recovered with the undo and redo routines.
#include <gtest/gtest.h>

#include "tests/trans/system_fixture.h"
#include "trans/undo/sub_transactions.h"

#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS

namespace qx {
namespace {

using namespace logfmt;
using test::CrashMode;

class SetOperationCrash : public test::RecoverableTest {
  protected:
    // The first start made log (2, 1) and recovered the databases; this process then
    // stops, so that the crashing child and the restart after it own the files.
    void SetUp() override {
        RecoverableTest::SetUp();
        tm_exit();
        expect_running_ = false;  // until recover() starts it again
    }
    // In the child: the next start, committed sets a, r and s with their blocks on disk.
    void committed_world() {
        ASSERT_EQ(warm_start(), 0);
        committed_set("a.dat");
        committed_set("r.dat");
        committed_set("s.dat");
        flush_log_buffers();
    }
    uint32_t known(const std::string& name) { return open_set(name); }
    // After recovery: the world as committed_world left it.
    void expect_committed_world() {
        EXPECT_EQ(set_folder(), (std::vector<std::string>{"a.dat", "r.dat", "s.dat"}));
        for (int b = 0; b < 4; ++b) EXPECT_EQ(disk_block("a.dat", b), filled(static_cast<uint8_t>(0x10 + b))) << b;
    }
    std::function<void()> world() {
        return [this] { committed_world(); };
    }
    void creates_and_renames() {
        const TransactionHandle h = begin();
        rm_create(h, known("c.dat"));
        const FileDescriptorBlock r = descriptor("r.dat");
        rm_rename(h, &r, "moved.dat");
        rm_create(h, known("c2.dat"));
        const FileDescriptorBlock a = descriptor("a.dat");
        rm_rename(h, &a, "a2.dat");
    }
    // Log 1 holds the first transaction's change of a page; the second transaction
    // changes it under log 2 and commits: the crash comes before the page is written.
    void page_changing_slot_crash(CrashMode mode) {
        ASSERT_TRUE(crashed_at("images.must_write", 1, mode, world(), [this] {
            const uint32_t a = known("a.dat");
            const TransactionHandle first = begin();
            rm_write(first, a, block_at(0), block(0x70).data(), 512);
            uint16_t level = 0;
            tm_begin_sub(first, &level);
            rm_activate(2, 2);
            const TransactionHandle second = begin();
            rm_write(second, a, block_at(0), block(0x80).data(), 512);
            tm_commit(second);
        }));
        // The first transaction's record reached log 1 before anything was written.
        const std::string log1 = install_.read_file("logs/" + log_name_of(2, 1));
        bool found = false;
        for (int32_t at = logfmt::kHeaderLength;
             at + 12 <= static_cast<int32_t>(log1.size()) && load_le16(log1.data() + at) == kStartMark;
             at += static_cast<int32_t>(load_le32(log1.data() + at + 4))) {
            found = found || (base_type(load_le16(log1.data() + at + 2)) == kUpdateImage &&
                              load_le32(log1.data() + at + kImageAddress) == block_at(0));
        }
        EXPECT_TRUE(found);
        const std::string block0 = disk_block("a.dat", 0);
        EXPECT_TRUE(block0 == filled(0x10) || block0 == filled(0x70));
        EXPECT_NE(block0, filled(0x80)) << "the second change's record is in no log on disk";
    }
    // The next server run: log (2, 1) continued and database 7 recovered, undoing
    // the crashed run's losers and redoing its winners.
    void recover() {
        expect_running_ = true;
        ASSERT_EQ(restart(), 0) << tm_global_error;
        EXPECT_EQ(rm_state, 1);
    }
};

TEST_F(SetOperationCrash, a_delete_whose_commit_record_never_reached_the_disk_is_undone) {
    ASSERT_TRUE(crashed_at("commit.after_record", 1, CrashMode::kDrop, world(), [this] {
        const TransactionHandle h = begin();
        rm_delete(h, known("s.dat"));
        tm_commit(h);
    }));
    recover();
    expect_committed_world();
    EXPECT_EQ(disk_block("s.dat", 3), filled(0x13)) << "contents intact";
}

TEST_F(SetOperationCrash, a_durable_delete_is_finished_by_recovery) {
    ASSERT_TRUE(crashed_at("commit.durable_before_remove", 1, CrashMode::kDrop, world(), [this] {
        const TransactionHandle h = begin();
        rm_delete(h, known("s.dat"));
        tm_commit(h);
        log_commit_service(clock_.now(), 1);
    }));
    EXPECT_EQ(set_folder().size(), 3u) << "the deletion-name file was left behind";
    recover();
    EXPECT_EQ(set_folder(), (std::vector<std::string>{"a.dat", "r.dat"}));
}

TEST_F(SetOperationCrash, nothing_of_a_transaction_crashed_in_its_undo_remains) {
    ASSERT_TRUE(crashed_at("abort.mid_undo", 3, CrashMode::kKeep, world(), [this] {
        const uint32_t a = known("a.dat");
        const uint32_t c = known("c.dat");
        const TransactionHandle h = begin();
        rm_write(h, a, block_at(0), block(0x70).data(), 512);
        rm_write(h, a, block_at(2), block(0x72).data(), 512);
        uint16_t level = 0;
        tm_begin_sub(h, &level);
        rm_flush(a);  // the uncommitted changes reach the file
        rm_create(h, c);
        const FileDescriptorBlock r = descriptor("r.dat");
        rm_rename(h, &r, "moved.dat");
        rm_delete(h, known("s.dat"));
        tm_rollback(h);
    }));
    recover();
    expect_committed_world();
}

TEST_F(SetOperationCrash, nothing_of_a_save_point_crashed_in_its_compensation_remains) {
    ASSERT_TRUE(crashed_at("subtrans.mid_compensation", 2, CrashMode::kKeep, world(), [this] {
        const uint32_t a = known("a.dat");
        const TransactionHandle h = begin();
        uint16_t level = 0;
        tm_begin_sub(h, &level);
        rm_write(h, a, block_at(1), block(0x71).data(), 512);
        rm_write(h, a, block_at(3), block(0x73).data(), 512);
        uint16_t inner = 0;
        tm_begin_sub(h, &inner);
        rm_flush(a);
        const FileDescriptorBlock r = descriptor("r.dat");
        rm_rename(h, &r, "moved.dat");
        tm_rollback_sub(h, level);
    }));
    recover();
    expect_committed_world();
}

TEST_F(SetOperationCrash, an_unfinished_create_leaves_no_file_and_the_earlier_rename_is_undone) {
    ASSERT_TRUE(crashed_at("set.create.after_record", 2, CrashMode::kDrop, world(), [this] { creates_and_renames(); }));
    recover();
    expect_committed_world();
}

TEST_F(SetOperationCrash, an_unfinished_rename_and_everything_before_it_are_undone) {
    ASSERT_TRUE(crashed_at("set.rename.after_record", 2, CrashMode::kDrop, world(), [this] { creates_and_renames(); }));
    recover();
    expect_committed_world();
}

TEST_F(SetOperationCrash, a_page_changing_log_slot_never_reaches_its_file_before_its_records_keep) {
    page_changing_slot_crash(CrashMode::kKeep);
}

TEST_F(SetOperationCrash, a_page_changing_log_slot_never_reaches_its_file_before_its_records_drop) {
    page_changing_slot_crash(CrashMode::kDrop);
}

// Without a crash the page changing slot is written during the commit, after log 1
// was forced.
TEST_F(SetOperationCrash, a_page_changing_log_slot_is_written_after_its_old_log_is_forced) {
    committed_world();
    const uint32_t a = known("a.dat");
    const TransactionHandle first = begin();
    ASSERT_EQ(rm_write(first, a, block_at(0), block(0x70).data(), 512), 0);
    uint16_t level = 0;
    ASSERT_EQ(tm_begin_sub(first, &level), 0);
    ASSERT_EQ(rm_activate(2, 2), 0);
    const TransactionHandle second = begin();
    ASSERT_EQ(rm_write(second, a, block_at(0), block(0x80).data(), 512), 0);
    const size_t mark = test::CrashSim::journal().size();
    ASSERT_EQ(tm_commit(second), 0);
    const auto lines = journal_since(mark);
    const long forced = find_line(lines, "fsync", log_name_of(2, 1));
    const long written = find_line(lines, "write", "/dev1/sales/a.dat");
    ASSERT_GE(forced, 0);
    EXPECT_GT(written, forced);
    EXPECT_EQ(disk_block("a.dat", 0), filled(0x80));
    ASSERT_EQ(tm_commit(first), 0);
}

}  // namespace
}  // namespace qx

#endif
