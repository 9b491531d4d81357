// REPLACE, BACKUP TABLE and long-running backups: older backups leave only once the new
// one has committed, a table's later copy joins the latest backup, and a backup's log
// is held while it runs.
#include "tests/trans/backup_fixture.h"

#include "common/log/error_registry.h"
#include "common/process/ticks_and_wait.h"
#include "trans/log/log_slots.h"

namespace qx::test {
namespace {

class ReplaceTest : public BackupTest {
  protected:
    // t1 ("before" at 512) and t2, backed up as backup 1.
    uint32_t first_backup() {
        const uint32_t set = new_set("t1.dat", 8192);
        new_set("t2.dat", 4096);
        commit_text(set, 512, "before");
        int32_t number = 0;
        EXPECT_EQ(backup(kSales, {"t1.dat", "t2.dat"}, &number), 0);
        EXPECT_EQ(number, 1);
        return set;
    }
    bool has_partitions(int32_t number) {
        for (const auto& r : rows_of(1, kSysPartitionsTable)) {
            if (r.at(kColPartitionGroup).number == number) return true;
        }
        return false;
    }
};

TEST_F(ReplaceTest, older_backups_on_the_same_device_leave_after_the_commit) {
    cold_start();
    const uint32_t set = first_backup();
    commit_text(set, 512, "second");
    int32_t number = 0;
    ASSERT_EQ(backup(kSales, {"t1.dat", "t2.dat"}, &number, kBackupReplace), 0);
    EXPECT_EQ(number, 2);
    EXPECT_EQ(FakeProcesses::alive(), 0);
    EXPECT_EQ(backup_row(kSales, 1), nullptr);
    EXPECT_FALSE(has_partitions(1));
    EXPECT_FALSE(exists("data/sales.bup/1"));
    ASSERT_NE(backup_row(kSales, 2), nullptr);
    EXPECT_TRUE(has_partitions(2));
    EXPECT_TRUE(exists("data/sales.bup/2/t1.dat"));
    commit_text(set, 512, "damage");
    number = 0;
    ASSERT_EQ(restore(kSales, &number), 0);
    EXPECT_EQ(number, 2);
    EXPECT_EQ(read_text(set, 512), "damage");  // redone: committed after backup 2
}

TEST_F(ReplaceTest, an_aborted_replace_leaves_the_previous_backup) {
    cold_start();
    first_backup();
    const std::string before = file_bytes("data/sales.bup/1/t1.dat");
    int32_t number = 0;
    ASSERT_EQ(backup(kSales, {"t1.dat", "t2.dat"}, &number, kBackupReplace, nullptr, false), 0);
    EXPECT_EQ(FakeProcesses::alive(), 0);
    EXPECT_EQ(backup_row(kSales, 2), nullptr);
    ASSERT_NE(backup_row(kSales, 1), nullptr);
    EXPECT_TRUE(has_partitions(1));
    EXPECT_EQ(file_bytes("data/sales.bup/1/t1.dat"), before);
    number = 0;
    ASSERT_EQ(restore(kSales, &number), 0);
    EXPECT_EQ(number, 1);
}

TEST_F(ReplaceTest, without_replace_older_backups_stay) {
    cold_start();
    first_backup();
    int32_t number = 0;
    ASSERT_EQ(backup(kSales, {"t1.dat"}, &number), 0);
    EXPECT_NE(backup_row(kSales, 1), nullptr);
    EXPECT_TRUE(exists("data/sales.bup/1/t1.dat"));
    EXPECT_TRUE(exists("data/sales.bup/2/t1.dat"));
}

// BACKUP TABLE: the table's new copy joins the latest backup under a fresh name; a
// restore of that backup gives the table as of the later copy plus redo.
TEST_F(ReplaceTest, a_table_backed_up_into_the_latest_backup_restores_from_its_later_copy) {
    cold_start();
    const uint32_t set = first_backup();
    const std::string earlier = file_bytes("data/sales.bup/1/t1.dat");
    commit_text(set, 1024, "before the table backup");
    const TransactionHandle t = begin();
    int32_t number = 0;
    ASSERT_EQ(bup_use(kSales, &number, t), 0);
    EXPECT_EQ(number, 1);
    ASSERT_EQ(backup_set(t, kSales, number, "t1.dat", 0, kBackupTableFlags), 0);
    ASSERT_EQ(bup_commit(kSales, number), 0);
    ASSERT_EQ(tm_commit(t), 0);
    EXPECT_EQ(file_bytes("data/sales.bup/1/t1.dat"), earlier);  // the earlier copy stays
    std::vector<std::string> copies;
    for (const auto& f : std::filesystem::directory_iterator(install_.path("data/sales.bup/1"))) {
        copies.push_back(f.path().filename().string());
    }
    EXPECT_EQ(copies.size(), 3u);  // t1.dat, t2.dat and the later copy of t1
    commit_text(set, 1536, "after the table backup");
    // The earlier copy is damaged: only the later copy and redo can bring the rows back.
    install_.write_file("data/sales.bup/1/t1.dat", std::string(earlier.size(), '\0'));
    number = 0;
    ASSERT_EQ(restore(kSales, &number), 0);
    EXPECT_EQ(read_text(set, 512), "before");
    EXPECT_EQ(read_text(set, 1024), "before the table backup");
    EXPECT_EQ(read_text(set, 1536), "after the table backup");
}

// Other work that passes the log threshold twice does not abort a backup: its log is
// held and the active log grows past its threshold; only the forced switch aborts it.
TEST_F(ReplaceTest, a_long_backup_holds_its_log_until_the_switch_limit) {
    cold_start();
    trans_settings.log_threshold = 4096;
    const uint32_t t1 = new_set("t1.dat", 4096);
    const uint32_t filler = new_set("filler.dat", 65536);
    const TransactionHandle t = begin();
    int32_t db = 0;
    int32_t number = 0;
    ASSERT_EQ(bup_begin("sales", &db, &number, t, kCreator, nullptr, nullptr, nullptr, 1), 0);
    ASSERT_EQ(backup_set(t, kSales, number, "t1.dat"), 0);
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 60; ++i) {
            const std::string text = "filler " + std::to_string(round) + " " + std::to_string(i);
            commit_text(filler, static_cast<uint32_t>(i) * 1024, text.c_str());
        }
        rm_service(get_ticks());
    }
    EXPECT_EQ(tm_active(t), 0);
    EXPECT_EQ(log_file[active_log].log_number, 2);
    EXPECT_GT(slot_end(log_file[active_log]), int64_t{2} * 4096);
    EXPECT_TRUE(log_slot_held(1));
    log_file[active_log].buffer_start = kLogSwitchLimit + 1;
    rm_service(get_ticks());
    EXPECT_EQ(rm_state, 1);
    EXPECT_EQ(tm_active(t), kLogOverwritten);
    EXPECT_FALSE(backup_running(kSales, 0));
    EXPECT_EQ(bup_commit(kSales, number), kNoBackupRunning);
    (void)t1;
}

}  // namespace
}  // namespace qx::test
