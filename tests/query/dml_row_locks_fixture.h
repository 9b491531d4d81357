// The row-locked statements' fixture: the anchor table of DmlTest with the server's
// row locking on, the logical undo log running over the table through the ISAM row
// services, and the user transaction committed or rolled back as the server does it.
#pragma once

#include "common/memory/page_store.h"
#include "isam/hooks/isam_install.h"
#include "tests/common/memory_test_support.h"
#include "tests/query/dml_fixture.h"
#include "trans/locks/lock_manager.h"
#include "trans/logical/logical_log.h"
#include "trans/undo/sub_transactions.h"

namespace qx::test {

class RowLockedDmlTest : public DmlTest {
  public:
    static IsamTable* target_table() { return static_cast<RowLockedDmlTest*>(self)->table_; }

  protected:
    void SetUp() override {
        DmlTest::SetUp();
        FakeSettings::install({});
        FakeSwap::install();
        ASSERT_EQ(LogicalLogInit(), 0);
        RowUndoServices s;
        s.open_table = [](OpenTable** t, int32_t, int32_t) {
            *t = reinterpret_cast<OpenTable*>(target_table());
            return kOk;
        };
        s.close_table = [](int32_t, int32_t) {};
        install_isam_row_undo(s);
        process_->flags |= kProcRowLocking;
    }
    void TearDown() override {
        if (process_->other_transaction != kNoTransaction) tm_rollback(process_->other_transaction);
        process_->other_transaction = kNoTransaction;
        DmlTest::TearDown();
        LogicalLogDeInit();
        logical_recovery_reset();
        VM_Terminate();
        clear_memory_registrations();
    }

    // A prepared statement given up: its selections closed, a second transaction it
    // began rolled back.
    void drop_prepared_statement() {
        close_statement();
        if (process_->other_transaction != kNoTransaction) {
            tm_rollback(process_->other_transaction);
            process_->other_transaction = kNoTransaction;
            process_->flags &= static_cast<uint8_t>(~kOtherBySystemTrans);
        }
    }

    // The user's transaction rolled back as the server does it: the logical undo log
    // performed in the undo transaction; a new transaction is current afterwards.
    void roll_back_user() {
        ASSERT_EQ(LogicalLogEndTrans(process_, 0), 0);
        tm_rollback(process_->transaction);
        process_->transaction = kNoTransaction;
        fake_process().transaction = kNoTransaction;
        ASSERT_NO_FATAL_FAILURE(execute_logical_log());
        begin();
    }
    // The user's transaction committed with its logical log finished (the space of the
    // rows it deleted under row locks freed).
    void commit_user() {
        ASSERT_EQ(LogicalLogEndTrans(process_, 1), 0);
        commit();
        ASSERT_NO_FATAL_FAILURE(execute_logical_log());
        begin();
    }
    // The undo or finish of the user's logical log run to its end.
    void execute_logical_log() {
        ResultCode code = 0;
        for (int guard = 0; guard < 1000 && process_->logical_log != 0; ++guard) {
            code = LogicalLogExecute(process_);
            if (code != kSliceUsedUp && code != kWaitAndRetry) break;
        }
        ASSERT_EQ(code, 0);
        process_->logical_log = 0;
    }
    // A statement's end as the server closes it: its sub-transaction committed when it
    // succeeded, rolled back for -803 (the rest of the user's transaction stays).
    void close_as_server(ResultCode result) {
        close_statement();
        if (process_->sub_transaction == 0) return;
        if (result == 0 || result == kEndOfData) {
            EXPECT_EQ(tm_commit_sub(process_->transaction, static_cast<uint16_t>(process_->sub_transaction)), 0);
        } else {
            EXPECT_EQ(LLogRollbackSubTrans(process_), 0);
            for (int guard = 0; guard < 1000 && process_->logical_log != 0; ++guard) {
                const ResultCode code = LogicalLogExecute(process_);
                if (code != kSliceUsedUp && code != kWaitAndRetry) {
                    EXPECT_EQ(code, 0);
                    break;
                }
            }
            process_->logical_log = 0;
        }
        process_->sub_transaction = 0;
    }
    uint32_t object_of(int32_t record) const {
        return static_cast<uint32_t>(record - 1) * table_->data_file->granule + 512;
    }
    // Another transaction holding X on the record; kNoTransaction when it could not.
    TransactionHandle hold_record(int32_t record) const {
        TransactionHandle other = kNoTransaction;
        if (tm_begin(&other, nullptr, 0, 0) != 0) return kNoTransaction;
        if (result_primary(sql_lock_obj(other, table_->data_file->set_id, object_of(record),
                                        ObjectLockMode::ExclusiveLock, nullptr, nullptr)) != 0) {
            tm_rollback(other);
            return kNoTransaction;
        }
        return other;
    }
};

}  // namespace qx::test
