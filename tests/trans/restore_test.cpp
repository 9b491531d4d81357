// Restore and redo: sets copied back at their backup records, committed work redone,
// quit rules, the errors of missing backups and logs, and the SysTables marks.
#include "tests/trans/backup_fixture.h"

#include <algorithm>

#include "common/log/error_registry.h"
#include "common/time/timestamp.h"
#include "tests/trans/manual_clock.h"
#include "trans/files/packed_descriptor.h"
#include "trans/log/log_slots.h"
#include "trans/support/support_lists.h"

namespace qx::test {
namespace {

class RestoreTest : public BackupTest {
  protected:
    // t1 (data and index) with "before" at 512, backed up as backup 1.
    uint32_t backed_up(std::vector<std::string> more = {}) {
        const uint32_t set = new_set("t1.dat", 8192);
        new_set("t1.ind", 4096);
        commit_text(set, 512, "before");
        std::vector<std::string> files = {"t1.dat", "t1.ind"};
        files.insert(files.end(), more.begin(), more.end());
        int32_t number = 0;
        EXPECT_EQ(backup(kSales, files, &number), 0);
        EXPECT_EQ(number, 1);
        return set;
    }
    ResultCode restore_latest(int32_t option = 1, QuitRule quit = QuitRule{}) {
        int32_t number = 0;
        return restore(kSales, &number, option, quit);
    }
    // One log service pass with a tiny threshold: the active log is switched.
    static void switch_log() {
        const uint32_t threshold = trans_settings.log_threshold;
        trans_settings.log_threshold = 100;
        const int32_t before = log_file[active_log].log_number;
        rm_service(get_ticks());
        trans_settings.log_threshold = threshold;
        ASSERT_EQ(log_file[active_log].log_number, before + 1);
    }
    // Moves every log no longer needed to the archive folder.
    static void archive_logs() {
        for (int round = 0; round < 8; ++round) {
            try_move_log_offline();
            for (int steps = 0; steps < 1000; ++steps) {
                arc_serv();
                if (archiver_state() == kArchiverIdle) break;
            }
        }
    }
    // Backup 1, then "in log 2" committed in log 2 and "in log 3" in log 3; each log
    // begins with a checkpoint later than the backup's commit.
    uint32_t three_logs(ManualClock& clock) {
        const uint32_t set = backed_up();
        clock.advance(5000);
        switch_log();
        commit_text(set, 1024, "in log 2");
        clock.advance(5000);
        switch_log();
        commit_text(set, 1536, "in log 3");
        return set;
    }
    // t2 deleted (not restorably) after the backup, then the restore with the option.
    ResultCode deleted_after_backup(int32_t option) {
        cold_start();
        const uint32_t t2 = new_set("t2.dat", 4096);
        backed_up({"t2.dat"});
        const TransactionHandle t = begin();
        EXPECT_EQ(rm_delete(t, t2), 0);
        EXPECT_EQ(tm_commit(t), 0);
        return restore_latest(option);
    }
    // The stamp of the last create record of the file of database 7 in the online logs.
    uint32_t create_stamp(const std::string& file) {
        uint32_t stamp = 0;
        for (int log = 1; log < 10; ++log) {
            char name[32];
            std::snprintf(name, sizeof(name), "logs/AA%06d.LOG", log);
            if (!exists(name)) continue;
            const std::string bytes = file_bytes(name);
            for (size_t at = 0; at + 12 <= bytes.size();) {
                const auto* r = reinterpret_cast<const uint8_t*>(bytes.data() + at);
                if (load_le16(r) != logfmt::kStartMark) break;
                const uint32_t length = load_le32(r + logfmt::kLength);
                if (length < 12 || at + length > bytes.size()) break;
                FileDescriptorBlock fdb{};
                if (load_le16(r + logfmt::kType) == logfmt::kCreateSet &&
                    from_log_fdb(r + logfmt::kFdbPacked, length - logfmt::kFdbPacked - 2, &fdb) == 0 &&
                    fdb.database == kSales && file == fdb.name) {
                    stamp = load_le32(r + logfmt::kFdbStamp);
                }
                at += length;
            }
        }
        return stamp;
    }
};

TEST_F(RestoreTest, committed_work_after_the_backup_is_redone_and_aborted_work_is_not) {
    cold_start();
    const uint32_t set = backed_up();
    commit_text(set, 1024, "after");
    const TransactionHandle aborted = begin();
    write_text(aborted, set, 1536, "aborted");
    tm_rollback(aborted);
    commit_text(set, 512, "changed");
    commit_text(set, 2048, "damage");  // undone by nothing: the restore redoes it too
    ASSERT_EQ(restore_latest(), 0);
    EXPECT_EQ(read_text(set, 512), "changed");
    EXPECT_EQ(read_text(set, 1024), "after");
    EXPECT_EQ(read_text(set, 1536), "");
    EXPECT_EQ(number_of(table_row(kSales, "t1"), kColTableNotRestored), 0);
    EXPECT_EQ(number_of(table_row(kSales, "t1"), kColTableRebuildIndex), 0);
    EXPECT_EQ(log_hold_count(), 0);
}

TEST_F(RestoreTest, a_restored_file_carries_the_stamp_of_its_create_record) {
    cold_start();
    const uint32_t set = backed_up();
    uint32_t before = 0;
    ASSERT_EQ(rm_set_stamp(set, &before), 0);
    ASSERT_EQ(restore_latest(), 0);
    group_flush();
    const uint32_t created = create_stamp("t1.dat");
    EXPECT_NE(created, before);
    EXPECT_EQ(load_le32(file_bytes("data/sales/t1.dat").data() + 48), created);
    uint32_t now = 0;
    ASSERT_EQ(rm_set_stamp(set, &now), 0);
    EXPECT_EQ(now, created);
    // The backup's copy still carries the stamp the set had.
    EXPECT_EQ(load_le32(file_bytes("data/sales.bup/1/t1.dat").data() + 48), before);
}

TEST_F(RestoreTest, a_set_deleted_after_the_backup_marks_its_table) {
    ASSERT_EQ(deleted_after_backup(1), 0);
    EXPECT_EQ(number_of(table_row(kSales, "t2"), kColTableNotRestored), 1);
    EXPECT_EQ(number_of(table_row(kSales, "t1"), kColTableNotRestored), 0);
}

TEST_F(RestoreTest, a_set_deleted_after_the_backup_refuses_a_complete_restore) {
    const ResultCode code = deleted_after_backup(0);
    EXPECT_EQ(primary_error(code), kRestoreIncomplete);
    ErrorDescription d{};
    ASSERT_TRUE(get_error_description(code, &d));
    EXPECT_STREQ(d.file_name, "sales/t2.dat");
    EXPECT_EQ(number_of(table_row(kSales, "t2"), kColTableNotRestored), 0);
}

TEST_F(RestoreTest, missing_backups_and_logs_are_named) {
    cold_start();
    int32_t number = 0;
    EXPECT_EQ(restore(kSales, &number), kNoDatabaseBackup);
    backed_up();
    number = 2;
    EXPECT_EQ(restore(kSales, &number), kBackupNotFound);
    // The backup's log is not in the history.
    rows_of(1, kSysBackupsTable)[0][kColBackupLogNumber].number = 9;
    number = 0;
    EXPECT_EQ(primary_error(restore(kSales, &number)), kInitialBackupLogMissing);
    EXPECT_EQ(log_hold_count(), 0);
}

TEST_F(RestoreTest, quit_rule_two_ends_at_the_first_checkpoint_after_its_time) {
    ManualClock clock;
    cold_start();
    const uint32_t set = backed_up();
    clock.advance(5000);
    QuitRule quit{};
    quit.kind = kQuitAtTime;
    timestamp(&quit.time);  // before the first checkpoint after the backup
    clock.advance(5000);
    commit_text(set, 1024, "before the checkpoint");
    ASSERT_EQ(sync_checkpoint(active_log, kNoBudget, nullptr), 1);
    clock.advance(10000);
    commit_text(set, 1536, "after the checkpoint");
    ASSERT_EQ(sync_checkpoint(active_log, kNoBudget, nullptr), 1);
    ASSERT_EQ(restore_latest(1, quit), 0);
    EXPECT_EQ(read_text(set, 1024), "before the checkpoint");
    EXPECT_EQ(read_text(set, 1536), "");
}

TEST_F(RestoreTest, quit_rule_one_reads_no_log_after_its_own) {
    ManualClock clock;
    cold_start();
    const uint32_t set = three_logs(clock);
    QuitRule quit{};
    quit.kind = kQuitAtLog;
    quit.restart_id = 1;
    quit.log_number = 2;
    located_logs().clear();
    ASSERT_EQ(restore_latest(1, quit), 0);
    EXPECT_EQ(read_text(set, 1024), "in log 2");
    EXPECT_EQ(read_text(set, 1536), "");
    EXPECT_EQ(std::count(located_logs().begin(), located_logs().end(), 3), 0);
    EXPECT_EQ(std::count(located_logs().begin(), located_logs().end(), 2), 1);
}

TEST_F(RestoreTest, the_logs_after_the_backup_are_read_to_their_end) {
    ManualClock clock;
    cold_start();
    const uint32_t set = three_logs(clock);
    commit_text(set, 512, "last");
    ASSERT_EQ(restore_latest(), 0);
    EXPECT_EQ(read_text(set, 512), "last");
    EXPECT_EQ(read_text(set, 1024), "in log 2");
    EXPECT_EQ(read_text(set, 1536), "in log 3");
}

// A log of the sequence that is gone, or whose header names another log.
TEST_F(RestoreTest, a_missing_or_foreign_log_is_named_and_fails_the_restore) {
    ManualClock clock;
    cold_start();
    three_logs(clock);
    switch_log();  // log 3 is complete, log 4 active
    switch_log();
    archive_logs();
    ASSERT_TRUE(exists("archive/ZA000003.LOG"));
    const std::string log3 = file_bytes("archive/ZA000003.LOG");
    for (int foreign = 0; foreign < 2; ++foreign) {
        SCOPED_TRACE(foreign);
        if (foreign) {
            install_.write_file("archive/ZA000003.LOG", file_bytes("archive/ZA000002.LOG"));
        } else {
            std::filesystem::remove(install_.path("archive/ZA000003.LOG"));
        }
        const ResultCode code = restore_latest();
        EXPECT_EQ(primary_error(code), kRestoreLogDeleted);
        ErrorDescription d{};
        ASSERT_TRUE(get_error_description(code, &d));
        EXPECT_NE(std::string(d.file_name).find("AA000003.LOG"), std::string::npos);
        EXPECT_EQ(number_of(table_row(kSales, "t1"), kColTableNotRestored), 0);
        install_.write_file("archive/ZA000003.LOG", log3);
    }
}

// Quit rule 3 ends the replay at the last complete record after the backup point.
TEST_F(RestoreTest, quit_rule_three_ends_quietly_at_a_missing_log) {
    ManualClock clock;
    cold_start();
    const uint32_t set = three_logs(clock);
    switch_log();
    switch_log();
    archive_logs();
    std::filesystem::remove(install_.path("archive/ZA000003.LOG"));
    start_log();
    QuitRule quit{};
    quit.kind = kQuitQuietly;
    ASSERT_EQ(restore_latest(1, quit), 0);
    EXPECT_EQ(read_text(set, 1024), "in log 2");
    EXPECT_EQ(read_text(set, 1536), "");
    EXPECT_NE(log_text().find("ends at log (1, 3)"), std::string::npos) << log_text();
}

// Errors of a copy are never dropped: the restore fails and marks nothing.
TEST_F(RestoreTest, quit_rule_three_keeps_a_failed_copy) {
    cold_start();
    const uint32_t set = backed_up();
    commit_text(set, 1024, "after");
    CrashSim::inject(FaultOp::kOpen, "sales.bup/1/t1.dat", 1, EIO);
    QuitRule quit{};
    quit.kind = kQuitQuietly;
    const ResultCode code = restore_latest(1, quit);
    EXPECT_EQ(primary_error(code), kSystemIoError);
    EXPECT_EQ(number_of(table_row(kSales, "t1"), kColTableNotRestored), 0);
    EXPECT_EQ(number_of(table_row(kSales, "t1"), kColTableRebuildIndex), 0);
    EXPECT_EQ(read_text(set, 1024), "after");  // rolled back: as before the restore
}

// The Master database comes back from the backup the restart file describes, in a
// transaction of its own, its processes run until the restore ends.
TEST_F(RestoreTest, the_master_database_is_restored_from_the_restart_file) {
    cold_start();
    const uint32_t set = new_set("m1.dat", 8192, 1);
    commit_text(set, 512, "master row");
    int32_t number = 0;
    ASSERT_EQ(backup(1, {"m1.dat"}, &number), 0);
    commit_text(set, 1024, "later master row");
    int32_t restored = 0;
    const ResultCode code = restore_master_db(&restored, 1, nullptr);
    ASSERT_EQ(code, 0) << primary_error(code);
    EXPECT_EQ(restored, number);
    EXPECT_EQ(read_text(set, 512), "master row");
    EXPECT_EQ(read_text(set, 1024), "later master row");
    EXPECT_EQ(FakeProcesses::alive(), 0);
    EXPECT_EQ(log_hold_count(), 0);
}

TEST_F(RestoreTest, blobs_come_back_unless_the_database_has_them) {
    cold_start();
    new_set("t3.dat", 4096);
    write_blob(0x00000011, "kept");
    write_blob(0x02000022, "copied back");
    BlobTable::rows() = {0x00000011, 0x02000022};
    int32_t number = 0;
    ASSERT_EQ(backup(kSales, {"t3.dat"}, &number), 0);
    write_blob(0x00000011, "changed since");
    std::filesystem::remove(install_.path(blob_path("sales", 0x02000022)));
    ASSERT_EQ(restore(kSales, &number), 0);
    EXPECT_EQ(file_bytes(blob_path("sales", 0x00000011)), "changed since");
    EXPECT_EQ(file_bytes(blob_path("sales", 0x02000022)), "copied back");
}

}  // namespace
}  // namespace qx::test
