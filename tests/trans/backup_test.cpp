// Online backup: beginning one, copying sets and blobs under the caller's locks, the
// records in the log, the rows in the Master database and the end of a failed backup.
#include "tests/trans/backup_fixture.h"

#include "trans/log/log_reader.h"
#include "trans/restart/restart_file.h"

namespace qx::test {
namespace {

// The log records of the type in the online log file, as (position, bytes).
std::vector<std::pair<int32_t, std::string>> records_of(const std::string& bytes, uint16_t type) {
    // Walks the records from byte 0 by their own lengths, so the header at the start of the file
    // has to carry the start mark and a length too, or the result is empty.
    std::vector<std::pair<int32_t, std::string>> out;
    for (size_t at = 0; at + 12 <= bytes.size();) {
        const auto* r = reinterpret_cast<const uint8_t*>(bytes.data() + at);
        // Bytes without the start mark end the walk, so whatever follows the last record is not
        // taken for one.
        if (load_le16(r) != logfmt::kStartMark) break;
        const uint32_t length = load_le32(r + logfmt::kLength);
        // A length below 12 could not cover the fields just read, and a length of 0 would keep the
        // loop in place forever; a record running past the end of the file is dropped.
        if (length < 12 || at + length > bytes.size()) break;
        if (logfmt::base_type(load_le16(r + logfmt::kType)) == type) {
            out.push_back({static_cast<int32_t>(at), bytes.substr(at, length)});
        }
        at += length;
    }
    return out;
}

TEST_F(BackupTest, a_backup_gets_the_next_number_and_its_own_folder_name) {
    cold_start();
    // The number comes from the database's row in Master: the last backup was 4, so this one
    // becomes 5 and its name "sales.bup/5".
    rows_of(1, kSysDatabasesTable)[1][kColLastBackup].number = 4;
    const TransactionHandle t = begin();
    int32_t db = 0;
    int32_t number = 0;
    ASSERT_EQ(bup_begin("sales", &db, &number, t, kCreator, nullptr, nullptr, nullptr, 1), 0);
    EXPECT_EQ(db, kSales);
    EXPECT_EQ(number, 5);
    EXPECT_EQ(FakeNameRegistry::name_of(kNameBackup, kSales, 5), "sales.bup/5");
    int32_t second = 0;
    // One database runs one backup at a time, even when the same transaction asks again.
    EXPECT_EQ(bup_begin("sales", &db, &second, t, kCreator, nullptr, nullptr, nullptr, 1), kBackupRunning);
    EXPECT_EQ(bup_abort(kSales, 5, kTransactionAborted), 0);
    EXPECT_FALSE(FakeNameRegistry::has(kNameBackup, kSales, 5));
    // The first abort already removed the backup and its registered name, so a second one finds
    // nothing to end and says so.
    EXPECT_EQ(bup_abort(kSales, 5, kTransactionAborted), kNoBackupRunning);
    tm_rollback(t);
}

TEST_F(BackupTest, a_name_over_35_characters_is_refused_before_anything_is_declared) {
    cold_start();
    // With no earlier backup the number is 1, so the name would have 30 + 5 + 1 = 36 characters,
    // one over the limit.
    rows_of(1, kSysDatabasesTable)[1][kColDatabasePath].text = std::string(30, 's');
    const TransactionHandle t = begin();
    int32_t db = 0;
    int32_t number = 0;
    EXPECT_EQ(bup_begin("sales", &db, &number, t, kCreator, nullptr, nullptr, nullptr, 1), ENAMETOOLONG);
    // The refusal must leave no declared name and no running backup, as the caller has no number
    // with which to abort one.
    EXPECT_EQ(declared(), 0);
    EXPECT_FALSE(backup_running(kSales, 0));
    tm_rollback(t);
}

TEST_F(BackupTest, a_small_set_is_copied_in_one_turn_byte_for_byte_with_its_stamp) {
    cold_start();
    const uint32_t set = new_set("t1.dat", 20000);
    commit_text(set, 4096, "row one");
    const TransactionHandle t = begin();
    int32_t db = 0;
    int32_t number = 0;
    ASSERT_EQ(bup_begin("sales", &db, &number, t, kCreator, nullptr, nullptr, nullptr, 1), 0);
    // The copy relies on the caller's shared lock, so it must be held before start_backup_set is
    // called; the next test shows the refusal without it.
    ASSERT_EQ(sql_lock_set(t, set, SetLockMode::SharedLock, nullptr, nullptr), 0);
    ResultCode code = kOk;
    // Remembers where the journal stands, so that syncs and log writes made while setting up the
    // set do not count.
    const size_t journal = CrashSim::journal().size();
    // Returns the id of the started process, or 0 with the reason in code. The copy itself happens
    // only in drive(), and its result is read from the process afterwards.
    const int32_t id = start_backup_set(process_, kSales, number, 0, set, 0, &code);
    ASSERT_NE(id, 0) << code;
    drive();
    ASSERT_EQ(FakeProcesses::result_of(id), 0);
    // Synced before recorded: the copy, its folder, then the log write of its record.
    size_t file_sync = 0, folder_sync = 0, log_write = 0;
    for (size_t i = journal; i < CrashSim::journal().size(); ++i) {
        const std::string& line = CrashSim::journal()[i];
        if (line.rfind("fsync ", 0) == 0 && line.find("sales.bup/1/t1.dat") != std::string::npos && file_sync == 0) {
            file_sync = i;
        }
        // A folder sync counts only after the file's own sync, because an earlier one would not
        // prove that the finished copy's entry is on disk.
        if (line.rfind("syncdir ", 0) == 0 && line.find("sales.bup/1") != std::string::npos && file_sync != 0 &&
            folder_sync == 0) {
            folder_sync = i;
        }
        // Keeps the last log write, since others may come before the one that carries the record.
        if (line.rfind("write ", 0) == 0 && line.find(".LOG") != std::string::npos) log_write = i;
    }
    EXPECT_GT(file_sync, 0u);
    EXPECT_GT(folder_sync, file_sync);
    EXPECT_GT(log_write, folder_sync);
    const std::string copy = file_bytes("data/sales.bup/1/t1.dat");
    // The copy was read before this flush, so it already held the committed row; the flush only
    // brings the set's own file up to date for the comparison.
    ASSERT_EQ(rm_flush(set), 0);
    EXPECT_EQ(copy, file_bytes("data/sales/t1.dat"));
    uint32_t stamp = 0;
    ASSERT_EQ(rm_set_stamp(set, &stamp), 0);
    // The stamp lies little-endian at byte 48 of the file, and the copy must carry the set's
    // current one.
    EXPECT_EQ(load_le32(copy.data() + 48), stamp);
    EXPECT_NE(copy.find("row one"), std::string::npos);
    // One 35175 turn: the first read was short.
    int copies = 0;
    // Processes started by the backup take the ids after its own. The next three are searched for
    // those that ran and succeeded, and exactly one may be the copy, finished in a single step.
    for (int32_t p = id + 1; p < id + 4; ++p) {
        if (FakeProcesses::result_of(p) == 0 && FakeProcesses::steps_of(p) > 0) {
            ++copies;
            EXPECT_EQ(FakeProcesses::steps_of(p), 1);
        }
    }
    EXPECT_EQ(copies, 1);
    tm_rollback(t);
}

TEST_F(BackupTest, a_set_the_backup_does_not_hold_in_s_is_refused_and_not_copied) {
    cold_start();
    new_set("t1.dat", 4096);
    start_log();
    const TransactionHandle t = begin();
    int32_t db = 0;
    int32_t number = 0;
    ASSERT_EQ(bup_begin("sales", &db, &number, t, kCreator, nullptr, nullptr, nullptr, 1), 0);
    // No lock at all and a lock weaker than shared must both be refused; the first pass takes no
    // lock.
    for (SetLockMode mode : {SetLockMode::NoLock, SetLockMode::SharedRowIntensionLock}) {
        const uint32_t set = set_of("t1.dat");
        if (mode != SetLockMode::NoLock) {
            ASSERT_EQ(sql_lock_set(t, set, mode, nullptr, nullptr), 0);
        }
        ResultCode code = kOk;
        EXPECT_EQ(start_backup_set(process_, kSales, number, 0, set, 0, &code), 0);
        // The cast keeps the low 16 bits, so only that part of the result code is compared.
        EXPECT_EQ(static_cast<uint16_t>(code), 52675);
    }
    EXPECT_FALSE(exists("data/sales.bup/1/t1.dat"));
    EXPECT_NE(log_text().find("not locked for its copy"), std::string::npos);
    tm_rollback(t);
}

TEST_F(BackupTest, commit_writes_the_records_rows_and_the_log_header) {
    cold_start();
    // The log's row exists before the backup, so the commit has to update its archive columns; the
    // loop below looks for this row by log number 1.
    rows_of(1, kSysLogsTable).push_back(row({{kColRestartId, 1}, {kColLogNumber, 1}}, {{kColState, "Active"}}));
    new_set("t1.dat", 4096);
    new_set("t1.ind", 4096);
    int32_t number = 0;
    ASSERT_EQ(backup(kSales, {"t1.dat", "t1.ind"}, &number), 0);
    EXPECT_EQ(number, 1);
    // One backup record per set, each after its copy, the first one's place in the row.
    const std::string log = file_bytes("logs/AA000001.LOG");
    const auto records = records_of(log, logfmt::kBackupSet);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_STREQ(records[0].second.data() + logfmt::kFdbName, "t1.dat");
    EXPECT_STREQ(records[1].second.data() + logfmt::kFdbName, "t1.ind");
    EXPECT_EQ(number_of(&rows_of(1, kSysDatabasesTable)[1], kColLastBackup), 1);
    const FakeDictionary::Row* row = backup_row(kSales, 1);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(number_of(row, kColBackupCreator), kCreator);
    EXPECT_EQ(row->at(kColBackupName).text, "sales.bup/1");
    EXPECT_EQ(number_of(row, kColBackupRestartId), 1);
    EXPECT_EQ(number_of(row, kColBackupLogNumber), 1);
    // The row stores the position of the first set's record, which is t1.dat's, not that of the
    // last one.
    EXPECT_EQ(number_of(row, kColBackupFirst), records[0].first);
    EXPECT_EQ(number_of(row, kColBackupFlag), 1);
    EXPECT_FALSE(row->at(kColBackupStarted).null);
    EXPECT_FALSE(row->at(kColBackupCommitted).null);
    // The SysLogs row of the log: archived whatever item 510 says, onto device 3.
    bool log_row = false;
    for (const auto& r : rows_of(1, kSysLogsTable)) {
        if (r.at(kColLogNumber).number != 1) continue;
        // Without this flag a missing row would pass unnoticed, because the checks in the loop
        // would simply not run.
        log_row = true;
        EXPECT_EQ(number_of(&r, kColArchiveMode), 1);
        EXPECT_EQ(number_of(&r, kColArchiveDevice), 3);
    }
    EXPECT_TRUE(log_row);
    const auto* header = reinterpret_cast<const uint8_t*>(log.data());
    EXPECT_TRUE(load_le16(header + logfmt::kHdrFlags) & logfmt::kBackupFlag);
    EXPECT_EQ(load_le32(header + logfmt::kHdrBackupDb), uint32_t{kSales});
    EXPECT_EQ(load_le32(header + logfmt::kHdrBackupNumber), 1u);
    EXPECT_EQ(load_le32(header + logfmt::kHdrBackupDevice), 3u);
    // The synchronous checkpoint follows the last backup record.
    const auto checkpoints = records_of(log, logfmt::kCheckpoint);
    ASSERT_FALSE(checkpoints.empty());
    // Earlier checkpoints may be in the log, so the last one is compared with the second and final
    // backup record.
    EXPECT_GT(checkpoints.back().first, records[1].first);
    // The hold that keeps the log while a backup runs must be gone after the commit.
    EXPECT_EQ(log_hold_count(), 0);
}

TEST_F(BackupTest, a_master_backup_is_described_in_the_restart_file) {
    cold_start();
    // The last argument puts the set into database 1, Master, which the backup below names.
    new_set("m1.dat", 4096, 1);
    int32_t number = 0;
    ASSERT_EQ(backup(1, {"m1.dat"}, &number), 0);
    int32_t found = 0;
    uint8_t image[kDescSize] = {};
    ASSERT_EQ(use_database_backup(1, &found, image), 0);
    EXPECT_EQ(found, number);
    BackupDescription d{};
    ASSERT_EQ(load_backup_description(image, &d), 0);
    EXPECT_STREQ(d.name, "Master.bup/1");
    // The description and the row in Master must give the same first position, as both describe
    // the same backup.
    EXPECT_EQ(d.first_position, number_of(backup_row(1, 1), kColBackupFirst));
    EXPECT_EQ(d.log_number, 1);
    EXPECT_EQ(d.flag, 1);
}

TEST_F(BackupTest, blobs_of_a_table_land_in_the_backup_blob_folder) {
    cold_start();
    new_set("t3.dat", 4096);
    // An empty table with blob columns: no blob file, the set still copied.
    int32_t number = 0;
    ASSERT_EQ(backup(kSales, {"t3.dat"}, &number), 0);
    EXPECT_TRUE(exists("data/sales.bup/1/t3.dat"));
    EXPECT_FALSE(exists("data/sales.bup/1/SysBlobs"));
    EXPECT_EQ(BlobTable::opens(), 0);
    write_blob(0x01000002, "first blob");
    write_blob(0x00000007, std::string(70000, 'b'));  // more than one piece
    // The zero stands for a row without a blob; the scan must pass over it and still reach the id
    // behind it.
    BlobTable::rows() = {0x01000002, 0, 0x00000007};
    // This is the second backup of the database, so the blobs are looked for under "sales.bup/2".
    ASSERT_EQ(backup(kSales, {"t3.dat"}, &number), 0);
    EXPECT_EQ(file_bytes(blob_path("sales.bup/2", 0x01000002)), "first blob");
    EXPECT_EQ(file_bytes(blob_path("sales.bup/2", 0x00000007)), std::string(70000, 'b'));
    EXPECT_EQ(BlobTable::opens(), 0);  // scan and table closed
}

// No row buffer can be sized without the table's row size: the backup fails before the
// scan writes a row anywhere.
TEST_F(BackupTest, a_table_with_blobs_and_no_row_size_fails_before_its_scan) {
    cold_start();
    new_set("t3.dat", 4096);
    write_blob(0x01000002, "first blob");
    BlobTable::rows() = {0x01000002};
    // Registers the tables without the row size, while the blob and its row are in place, so only
    // the missing size can stop the copy.
    register_tables(false);
    int32_t number = 0;
    EXPECT_EQ(backup(kSales, {"t3.dat"}, &number), kServerNotInitialized);
    EXPECT_FALSE(exists(blob_path("sales.bup/1", 0x01000002)));
    EXPECT_EQ(BlobTable::opens(), 0);
}

TEST_F(BackupTest, a_failing_copy_ends_the_backup_and_leaves_older_backups) {
    cold_start();
    new_set("t1.dat", 4096);
    new_set("t2.dat", 4096);
    int32_t first = 0;
    ASSERT_EQ(backup(kSales, {"t1.dat", "t2.dat"}, &first), 0);
    const std::string older = file_bytes("data/sales.bup/1/t2.dat");
    // The fault strikes t2.dat of backup 2, after t1.dat was named first in the list, so the
    // clean-up has a finished copy to remove as well as a broken one.
    CrashSim::inject(FaultOp::kWrite, "sales.bup/2/t2.dat", 1, EIO);
    const std::string folder = install_.path("elsewhere/");
    std::filesystem::create_directories(folder);
    int32_t second = 0;
    const ResultCode code = backup(kSales, {"t1.dat", "t2.dat"}, &second, 0, folder.c_str());
    EXPECT_EQ(primary_error(code), kSystemIoError);
    EXPECT_FALSE(backup_running(kSales, 0));
    EXPECT_EQ(backup_row(kSales, 2), nullptr);
    // The last number stays 1, so the next attempt takes 2 again and meets the same folder name.
    EXPECT_EQ(number_of(&rows_of(1, kSysDatabasesTable)[1], kColLastBackup), 1);
    EXPECT_FALSE(std::filesystem::exists(folder + "sales.bup/2/t2.dat"));  // the copy's own file
    EXPECT_FALSE(std::filesystem::exists(folder + "sales.bup/2/t1.dat"));  // the folder's files
    EXPECT_EQ(dropped_devices().size(), 3u);                                 // devices made for it
    EXPECT_EQ(file_bytes("data/sales.bup/1/t2.dat"), older);
    EXPECT_NE(backup_row(kSales, 1), nullptr);
}

TEST_F(BackupTest, a_folder_left_by_an_attempt_that_never_committed_is_emptied) {
    cold_start();
    new_set("t1.dat", 4096);
    // No backup has committed yet, so the next number is 1 and this is the very folder it will
    // use. The stale file and blob must go, or they would pass for part of the new backup.
    install_.write_file("data/sales.bup/1/stale.dat", "left over");
    std::filesystem::create_directories(install_.path("data/sales.bup/1/SysBlobs/blob00"));
    install_.write_file("data/sales.bup/1/SysBlobs/blob00/00000001.bin", "old blob");
    int32_t number = 0;
    ASSERT_EQ(backup(kSales, {"t1.dat"}, &number), 0);
    EXPECT_FALSE(exists("data/sales.bup/1/stale.dat"));
    // The table copied here writes no blobs, so a blob folder found now could only be the old one.
    EXPECT_FALSE(exists("data/sales.bup/1/SysBlobs"));
    EXPECT_TRUE(exists("data/sales.bup/1/t1.dat"));
}

}  // namespace
}  // namespace qx::test
