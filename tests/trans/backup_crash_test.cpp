// Backup and restore across kill -9: a round trip over a crash, crashes after and
// during a restore, and a REPLACE backup cut short at each of its steps.
#include "tests/trans/backup_fixture.h"

#include "common/log/error_registry.h"

#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS

namespace qx::test {
namespace {

class BackupCrashTest : public BackupTest {
  protected:
    // In a child: t1 and t1.ind with "before", backup 1, then "after" committed,
    // "aborted" rolled back and "open" left uncommitted with its record on disk.
    static void work_then_kill() {
        cold_start();
        const uint32_t set = new_set("t1.dat", 8192);
        new_set("t1.ind", 4096);
        commit_text(set, 512, "before");
        // backup() needs the fixture; the child reaches it through the running test.
        ASSERT_EQ(current()->backup(kSales, {"t1.dat", "t1.ind"}, &current()->number_), 0);
        commit_text(set, 1024, "after");
        const TransactionHandle aborted = begin();
        write_text(aborted, set, 1536, "aborted");
        tm_rollback(aborted);
        const TransactionHandle open = begin();
        write_text(open, set, 2048, "open");
        uint16_t level = 0;
        ASSERT_EQ(tm_begin_sub(open, &level), 0);  // its update record is written
        group_flush();
    }
    static BackupCrashTest*& current() {
        static BackupCrashTest* value = nullptr;
        return value;
    }
    void SetUp() override {
        BackupTest::SetUp();
        current() = this;
    }
    // After the kill: the restart and the Master rows the child committed.
    void restart() {
        ASSERT_EQ(warm_start(), 0);
        FakeDictionary::load();
    }
    void check_round_trip(uint32_t set) {
        EXPECT_EQ(read_text(set, 512), "before");
        EXPECT_EQ(read_text(set, 1024), "after");
        EXPECT_EQ(read_text(set, 1536), "");
        EXPECT_EQ(read_text(set, 2048), "");
    }

    int32_t number_ = 0;
};

TEST_F(BackupCrashTest, a_round_trip_over_a_kill_keeps_committed_rows_only) {
    ASSERT_TRUE(crashed_run(&work_then_kill));
    restart();
    ASSERT_NE(backup_row(kSales, 1), nullptr);
    tm_exit();
    install_.write_file("data/sales/t1.dat", file_bytes("data/sales/t1.dat").replace(3072, 7, "damaged"));
    ASSERT_EQ(warm_start(), 0);
    const uint32_t set = set_of("t1.dat");
    ASSERT_EQ(read_text(set, 3072), "damaged");
    int32_t number = 0;
    ASSERT_EQ(restore(kSales, &number), 0);
    check_round_trip(set);
    EXPECT_EQ(read_text(set, 3072), "");
    EXPECT_EQ(number_of(table_row(kSales, "t1"), kColTableNotRestored), 0);
    EXPECT_EQ(number_of(table_row(kSales, "t1"), kColTableRebuildIndex), 0);
    // A crash after the restore still recovers the restored set's later changes.
    tm_exit();
    ASSERT_TRUE(crashed_run([] {
        ASSERT_EQ(warm_start(), 0);
        commit_text(set_of("t1.dat"), 2560, "after the restore");
    }));
    ASSERT_EQ(warm_start(), 0);
    check_round_trip(set_of("t1.dat"));
    EXPECT_EQ(read_text(set_of("t1.dat"), 2560), "after the restore");
}

TEST_F(BackupCrashTest, a_crash_during_a_restore_leaves_the_database_as_it_was) {
    ASSERT_TRUE(crashed_run(&work_then_kill));
    restart();
    tm_exit();
    install_.write_file("data/sales/t1.dat", file_bytes("data/sales/t1.dat").replace(3072, 7, "damaged"));
    const std::string damaged = file_bytes("data/sales/t1.dat");
    save_state("before_restore");
    for (const char* point : {"restore.after_set_delete", "restore.mid_redo"}) {
        SCOPED_TRACE(point);
        load_state("before_restore");
        FakeDictionary::load();
        ASSERT_TRUE(crashed_at(point, 1, CrashMode::kKeep, 1, [] {}, [] {
            ASSERT_EQ(warm_start(), 0);
            int32_t number = 0;
            current()->restore(kSales, &number);
        }));
        ASSERT_EQ(warm_start(), 0);
        tm_exit();
        EXPECT_EQ(file_bytes("data/sales/t1.dat"), damaged);
    }
}

// A backup record whose name would leave its folder fails the restore with -12677.
TEST_F(BackupCrashTest, a_backup_record_with_a_bad_name_is_refused) {
    ASSERT_TRUE(crashed_run(&work_then_kill));
    std::string log = file_bytes("logs/AA000001.LOG");
    const size_t at = log.find("t1.dat");
    ASSERT_NE(at, std::string::npos);
    size_t record = log.find("t1.dat", at + 1);
    while (record != std::string::npos &&
           load_le16(reinterpret_cast<const uint8_t*>(log.data() + record - logfmt::kFdbName + logfmt::kType)) !=
               logfmt::kBackupSet) {
        record = log.find("t1.dat", record + 1);
    }
    ASSERT_NE(record, std::string::npos);
    log.replace(record, 6, "../t1\0", 6);
    install_.write_file("logs/AA000001.LOG", log);
    restart();
    int32_t number = 0;
    EXPECT_EQ(primary_error(restore(kSales, &number)), kLogFileCorrupted);
}

// A REPLACE backup cut short at each step up to its commit leaves the previous backup
// complete and restorable; after its commit the older backup's rows go first.
TEST_F(BackupCrashTest, a_replace_cut_short_keeps_the_previous_backup_restorable) {
    struct Case {
        const char* point;
        bool committed;
        bool older_rows;  // the older backup's rows are still there
    };
    const auto setup = [] {
        cold_start();
        const uint32_t set = new_set("t1.dat", 8192);
        new_set("t1.ind", 4096);
        commit_text(set, 512, "before");
        int32_t number = 0;
        ASSERT_EQ(current()->backup(kSales, {"t1.dat", "t1.ind"}, &number), 0);
        commit_text(set, 1024, "after");
    };
    for (const char* folder : {"r0", "r1"}) std::filesystem::create_directories(install_.path(folder));
    save_state("empty");
    for (const Case c : {Case{"bup.after_copy_sync", false, true}, Case{"bup.after_rows", false, true},
                         Case{"bup.after_commit", true, true}, Case{"bup.mid_replace_delete", true, false}}) {
        SCOPED_TRACE(c.point);
        load_state("empty");
        reset_master();
        ASSERT_TRUE(crashed_at(c.point, 1, CrashMode::kKeep, 1, setup, [] {
            int32_t number = 0;
            current()->backup(kSales, {"t1.dat", "t1.ind"}, &number, kBackupReplace);
        }));
        restart();
        EXPECT_EQ(backup_row(kSales, 1) != nullptr, c.older_rows);
        EXPECT_EQ(backup_row(kSales, 2) != nullptr, c.committed);
        if (c.older_rows) {
            EXPECT_TRUE(exists("data/sales.bup/1/t1.dat"));
        }
        int32_t number = c.older_rows ? 1 : 2;
        ASSERT_EQ(restore(kSales, &number), 0);
        EXPECT_EQ(read_text(set_of("t1.dat"), 1024), "after");
        tm_exit();
    }
}

}  // namespace
}  // namespace qx::test

#endif
