// Set-file operations: each record on disk before its file operation and the folder
// synced after; rollback in reverse order; deleted files removed only after the commit
// record is on disk.
#include <gtest/gtest.h>

#include "tests/trans/system_fixture.h"
#include "trans/cache/cache_internal.h"
#include "trans/log/log_manager.h"
#include "trans/ops/pending_removals.h"
#include "trans/undo/sub_transactions.h"

namespace qx {
namespace {

using namespace logfmt;

// Runs set creation, deletion, renaming, backup and commit in transactions and checks the order in
// which their effects reach the simulated disk. A test takes a mark in the journal of disk
// operations, acts, then searches the lines added since; log records are read the same way from a
// saved end position. The mark has to be taken just before the step under test, or an earlier log
// force would satisfy the ordering check. expect_record_first holds the common order, and
// deleted_name finds the name a deleted file carries until its removal.
class SetFileOperations : public test::RecoverableTest {
  protected:
    std::string log_path() { return install_.path("logs/" + log_name()); }
    std::string folder() { return install_.path("dev1/sales"); }
    // The one file of the set folder whose name starts with the stem and is not the
    // set's own file; "" none.
    std::string deleted_name(const std::string& stem) {
        // The dot is part of the prefix, so the stem "s1" does not match "s10.dat". With several
        // matches the last one listed wins, so the answer is definite only while one deleted file
        // of that stem exists.
        std::string found;
        for (const std::string& name : set_folder()) {
            if (name.rfind(stem + ".", 0) == 0 && name != stem + ".dat") found = name;
        }
        return found;
    }
    // The journal since the mark shows: the log forced, then the file operation, then
    // the folder synced.
    void expect_record_first(size_t mark, const std::string& verb, const std::string& file,
                             const std::string& what) {
        const auto lines = journal_since(mark);
        const long op = find_line(lines, verb, "/dev1/sales/" + file);
        // A failed ASSERT leaves only this helper, not the calling test. Without it a negative op
        // would make the loop below empty and the searches after it meaningless.
        ASSERT_GE(op, 0) << what;
        // Stays -1 if no force of the log comes before the operation. The loop stops at op, so a
        // force that comes too late is not counted.
        long forced = -1;
        for (long i = 0; i < op; ++i) {
            if (lines[static_cast<size_t>(i)] == "fsync " + log_path()) forced = i;
        }
        EXPECT_GE(forced, 0) << what << ": the record reached the disk first";
        // The search begins at op, so an earlier sync of the same folder cannot count. A missing
        // line gives a negative index, which also fails against op.
        EXPECT_GT(find_line(lines, "syncdir", folder(), op), op) << what << ": the folder is synced after";
    }
};

TEST_F(SetFileOperations, every_record_is_on_disk_before_its_file_operation) {
    const uint32_t c = open_set("c.dat");
    const uint32_t r = open_set("r.dat");
    TransactionHandle h = begin();
    size_t mark = test::CrashSim::journal().size();
    ASSERT_EQ(rm_create(h, c), 0);
    expect_record_first(mark, "create", "c.dat", "create");
    // Created before the next mark is taken, so its log force cannot pass for the one the removal
    // of c.dat needs.
    ASSERT_EQ(rm_create(h, r), 0);
    mark = test::CrashSim::journal().size();
    // The stamp the set carries after the create goes along with the request to take the file away
    // again.
    const uint32_t stamp = find_set_by_id(c)->stamp;
    ASSERT_EQ(rm_internal_create(h, c, 1, stamp), 0);
    expect_record_first(mark, "delete", "c.dat", "remove");
    EXPECT_FALSE(set_file_exists("c.dat"));
    ASSERT_EQ(tm_commit(h), 0);

    h = begin();
    mark = test::CrashSim::journal().size();
    ASSERT_EQ(rm_delete(h, r), 0);
    // The delete only renames the file, so its new name has to be read from the folder now; the
    // undelete below needs it to find the file.
    const std::string gone = deleted_name("r");
    ASSERT_FALSE(gone.empty());
    expect_record_first(mark, "rename", "r.dat", "delete");
    mark = test::CrashSim::journal().size();
    uint32_t r_stamp = 0;
    ASSERT_EQ(rm_internal_delete(h, r, 1, 0, 0, gone.c_str()), 0);
    // The journal line of a rename is looked up by the source name: r.dat for the delete, the
    // deletion name for the way back.
    expect_record_first(mark, "rename", gone, "undelete");
    ASSERT_TRUE(set_file_exists("r.dat"));
    mark = test::CrashSim::journal().size();
    ASSERT_EQ(rm_rename(h, &find_set_by_id(r)->fdb, "r2.dat"), 0);
    expect_record_first(mark, "rename", "r.dat", "rename");
    EXPECT_TRUE(set_file_exists("r2.dat"));
    const uint32_t r2 = open_set("r2.dat");
    ASSERT_EQ(rm_set_stamp(r2, &r_stamp), 0);
    int32_t at = -1;
    ASSERT_EQ(rm_log_backup(h, r2, 5, "bk0005.bak", &at), 0);
    // Positions below buffer_start are no longer in the log's memory buffer, so the record has
    // been written out.
    EXPECT_LT(at, log_file[active_log].buffer_start) << "the backup record is on disk";
    EXPECT_NE(dump_log().find("backup of a set"), std::string::npos);
    EXPECT_NE(dump_log().find("group 5 purpose 0"), std::string::npos) << "the backup number in place of the group";
    ASSERT_EQ(tm_commit(h), 0);
}

TEST_F(SetFileOperations, rollback_restores_the_block_deletes_the_created_file_and_renames_back_in_reverse) {
    const uint32_t b = committed_set("b.dat");
    committed_set("r.dat");
    const uint32_t c = open_set("c.dat");
    const TransactionHandle h = begin();
    ASSERT_EQ(rm_write(h, b, block_at(0), block(0x77).data(), 512), 0);
    uint16_t level = 0;
    ASSERT_EQ(tm_begin_sub(h, &level), 0);  // the update goes to the log
    // Saved before the create and the rename log their own records, so it still names the update
    // of block 0.
    const int32_t update_at = slot_of(h)->last_position;
    ASSERT_EQ(rm_flush(b), 0);  // the uncommitted change reaches the file
    // Shows that the file really holds 0x77, so the rollback has a changed block to restore and
    // not just a cached page to drop.
    EXPECT_EQ(disk_block("b.dat", 0), filled(0x77));
    ASSERT_EQ(rm_create(h, c), 0);
    const FileDescriptorBlock r_fdb = descriptor("r.dat");
    ASSERT_EQ(rm_rename(h, &r_fdb, "moved.dat"), 0);
    const size_t mark = test::CrashSim::journal().size();
    const int32_t end = log_end_position();
    tm_rollback(h);
    EXPECT_EQ(rm_state, 1);
    const auto ended = log_records(end);
    ASSERT_FALSE(ended.empty());
    EXPECT_EQ(ended.front().type(), kAbort) << "the abort record precedes the undo";
    const auto lines = journal_since(mark);
    const long renamed_back = find_line(lines, "rename", "/dev1/sales/moved.dat");
    const long deleted = find_line(lines, "delete", "/dev1/sales/c.dat");
    ASSERT_GE(renamed_back, 0);
    ASSERT_GE(deleted, 0);
    // The order of work was create, then rename. Undone from the latest record back, the rename
    // comes first and the delete of the created file second.
    EXPECT_LT(renamed_back, deleted);
    EXPECT_TRUE(set_file_exists("r.dat"));
    EXPECT_FALSE(set_file_exists("moved.dat"));
    EXPECT_FALSE(set_file_exists("c.dat"));
    EXPECT_EQ(read_block(b, 0), block(0x10));
    // The restored page is dirty under the log with the position of the record undone.
    CachePage* page = find_cached_page(find_set_by_id(b), block_at(0));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->dirty, 1);
    EXPECT_EQ(page->log_slot, active_log);
    EXPECT_EQ(page->last_position, static_cast<uint32_t>(update_at));
    uint32_t lowest = 0;
    ASSERT_EQ(chkpnt_cache(active_log, &lowest, kNoPosition, kNoPosition, 1), 1);
    EXPECT_LE(lowest, static_cast<uint32_t>(update_at)) << "a checkpoint cannot pass the aborted change";
}

TEST_F(SetFileOperations, a_rolled_back_delete_brings_the_file_back_with_its_stamp) {
    const uint32_t s = committed_set("s.dat");
    // The whole file is kept as bytes, so the comparison after the rollback covers header, stamp
    // and blocks together.
    const std::string before = set_file("s.dat");
    const TransactionHandle h = begin();
    ASSERT_EQ(rm_delete(h, s), 0);
    EXPECT_FALSE(set_file_exists("s.dat"));
    tm_rollback(h);
    EXPECT_EQ(set_file("s.dat"), before);
    // An exact folder listing also shows that no file under a deletion name is left beside the
    // restored one.
    EXPECT_EQ(set_folder(), (std::vector<std::string>{"s.dat"}));
    uint32_t stamp = 0;
    ASSERT_EQ(rm_set_stamp(s, &stamp), 0);
    // The file holds its stamp as a little-endian 32-bit value at bytes 48 to 51.
    EXPECT_EQ(stamp, load_le32(before.data() + 48));
}

// Stamps start from the wall clock, so after a restart within the same seconds a new
// create can draw the stamp of a file already there.
TEST_F(SetFileOperations, a_create_refused_because_the_file_exists_leaves_it_to_the_rollback) {
    const uint32_t s = committed_set("s.dat");
    const std::string before = set_file("s.dat");
    // With a file stamp of 100 the first counter is 99, so the next stamp drawn is 100, the file's
    // own. The second value is the counter as committed_set left it, because the list is built
    // before the loop assigns anything.
    for (const uint32_t counter : {load_le32(before.data() + 48) - 1, rm_stamp_counter}) {
        rm_stamp_counter = counter;
        const TransactionHandle h = begin();
        EXPECT_EQ(rm_create(h, s), EEXIST);
        // The refused create must not make the undo delete a file this transaction did not make,
        // even when the stamps agree.
        tm_rollback(h);
        EXPECT_EQ(rm_state, 1);
        EXPECT_TRUE(set_file("s.dat") == before) << "stamp counter " << counter;
    }
}

TEST_F(SetFileOperations, committed_deletes_are_removed_most_recent_first_once_the_commit_is_on_disk) {
    // With a delay the commit returns before its record is forced, which opens the gap in which
    // both deleted files must still be there.
    trans_settings.log_flush_delay = 10;
    const uint32_t s1 = committed_set("s1.dat");
    const uint32_t s2 = committed_set("s2.dat");
    const TransactionHandle h = begin();
    ASSERT_EQ(rm_delete(h, s1), 0);
    ASSERT_EQ(rm_delete(h, s2), 0);
    const std::string gone1 = deleted_name("s1");
    const std::string gone2 = deleted_name("s2");
    const size_t mark = test::CrashSim::journal().size();
    ASSERT_EQ(tm_commit(h), 0);
    const uint32_t lsn = tm_last_commit_lsn;
    EXPECT_NE(lsn, kNoCommitLsn);
    EXPECT_EQ(set_folder(), (std::vector<std::string>{gone1, gone2})) << "nothing removed before the disk";
    // The top bit of the commit number is the log slot and the low 31 bits are the position, so
    // the mask leaves the position of the commit that the removals wait for.
    EXPECT_EQ(lowest_pending_removal(active_log), static_cast<int32_t>(lsn & 0x7FFFFFFF));
    // Moves the clock well past the delay of 10, so the service call forces the log and then
    // removes the files.
    clock_.advance(200);
    log_commit_service(clock_.now(), 0);
    EXPECT_TRUE(set_folder().empty());
    EXPECT_EQ(lowest_pending_removal(active_log), -1);
    const auto lines = journal_since(mark);
    long forced = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Keeps the last force, not the first, so the check below requires every log force since
        // the mark to precede the first removal.
        if (lines[i] == "fsync " + log_path()) forced = static_cast<long>(i);
    }
    const long first = find_line(lines, "delete", gone2);
    const long second = find_line(lines, "delete", gone1);
    ASSERT_GE(forced, 0);
    EXPECT_LT(forced, first);
    EXPECT_LT(first, second) << "s2 was deleted last: its file goes first";
    // The emptied database folder went with its last file: its parent is synced.
    EXPECT_GT(find_line(lines, "syncdir", install_.path("dev1"), second), second);
    EXPECT_EQ(rm_state, 1);
}

TEST_F(SetFileOperations, a_read_only_commit_writes_no_record_and_commit_gives_the_record_position) {
    const uint32_t id = committed_set("a.dat");
    TransactionHandle h = begin();
    std::vector<uint8_t> buffer(512);
    ASSERT_EQ(rm_read(h, id, block_at(0), buffer.data(), 512), 0);
    int32_t mark = log_end_position();
    ASSERT_EQ(tm_commit(h), 0);
    EXPECT_TRUE(log_records(mark).empty());
    EXPECT_EQ(tm_last_commit_lsn, kNoCommitLsn);

    h = begin();
    ASSERT_EQ(rm_write(h, id, block_at(0), block(0x31).data(), 512), 0);
    // Taken after the write, so an update image found behind it was logged by the commit and not
    // by rm_write.
    mark = log_end_position();
    ASSERT_EQ(tm_commit(h), 0);
    const auto records = log_records(mark);
    ASSERT_EQ(types_of(records), (std::vector<uint16_t>{kUpdateImage, kCommit})) << "images before the commit";
    // The slot goes into bit 31 and the position below it: slot 1 with position 4096 gives
    // 0x80001000, slot 0 gives 0x00001000.
    EXPECT_EQ(tm_last_commit_lsn, static_cast<uint32_t>(active_log) << 31 | static_cast<uint32_t>(records[1].at));
    // A lambda without captures can reach only variables of static storage, so this pointer leads
    // it to the local vector. It has to be set before the wait is registered.
    static std::vector<ResultCode>* seen;
    std::vector<ResultCode> codes;
    seen = &codes;
    ASSERT_EQ(tm_wait_durable(tm_last_commit_lsn, nullptr, [](void*, ResultCode code) { seen->push_back(code); }),
              kWaitAndRetry);
    log_commit_service(clock_.now(), 1);
    EXPECT_EQ(codes, (std::vector<ResultCode>{0})) << "answered by the group flush";
}

// The manager up without a log, databases 1 and 7 recovered.
class NoActiveLog : public test::SystemTest {
  protected:
    void SetUp() override {
        SystemTest::SetUp();
        start(1);
        recover(1);
        recover(7);
    }
};

TEST_F(NoActiveLog, a_commit_without_a_log_writes_and_syncs_the_set_files) {
    const uint32_t id = open_set("x.dat");
    DataSet* set = find_set_by_id(id);
    // Makes the file directly, before any transaction begins, so no create has to be logged or
    // undone.
    ASSERT_EQ(create_set_file(set, 5), 1);
    const TransactionHandle h = begin();
    ASSERT_EQ(rm_write(h, id, block_at(0), block(0x61).data(), 512), 0);
    // Taken after rm_write, so the write and the sync found below belong to the commit.
    const size_t mark = test::CrashSim::journal().size();
    ASSERT_EQ(tm_commit(h), 0);
    // No log could redo the change later, so the block itself has to be in the file when the
    // commit returns.
    EXPECT_EQ(disk_block("x.dat", 0), filled(0x61));
    const auto lines = journal_since(mark);
    const long written = find_line(lines, "write", "/" + set_path("x.dat"));
    ASSERT_GE(written, 0);
    EXPECT_GT(find_line(lines, "fsync", "/" + set_path("x.dat"), written), written);
}

}  // namespace
}  // namespace qx
