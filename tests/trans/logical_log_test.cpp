// The logical undo log at run time: entries and their order, statement rollback with
// the deputy's locks, the finish of a commit, entries that stay when the undo fails,
// and recovery's collection by owner identity.
#include <algorithm>

#include "common/process/ticks_and_wait.h"
#include "tests/trans/logical_fixture.h"

namespace qx::test {
namespace {

std::vector<std::string> deletes(int from, int to) {
    std::vector<std::string> out;
    for (int row = from; row >= to; --row) out.push_back("del " + std::to_string(row));
    return out;
}

TEST_F(LogicalTest, rollback_undoes_171_entries_newest_first_over_two_pages) {
    ServerProcess* p = first_start();
    begin_user(p);
    for (int i = 0; i < 171; ++i) ASSERT_EQ(insert_row(p, i), i + 1);
    const TransactionHandle user = user_of(p);
    EXPECT_EQ(logical_entry_count(user), 171);
    const Snapshot before = snapshot();
    EXPECT_EQ(before.records, 171);
    ASSERT_EQ(rollback_user(p), 0);
    EXPECT_EQ(FakeRowTable::calls(), deletes(171, 1));
    EXPECT_EQ(logical_root_count(), 0);  // owner 255 again
    EXPECT_EQ(log_hold_count(), 0);
    const Snapshot after = snapshot();
    EXPECT_TRUE(after.rows.empty());
    EXPECT_TRUE(after.index[0].empty() && after.index[1].empty());
    // 171 entries of 52 bytes with the table's database as kind, one done-mark of 60.
    const auto records = user_records(active_log);
    EXPECT_EQ(std::count(records.begin(), records.end(), std::pair<int32_t, int32_t>{52, 7}), 171);
    EXPECT_EQ(std::count(records.begin(), records.end(), std::pair<int32_t, int32_t>{60, 0}), 1);
    EXPECT_EQ(records.size(), 172u);
}

TEST_F(LogicalTest, statement_rollback_undoes_its_rows_in_one_pass_and_gives_the_locks_back) {
    ServerProcess* p = first_start();
    const TransactionHandle user = begin_user(p);
    for (int i = 1; i <= 5; ++i) insert_row(p, 10 * i);
    ASSERT_EQ(LLogStartSubTrans(p), 0);
    for (int i = 6; i <= 8; ++i) insert_row(p, 10 * i);
    ASSERT_EQ(LLogRollbackSubTrans(p), 0);
    ASSERT_EQ(LogicalLogExecute(p), 0);  // no lock wait although the user holds X on 6..8
    EXPECT_EQ(FakeRowTable::calls(), deletes(8, 6));
    EXPECT_EQ(FakeServerProcesses::wakeups(p), 0);
    EXPECT_EQ(tm_check(user), 0);
    EXPECT_EQ(logical_entry_count(user), 5);
    for (int32_t row = 1; row <= 8; ++row) {
        EXPECT_EQ(result_primary(obj_lock(user, FakeRowTable::data_set(), FakeRowTable::object_of(row))), kObjX)
            << "row " << row;
    }
    // A statement rollback with nothing after its point begins no undo transaction.
    ASSERT_EQ(LLogStartSubTrans(p), 0);
    ASSERT_EQ(LLogRollbackSubTrans(p), 0);
    ASSERT_EQ(LogicalLogExecute(p), 0);
    EXPECT_EQ(FakeServerProcesses::transaction(p, kSpUndoTransaction), kNoTransaction);
    EXPECT_EQ(logical_entry_count(user), 5);
    // The rows of the first five stay with the user transaction until its own end.
    FakeRowTable::calls().clear();
    ASSERT_EQ(rollback_user(p), 0);
    EXPECT_EQ(FakeRowTable::calls(), deletes(5, 1));
}

TEST_F(LogicalTest, rollback_puts_deleted_rows_back_into_every_index) {
    ServerProcess* p = first_start();
    begin_user(p);
    for (int i = 1; i <= 3; ++i) insert_row(p, 100 + i);
    ASSERT_EQ(tm_commit(user_of(p)), 0);
    set_server_process_field(p, kSpTransaction, kNoTransaction);
    const Snapshot committed = snapshot();
    begin_user(p);
    delete_row(p, 2);
    insert_row(p, 500);
    EXPECT_EQ(snapshot().index[0].count(102), 0u);
    ASSERT_EQ(rollback_user(p), 0);
    EXPECT_EQ(FakeRowTable::calls(), (std::vector<std::string>{"del 4", "idx 2"}));
    EXPECT_EQ(snapshot(), committed);
}

// A committed owner's root stays until its finish has run: the next owner of the same
// transaction slot takes another root, and finds it for its later entries and its
// rollback, which undoes its own rows only.
TEST_F(LogicalTest, the_next_owner_of_a_slot_whose_root_is_held_takes_another_and_finds_it) {
    ServerProcess* p = first_start();
    begin_user(p);
    insert_row(p, 1);
    const TransactionHandle first = user_of(p);
    ASSERT_EQ(LogicalLogEndTrans(p, 1), 0);
    ASSERT_EQ(tm_commit(first), 0);
    set_server_process_field(p, kSpTransaction, kNoTransaction);
    const TransactionHandle second = begin_user(p);
    ASSERT_EQ(handle_slot(second), handle_slot(first));
    EXPECT_EQ(insert_row(p, 2), 2);
    EXPECT_EQ(insert_row(p, 3), 3);
    EXPECT_EQ(logical_entry_count(first), 1);
    EXPECT_EQ(logical_entry_count(second), 2);
    EXPECT_EQ(logical_root_count(), 2);
    ASSERT_EQ(rollback_user(p), 0);
    EXPECT_EQ(FakeRowTable::calls(), deletes(3, 2));
    EXPECT_EQ(logical_entry_count(first), 1);
    EXPECT_EQ(logical_root_count(), 1);
}

TEST_F(LogicalTest, commit_frees_the_records_of_deleted_rows_only) {
    ServerProcess* p = first_start();
    begin_user(p);
    for (int i = 1; i <= 3; ++i) insert_row(p, i);
    ASSERT_EQ(LogicalLogEndTrans(p, 1), 0);
    ASSERT_EQ(tm_commit(user_of(p)), 0);
    set_server_process_field(p, kSpTransaction, kNoTransaction);
    ASSERT_EQ(LogicalLogExecute(p), 0);
    EXPECT_TRUE(FakeRowTable::calls().empty());  // only inserts: nothing to free
    EXPECT_EQ(logical_root_count(), 0);
    EXPECT_EQ(FakeRowTable::opens(), 0);
    // Deleting rows 1 and 3: each gives back (17 - 1) / 32 + 1 granule, the count drops.
    begin_user(p);
    delete_row(p, 1);
    delete_row(p, 3);
    ASSERT_EQ(LogicalLogEndTrans(p, 1), 0);
    ASSERT_EQ(tm_commit(user_of(p)), 0);
    set_server_process_field(p, kSpTransaction, kNoTransaction);
    ASSERT_EQ(LogicalLogExecute(p), 0);
    EXPECT_EQ(FakeRowTable::calls(), (std::vector<std::string>{"free 3 1", "free 1 1"}));
    const Snapshot s = snapshot();
    EXPECT_EQ(s.records, 1);
    EXPECT_EQ(s.free_granules, 2);
    EXPECT_EQ(s.rows.size(), 1u);
    EXPECT_EQ(logical_root_count(), 0);
}

TEST_F(LogicalTest, a_wrong_record_header_stops_the_finish_and_keeps_the_entry) {
    ServerProcess* p = first_start();
    begin_user(p);
    insert_row(p, 1);
    insert_row(p, 2);
    ASSERT_EQ(tm_commit(user_of(p)), 0);
    begin_user(p);
    delete_row(p, 2);
    // The item no longer names its own offset.
    ASSERT_EQ(FakeRowTable::write_header(user_of(p), 2, 999, 17, 1), 0);
    ASSERT_EQ(LogicalLogEndTrans(p, 1), 0);
    const TransactionHandle user = user_of(p);
    ASSERT_EQ(tm_commit(user), 0);
    set_server_process_field(p, kSpTransaction, kNoTransaction);
    EXPECT_EQ(LogicalLogExecute(p), kBadRecordHeader);
    EXPECT_EQ(logical_entry_count(user), 1);
    EXPECT_EQ(snapshot().records, 2);
}

TEST_F(LogicalTest, a_finish_yields_at_the_end_of_the_time_slice_and_goes_on) {
    ServerProcess* p = first_start();
    begin_user(p);
    for (int i = 1; i <= 3; ++i) insert_row(p, i);
    ASSERT_EQ(tm_commit(user_of(p)), 0);
    begin_user(p);
    for (int32_t row = 1; row <= 3; ++row) delete_row(p, row);
    ASSERT_EQ(LogicalLogEndTrans(p, 1), 0);
    const TransactionHandle user = user_of(p);
    ASSERT_EQ(tm_commit(user), 0);
    set_server_process_field(p, kSpTransaction, kNoTransaction);
    FakeServerProcesses::set_deadline(true, get_ticks() - 10);
    EXPECT_EQ(LogicalLogExecute(p), kSliceUsedUp);
    EXPECT_EQ(FakeRowTable::calls().size(), 1u);
    EXPECT_EQ(logical_entry_count(user), 2);  // the freed one left with its commit
    FakeServerProcesses::set_deadline(false, 0);
    EXPECT_EQ(LogicalLogExecute(p), 0);
    EXPECT_EQ(FakeRowTable::calls(), (std::vector<std::string>{"free 3 1", "free 2 1", "free 1 1"}));
    EXPECT_EQ(snapshot().records, 0);
}

TEST_F(LogicalTest, an_undo_that_fails_keeps_every_entry_for_the_next_call) {
    ServerProcess* p = first_start();
    begin_user(p);
    for (int i = 1; i <= 4; ++i) insert_row(p, i);
    const TransactionHandle user = user_of(p);
    FakeRowTable::fail_call(3, kBadRecordHeader);  // the third row fails
    EXPECT_EQ(rollback_user(p), kBadRecordHeader);
    EXPECT_EQ(logical_root_count(), 1);
    EXPECT_EQ(logical_entry_count(user), 4);  // the two deleted rows were rolled back too
    EXPECT_EQ(snapshot().rows.size(), 4u);
    EXPECT_EQ(FakeServerProcesses::transaction(p, kSpUndoTransaction), kNoTransaction);
    EXPECT_EQ(log_hold_count(), 1);  // the owner's log stays held
    FakeRowTable::calls().clear();
    ASSERT_EQ(LogicalLogExecute(p), 0);
    EXPECT_EQ(FakeRowTable::calls(), deletes(4, 1));
    EXPECT_TRUE(snapshot().rows.empty());
    EXPECT_EQ(log_hold_count(), 0);
}

TEST_F(LogicalTest, an_undo_that_loses_its_transaction_performs_everything_again) {
    ServerProcess* p = first_start();
    begin_user(p);
    for (int i = 1; i <= 3; ++i) insert_row(p, i);
    // Another transaction holds the data file's header: the undo waits for it.
    const TransactionHandle other = begin();
    ASSERT_EQ(result_primary(sql_lock_obj(other, FakeRowTable::data_set(), 0, ObjectLockMode{kObjX}, nullptr, nullptr)), 0);
    ASSERT_EQ(rollback_user(p), kWaitAndRetry);
    const TransactionHandle undo = FakeServerProcesses::transaction(p, kSpUndoTransaction);
    ASSERT_NE(undo, kNoTransaction);
    // The waiting undo is chosen as a deadlock victim.
    ASSERT_EQ(tm_defer_abort(undo, kDeadlock), 0);
    tm_service(0);
    EXPECT_NE(tm_check(undo), 0);
    tm_commit(other);
    FakeRowTable::calls().clear();
    ASSERT_EQ(LogicalLogExecute(p), 0);
    EXPECT_EQ(FakeRowTable::calls(), deletes(3, 1));
    EXPECT_TRUE(snapshot().rows.empty());
}

TEST_F(LogicalTest, an_open_in_use_counts_only_with_its_table) {
    ServerProcess* p = first_start();
    begin_user(p);
    insert_row(p, 1);
    const TransactionHandle user = user_of(p);
    FakeRowTable::open_in_use(0);  // "in use" and no table: the entry stays
    EXPECT_NE(rollback_user(p), 0);
    EXPECT_EQ(logical_entry_count(user), 1);
    FakeRowTable::open_in_use(1);  // "in use" with the table: the open counts
    EXPECT_EQ(LogicalLogExecute(p), 0);
    EXPECT_EQ(FakeRowTable::calls(), deletes(1, 1));
}

TEST_F(LogicalTest, a_row_whose_object_id_passes_32_bits_is_refused) {
    ServerProcess* p = first_start();
    const TransactionHandle user = begin_user(p);
    // (134217744 - 1) x 32 + 512 = 2^32 + 480.
    ASSERT_EQ(LogicalLogAdd(user, FakeRowTable::kDatabase, FakeRowTable::kTableWord, 134217744, 0), 0);
    tm_rollback(user);
    EXPECT_EQ(FakeServerProcesses::field(p, kSpError), kBadRecordHeader);
    set_server_process_field(p, kSpTransaction, kNoTransaction);
    EXPECT_EQ(LogicalLogExecute(p), kBadRecordHeader);
    EXPECT_EQ(logical_entry_count(user), 1);
}

// An inserted row that is gone already when recovery replays its undo counts as done.
TEST_F(LogicalTest, a_row_already_gone_counts_as_deleted_in_recovery) {
    first_start();
    const LogIdentity owner{1, 1, 500};
    uint8_t entry[12];
    store_le32(entry, FakeRowTable::kDatabase);
    store_le32(entry + 4, FakeRowTable::kTableWord);
    store_le32(entry + 8, 9);  // row 9 was never inserted
    ASSERT_EQ(logical_transaction_info(&owner, 600, 0, 12, entry), 0);
    EXPECT_EQ(logical_recover_dbs(), 0);
    EXPECT_EQ(logical_recovery_slots(), 0);
    EXPECT_EQ(rm_state, 1);
    EXPECT_TRUE(FakeRowTable::calls().empty());
}

// Recovery keys what it collects by the owner's identity: two owners whose first
// records both lie at 172, in logs 1 and 3, stay apart.
TEST_F(LogicalTest, a_done_mark_removes_only_its_own_owner_and_range) {
    const LogIdentity in_log_1{1, 1, 172};
    const LogIdentity in_log_3{1, 3, 172};
    uint8_t entry[12] = {7, 0, 0, 0, 0, 0x10, 0, 0, 5, 0, 0, 0};
    for (int32_t position : {400, 300, 172}) {
        ASSERT_EQ(logical_transaction_info(&in_log_1, position, 0, 12, entry), 0);
        ASSERT_EQ(logical_transaction_info(&in_log_3, position, 0, 12, entry), 0);
    }
    EXPECT_EQ(logical_recovery_slots(), 2);
    // A statement's mark in log 3: entries after 172 up to 400 are done.
    uint8_t mark[20] = {};
    store_le32(mark, 1);
    store_le32(mark + 4, 3);
    store_le32(mark + 8, 172);
    store_le32(mark + 12, 172);
    store_le32(mark + 16, 400);
    ASSERT_EQ(logical_transaction_info(&in_log_3, 900, 1, 20, mark), 0);
    EXPECT_EQ(logical_recovery_slots(), 2);
    store_le32(mark + 12, 0);  // the full undo of log 3's owner
    ASSERT_EQ(logical_transaction_info(&in_log_3, 950, 1, 20, mark), 0);
    EXPECT_EQ(logical_recovery_slots(), 1);
    // Undo-direction marks and other lengths change nothing; the 4-byte form names the
    // slot bit and the first position.
    ASSERT_EQ(logical_transaction_info(&in_log_1, 960, 0, 20, mark), 0);
    EXPECT_EQ(logical_recovery_slots(), 1);
    uint8_t old_mark[4];
    store_le32(old_mark, 1u << 31 | 172);
    ASSERT_EQ(logical_transaction_info(&in_log_1, 990, 1, 4, old_mark), 0);
    EXPECT_EQ(logical_recovery_slots(), 0);
}

}  // namespace
}  // namespace qx::test
