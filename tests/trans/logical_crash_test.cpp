// The logical undo log across crashes: kill -9 and simulated power losses at the
// crash points of row changes and of the undo, then the data server's restart with
// recovery and logical_recover_dbs.
#include <algorithm>

#include "common/process/ticks_and_wait.h"
#include "tests/trans/logical_fixture.h"
#include "trans/log/log_writer.h"
#include "trans/recovery/recovery.h"

#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS

namespace qx::test {
namespace {

std::vector<std::string> deletes(int from, int to) {
    std::vector<std::string> out;
    for (int row = from; row >= to; --row) out.push_back("del " + std::to_string(row));
    return out;
}

// Rows 1 to 3 with values 11 to 13, committed.
void commit_three_rows(ServerProcess* p) {
    LogicalTest::begin_user(p);
    for (int i = 1; i <= 3; ++i) LogicalTest::insert_row(p, 10 + i);
    ASSERT_EQ(tm_commit(LogicalTest::user_of(p)), 0);
    set_server_process_field(p, kSpTransaction, kNoTransaction);
}

FakeRowTable::Snapshot three_rows() {
    FakeRowTable::Snapshot s;
    for (int32_t row = 1; row <= 3; ++row) {
        s.rows[row] = {10, 10 + row};
        s.index[0][10 + row] = row;
        s.index[1][11 + row] = row;
    }
    s.records = 3;
    return s;
}

// Makes what the user transaction changed reach the files.
void write_everything() {
    SystemTest::group_flush();
    ASSERT_EQ(rm_flush(FakeRowTable::data_set()), 0);
    ASSERT_EQ(rm_flush(FakeRowTable::index_set()), 0);
}

TEST_F(LogicalTest, an_unfinished_user_transaction_is_undone_after_a_crash) {
    ASSERT_TRUE(crashed_run([] {
        ServerProcess* p = first_start();
        commit_three_rows(p);
        begin_user(p);
        insert_row(p, 21);
        delete_row(p, 2);
        insert_row(p, 22);
        write_everything();
    }));
    ASSERT_EQ(restart(false), 0);
    // The database's kind-7 record waits for the logical undo.
    EXPECT_EQ(rm_recovered_held(7), 1);
    EXPECT_EQ(logical_recovery_slots(), 1);
    ASSERT_EQ(logical_recover_dbs(), 0);
    EXPECT_EQ(rm_recovered_held(7), 0);
    EXPECT_EQ(FakeRowTable::calls(), (std::vector<std::string>{"del 5", "new 0 2", "new 1 2", "del 4"}));
    EXPECT_EQ(snapshot(), three_rows());
    // A second crash now finds nothing left to undo.
    tm_exit();
    FakeRowTable::calls().clear();
    ASSERT_EQ(restart(), 0);
    EXPECT_TRUE(FakeRowTable::calls().empty());
    EXPECT_EQ(snapshot(), three_rows());
}

// A committed undo is never repeated: its row number, used again by a committed
// insert, keeps the new row.
TEST_F(LogicalTest, a_committed_undo_is_not_repeated_after_a_crash) {
    ASSERT_TRUE(crashed_run([] {
        ServerProcess* p = first_start();
        begin_user(p);
        ASSERT_EQ(insert_row(p, 50), 1);
        ASSERT_EQ(rollback_user(p), 0);
        begin_user(p);
        ASSERT_EQ(insert_row(p, 60), 1);
        ASSERT_EQ(tm_commit(user_of(p)), 0);
        write_everything();
    }));
    ASSERT_EQ(restart(), 0);
    EXPECT_TRUE(FakeRowTable::calls().empty());
    const Snapshot s = snapshot();
    ASSERT_EQ(s.rows.size(), 1u);
    EXPECT_EQ(s.rows.at(1).value, 60);
}

// Whether the undo's commit reached the disk or not, the rows end as committed.
TEST_F(LogicalTest, a_crash_right_after_the_undo_committed_leaves_the_committed_rows) {
    for (const char* folder : {"r0", "r1"}) ::mkdir(install_.path(folder).c_str(), 0700);
    save_state("empty");
    for (CrashMode mode : {CrashMode::kKeep, CrashMode::kDrop}) {
        SCOPED_TRACE(mode == CrashMode::kKeep ? "keep" : "drop");
        load_state("empty");
        const bool died = crashed_at("llog.after_system_commit", 1, mode, 3, [] {}, [] {
            ServerProcess* p = first_start();
            commit_three_rows(p);
            group_flush();
            begin_user(p);
            insert_row(p, 30);
            delete_row(p, 1);
            rollback_user(p);
        });
        ASSERT_TRUE(died);
        ASSERT_EQ(restart(), 0);
        EXPECT_EQ(snapshot(), three_rows());
        tm_exit();
        LogicalLogDeInit();
    }
}

// Kills at every crash point an insert and a delete of an unfinished user transaction
// pass, under a power loss: no changed row survives without its undo, and no undo
// touches a row that was not changed.
TEST_F(LogicalTest, a_crash_at_each_step_of_a_row_change_leaves_the_committed_rows) {
    ASSERT_TRUE(crashed_run([] {
        ServerProcess* p = first_start();
        commit_three_rows(p);
        write_everything();
        ASSERT_EQ(rm_checkpoint(kNoTransaction, 1), 0);
    }));
    save_state("base");
    // Every hit under a power loss; every other one under a plain kill.
    for (CrashMode mode : {CrashMode::kDrop, CrashMode::kKeep}) {
        const uint32_t step = mode == CrashMode::kDrop ? 1 : 2;
        for (uint32_t hit = 1;; hit += step) {
            SCOPED_TRACE(std::string(mode == CrashMode::kDrop ? "drop" : "keep") + " hit " + std::to_string(hit));
            load_state("base");
            const bool died = crashed_at(nullptr, hit, mode, hit, [] { ASSERT_EQ(restart(), 0); }, [] {
                ServerProcess* p = FakeServerProcesses::make();
                FakeServerProcesses::set_current(p);
                begin_user(p);
                insert_row(p, 40);
                delete_row(p, 3);
                write_everything();
            });
            if (!died) break;
            FakeRowTable::calls().clear();
            ASSERT_EQ(restart(), 0);
            EXPECT_EQ(snapshot(), three_rows());
            tm_exit();
            LogicalLogDeInit();
        }
    }
}

TEST_F(LogicalTest, after_a_statement_rollback_a_crash_undoes_only_the_older_entries) {
    ASSERT_TRUE(crashed_run([] {
        ServerProcess* p = first_start();
        begin_user(p);
        for (int i = 1; i <= 5; ++i) insert_row(p, i);
        ASSERT_EQ(LLogStartSubTrans(p), 0);
        for (int i = 6; i <= 8; ++i) insert_row(p, i);
        ASSERT_EQ(LLogRollbackSubTrans(p), 0);
        ASSERT_EQ(LogicalLogExecute(p), 0);
        write_everything();
    }));
    ASSERT_EQ(restart(), 0);
    EXPECT_EQ(FakeRowTable::calls(), deletes(5, 1));
    EXPECT_TRUE(snapshot().rows.empty());
}

TEST_F(LogicalTest, a_failing_replay_crashes_the_manager_and_the_next_start_completes_it) {
    ASSERT_TRUE(crashed_run([] {
        ServerProcess* p = first_start();
        commit_three_rows(p);
        begin_user(p);
        insert_row(p, 21);
        delete_row(p, 1);
        write_everything();
    }));
    ASSERT_EQ(restart(false), 0);
    FakeRowTable::fail_call(2, kBadRecordHeader);
    EXPECT_EQ(logical_recover_dbs(), kBadRecordHeader);
    EXPECT_EQ(rm_state, 2);
    tm_exit();
    LogicalLogDeInit();
    FakeRowTable::calls().clear();
    ASSERT_EQ(restart(), 0);
    EXPECT_EQ(snapshot(), three_rows());
}

// The undo of a rolled-back owner waits for a lock while the logs grow past two
// thresholds: the owner's log stays open, its checkpoints list the owner, and after a
// crash recovery finds every entry.
TEST_F(LogicalTest, a_waiting_undo_keeps_its_log_in_reach_across_a_crash) {
    ASSERT_TRUE(crashed_run([] {
        ServerProcess* p = first_start();
        commit_three_rows(p);
        trans_settings.log_threshold = 4096;
        const uint32_t filler = new_set("filler.dat", 65536);
        begin_user(p);
        for (int i = 1; i <= 3; ++i) insert_row(p, 20 + i);
        const TransactionHandle blocker = begin();
        ASSERT_EQ(result_primary(sql_lock_obj(blocker, FakeRowTable::data_set(), 0, ObjectLockMode{kObjX}, nullptr, nullptr)), 0);
        ASSERT_EQ(rollback_user(p), kWaitAndRetry);
        for (int round = 0; round < 4; ++round) {
            for (int i = 0; i < 60; ++i) {
                const TransactionHandle t = begin();
                write_text(t, filler, static_cast<uint32_t>(i) * 1024, ("round " + std::to_string(round)).c_str());
                ASSERT_EQ(tm_commit(t), 0);
            }
            group_flush();
            rm_service(get_ticks());
            ASSERT_EQ(rm_state, 1);
        }
        // Log 1 is held in its slot; log 2 is active past two thresholds.
        ASSERT_TRUE(slot_in_use(1));
        ASSERT_EQ(log_file[1].log_number, 1);
        ASSERT_EQ(log_file[active_log].log_number, 2);
        ASSERT_GT(slot_end(log_file[active_log]), 2 * 4096);
        write_everything();
        ASSERT_EQ(rm_checkpoint(kNoTransaction, 1), 0);
    }));
    ASSERT_EQ(restart(), 0);
    EXPECT_EQ(FakeRowTable::calls(), deletes(6, 4));
    EXPECT_EQ(snapshot(), three_rows());
}

TEST_F(LogicalTest, a_waiting_undo_finds_every_entry_once_its_lock_comes) {
    ServerProcess* p = first_start();
    commit_three_rows(p);
    trans_settings.log_threshold = 4096;
    const uint32_t filler = new_set("filler.dat", 65536);
    begin_user(p);
    for (int i = 1; i <= 3; ++i) insert_row(p, 20 + i);
    const int32_t owner_first = tran->slots[handle_slot(user_of(p))].first_position;
    const TransactionHandle blocker = begin();
    ASSERT_EQ(result_primary(sql_lock_obj(blocker, FakeRowTable::data_set(), 0, ObjectLockMode{kObjX}, nullptr, nullptr)), 0);
    ASSERT_EQ(rollback_user(p), kWaitAndRetry);
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 60; ++i) {
            const TransactionHandle t = begin();
            write_text(t, filler, static_cast<uint32_t>(i) * 1024, ("round " + std::to_string(round)).c_str());
            ASSERT_EQ(tm_commit(t), 0);
        }
        group_flush();
        rm_service(get_ticks());
        ASSERT_EQ(rm_state, 1);
    }
    // Log 1 is held in its slot; log 2 is active past two thresholds.
    ASSERT_EQ(log_file[1].log_number, 1);
    ASSERT_TRUE(log_slot_held(1));
    ASSERT_EQ(log_file[active_log].log_number, 2);
    EXPECT_GT(slot_end(log_file[active_log]), 2 * 4096);
    // A checkpoint of the held log lists the owner.
    ASSERT_EQ(sync_checkpoint(1, kNoBudget, nullptr), 1);
    uint8_t record[1100];
    ASSERT_EQ(rnd_read_log(log_file[1].reader, log_file[1].last_checkpoint, record, sizeof(record)), 0);
    const int count = load_le16(record + logfmt::kChkCount);
    std::vector<int32_t> listed;
    for (int i = 0; i < count; ++i) listed.push_back(static_cast<int32_t>(load_le32(record + logfmt::kChkList + 4 * i)));
    EXPECT_NE(std::find(listed.begin(), listed.end(), owner_first), listed.end());
    // The lock comes: the process is woken and the undo completes.
    ASSERT_EQ(tm_commit(blocker), 0);
    EXPECT_GT(FakeServerProcesses::wakeups(p), 0);
    ASSERT_EQ(LogicalLogExecute(p), 0);
    EXPECT_EQ(FakeRowTable::calls(), deletes(6, 4));
    EXPECT_EQ(snapshot(), three_rows());
    EXPECT_FALSE(log_slot_held(1));
    rm_service(get_ticks());  // now the held log can close and the active one switch
    EXPECT_EQ(rm_state, 1);
    EXPECT_EQ(log_file[active_log].log_number, 3);
}

// The switch forced at kLogSwitchLimit would close the held log: a held undo crashes the
// manager instead, and recovery performs it. (The active log is made to look that long.)
TEST_F(LogicalTest, a_held_log_at_the_switch_limit_crashes_the_manager) {
    ServerProcess* p = first_start();
    trans_settings.log_threshold = 4096;
    const uint32_t filler = new_set("filler.dat", 65536);
    begin_user(p);
    insert_row(p, 1);
    const TransactionHandle blocker = begin();
    ASSERT_EQ(result_primary(sql_lock_obj(blocker, FakeRowTable::data_set(), 0, ObjectLockMode{kObjX}, nullptr, nullptr)), 0);
    ASSERT_EQ(rollback_user(p), kWaitAndRetry);
    for (int i = 0; i < 60; ++i) {
        const TransactionHandle t = begin();
        write_text(t, filler, static_cast<uint32_t>(i) * 1024, ("filler " + std::to_string(i)).c_str());
        ASSERT_EQ(tm_commit(t), 0);
    }
    group_flush();
    rm_service(get_ticks());
    ASSERT_EQ(log_file[active_log].log_number, 2);
    ASSERT_TRUE(log_slot_held(1));
    rm_service(get_ticks());
    EXPECT_EQ(rm_state, 1);  // past the threshold, the held slot is not switched into
    log_file[active_log].buffer_start = kLogSwitchLimit + 1;
    rm_service(get_ticks());
    EXPECT_EQ(rm_state, 2);
    EXPECT_EQ(tm_crash_error, kLogOverwritten);
}

// An update in place by the owner, taken back by its rollback, then made again and
// committed by another transaction while the owner's undo waits: recovery undoes the
// listed owner once more, and must redo the later commit after it.
TEST_F(LogicalTest, recovery_of_a_held_owner_keeps_a_later_commit_of_the_same_row) {
    ASSERT_TRUE(crashed_run([] {
        ServerProcess* p = first_start();
        commit_three_rows(p);
        write_everything();
        const TransactionHandle user = begin_user(p);
        insert_row(p, 40);
        ASSERT_EQ(result_primary(sql_lock_obj(user, FakeRowTable::data_set(), FakeRowTable::object_of(2),
                                              ObjectLockMode{kObjX}, nullptr, nullptr)),
                  0);
        ASSERT_EQ(FakeRowTable::update_in_place(user, 2, 99), 0);
        uint16_t level = 0;
        ASSERT_EQ(tm_begin_sub(user, &level), 0);  // the update's record is written
        group_flush();
        ASSERT_EQ(rm_flush(FakeRowTable::data_set()), 0);
        const TransactionHandle blocker = begin();
        ASSERT_EQ(result_primary(sql_lock_obj(blocker, FakeRowTable::data_set(), 0, ObjectLockMode{kObjX}, nullptr, nullptr)), 0);
        ASSERT_EQ(rollback_user(p), kWaitAndRetry);
        const TransactionHandle w = begin();
        ASSERT_EQ(FakeRowTable::update_in_place(w, 2, 77), 0);
        ASSERT_EQ(tm_commit(w), 0);
        write_everything();
        ASSERT_EQ(sync_checkpoint(active_log, kNoBudget, nullptr), 1);
    }));
    ASSERT_EQ(restart(), 0);
    const Snapshot s = snapshot();
    ASSERT_EQ(s.rows.count(2), 1u);
    EXPECT_EQ(s.rows.at(2).value, 77);
    EXPECT_EQ(s.rows.count(4), 0u);
}

TEST_F(LogicalTest, an_owner_in_the_previous_log_has_its_entry_on_disk_before_returning) {
    ServerProcess* p = first_start();
    trans_settings.log_threshold = 4096;
    const uint32_t filler = new_set("filler.dat", 65536);
    const TransactionHandle user = begin_user(p);
    insert_row(p, 1);  // the owner's first record: log 1
    for (int i = 0; i < 40; ++i) {
        const TransactionHandle t = begin();
        write_text(t, filler, static_cast<uint32_t>(i) * 1024, "filler");
        ASSERT_EQ(tm_commit(t), 0);
    }
    group_flush();
    rm_service(get_ticks());
    ASSERT_EQ(log_file[active_log].log_number, 2);
    const uint8_t owner_slot = tran->slots[handle_slot(user)].log_slot;
    ASSERT_EQ(owner_slot, 1);
    // The system transaction writes into log 2; the entry goes to log 1 and is flushed.
    insert_row(p, 2);
    EXPECT_EQ(log_file[owner_slot].buffered, 0);
    EXPECT_GE(log_file[owner_slot].buffer_start, tran->slots[handle_slot(user)].last_position + 52);
}

}  // namespace
}  // namespace qx::test

#endif
