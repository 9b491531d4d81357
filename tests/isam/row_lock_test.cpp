// Record locks between two transactions of the people table (one fake current process,
// switched between them, whose waiter records the signals): waits and their wake-up,
// locks kept after IsRecUlk, rows inserted and rolled back, refusals without waiting,
// deadlocks reported through the error state, and IsUnLock's set locks.
#include "trans/locks/lock_manager.h"
#include "trans/manager/transaction_manager.h"
#include "tests/isam/row_fixture.h"

namespace qx::test {
namespace {

class RowLockTest : public RowTest {
  protected:
    void SetUp() override {
        RowTest::SetUp();
        t_ = people();
        ASSERT_NE(t_, nullptr);
        for (int32_t id : {10, 20, 30}) blocks_.push_back(add(t_, {id, "row", "n"}));
        commit_current();
    }
    void TearDown() override {
        for (TransactionHandle t : live_) {
            if (t != fake_process().transaction) tm_rollback(t);
        }
        RowTest::TearDown();
    }
    TransactionHandle live() {
        live_.push_back(begin());
        return live_.back();
    }
    // The writers' discipline: X on the data file's header and free-space root, the
    // index file in mode 5.
    void writer_locks() {
        ASSERT_EQ(blklock(t_->data_file, 0, ObjectLockMode::ExclusiveLock), 0);
        ASSERT_EQ(blklock(t_->data_file, 1, ObjectLockMode::ExclusiveLock), 0);
        ASSERT_EQ(filelock(t_->index_file, SetLockMode::ExclusiveLock), 0);
    }
    int lock_row(int32_t id, Bytes* r = nullptr) {
        Bytes local(kPersonLength);
        return IsRecLk(t_, id_key(id).data(), 0, (r ? r : &local)->data());
    }
    uint32_t object_of(int32_t block) { return static_cast<uint32_t>(item_offset(t_->data_file, static_cast<uint32_t>(block))); }

    IsamTable* t_ = nullptr;
    std::vector<int32_t> blocks_;
    std::vector<TransactionHandle> live_;
};

TEST_F(RowLockTest, a_waiting_lock_is_granted_at_commit_and_then_reads_the_committed_row) {
    const TransactionHandle t1 = use(live());
    ASSERT_EQ(lock_row(20), 1);
    EXPECT_EQ(t_->locked_record, blocks_[1]);
    EXPECT_EQ(result_primary(obj_lock(t1, t_->data_file->set_id, object_of(blocks_[1]))), kObjX);

    const TransactionHandle t2 = use(live());
    EXPECT_EQ(lock_row(20), 0);
    EXPECT_EQ(isam_error_state.iserr, kWaitAndRetry);
    EXPECT_TRUE(fake_process().signals.empty());

    use(t1);
    ASSERT_EQ(IsRecUlk(t_), 1);
    EXPECT_EQ(result_primary(obj_lock(t1, t_->data_file->set_id, object_of(blocks_[1]))), kObjX) << "kept to the end";
    writer_locks();
    ASSERT_EQ(lock_row(20), 1);
    ASSERT_EQ(IsUpd(t_, person({20, "changed", "n"}).data()), 1);
    EXPECT_TRUE(fake_process().signals.empty());
    ASSERT_EQ(tm_commit(t1), 0);
    EXPECT_EQ(fake_process().signals, std::vector<ResultCode>({0}));

    use(t2);
    Bytes r(kPersonLength);
    ASSERT_EQ(lock_row(20, &r), 1) << isam_error_state.iserr;
    EXPECT_EQ(r, person({20, "changed", "n"}));
}

TEST_F(RowLockTest, a_row_inserted_by_another_is_waited_for_and_gone_after_its_rollback) {
    const TransactionHandle t1 = use(live());
    writer_locks();
    ASSERT_EQ(IsNew(t_, person({40, "new", "n"}).data()), 1);
    use(live());
    EXPECT_EQ(lock_row(40), 0);
    EXPECT_EQ(isam_error_state.iserr, kWaitAndRetry);
    const TransactionHandle t2 = fake_process().transaction;
    use(t1);
    rollback_current();
    EXPECT_EQ(fake_process().signals.size(), 1u);
    use(t2);
    EXPECT_EQ(lock_row(40), 0);
    EXPECT_EQ(isam_error_state.iserr, kKeyNotFound);
}

// An object lock of a transaction that will not wait is queued and refused at the next
// time-out pass (as the lock manager does for object locks); without a waiter to signal
// it is refused at once.
TEST_F(RowLockTest, a_transaction_that_will_not_wait_is_refused) {
    use(live());
    ASSERT_EQ(lock_row(30), 1);
    const TransactionHandle t2 = use(live());
    tm_set_wait_time(t2, 0);
    EXPECT_EQ(lock_row(30), 0);
    EXPECT_EQ(isam_error_state.iserr, kWaitAndRetry);
    clock_.advance(200);  // past the manager's pass interval
    tm_service(0);
    EXPECT_EQ(fake_process().signals, std::vector<ResultCode>({kObjectLocked}));
    use(live());
    unregister_lock_waiter();
    EXPECT_EQ(lock_row(30), 0);
    EXPECT_EQ(isam_error_state.iserr, kObjectLocked);
    EXPECT_EQ(fake_process().signals.size(), 1u);
}

TEST_F(RowLockTest, rows_locked_crosswise_make_the_younger_the_victim) {
    const TransactionHandle t1 = use(live());
    ASSERT_EQ(lock_row(10), 1);
    const TransactionHandle t2 = use(live());
    ASSERT_EQ(lock_row(20), 1);
    use(t1);
    EXPECT_EQ(lock_row(20), 0);
    EXPECT_EQ(isam_error_state.iserr, kWaitAndRetry);
    use(t2);
    EXPECT_EQ(lock_row(10), 0);
    uint16_t function = 0;
    ResultCode error = 0;
    EXPECT_EQ(IsErrReq(&function, &error), 0);
    EXPECT_EQ(function, kFnIsRecLk);
    EXPECT_EQ(error, kDeadlock);
}

TEST_F(RowLockTest, unlocking_tables_releases_their_set_locks_unless_opened_with_a_negative_mode) {
    close_table(people(false, 0, "other"));
    rollback_current();
    const TransactionHandle t = use(live());
    IsamTable* kept = open_table("other", -2);
    ASSERT_NE(kept, nullptr);
    for (IsamTable* table : {t_, kept}) {
        for (BlockFile* file : {table->data_file, table->index_file}) ASSERT_EQ(filelock(file, SetLockMode::SharedLock), 0);
    }
    IsamTable* const released[] = {t_};
    ASSERT_EQ(IsUnLock(1, released), 1);
    EXPECT_EQ(result_primary(set_lock(t, t_->data_file->set_id)), 0);
    EXPECT_EQ(result_primary(set_lock(t, t_->index_file->set_id)), 0);
    IsamTable* const both[] = {kept, t_};
    ASSERT_EQ(filelock(t_->data_file, SetLockMode::SharedLock), 0);
    ASSERT_EQ(IsUnLock(2, both), 1);
    EXPECT_EQ(result_primary(set_lock(t, kept->data_file->set_id)), kSetS) << "the negative mode keeps the locks";
    // A set this transaction changed keeps what the lock manager keeps for it.
    ASSERT_EQ(filelock(t_->data_file, SetLockMode::ExclusiveRowIntensionLock), 0);
    ASSERT_EQ(IsNew(t_, person({50, "new", "n"}).data()), 1);
    ASSERT_EQ(IsUnLock(1, released), 1);
    EXPECT_EQ(result_primary(set_lock(t, t_->data_file->set_id)), kSetIX);
}

}  // namespace
}  // namespace qx::test
