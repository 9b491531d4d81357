// The whole transaction system with the logical undo log: the system fixture, the page
// store (swap folder "swap"), processes of the data server as plain records, and the
// table of row_table_fake.h in database 7. Row changes go as Part of query execution
// will make them: in a system transaction of the process, with the row's lock moved to
// the user's transaction and the entry added before the system transaction commits.
#pragma once

#include <memory>

#include "common/memory/page_store.h"
#include "tests/trans/row_table_fake.h"
#include "tests/trans/server_process_fake.h"
#include "tests/trans/system_fixture.h"
#include "trans/locks/lock_manager.h"
#include "trans/log/log_format.h"
#include "trans/log/log_holds.h"
#include "trans/log/log_reader.h"
#include "trans/logical/logical_log.h"

namespace qx::test {

class LogicalTest : public SystemTest {
  protected:
    void SetUp() override {
        SystemTest::SetUp();
        ::mkdir(install_.path("swap").c_str(), 0700);
        settings_.set_text(kItemSwapFolder.id, install_.path("swap"));
        processes_ = std::make_unique<FakeServerProcesses>(&SystemTest::locate);
        table_ = std::make_unique<FakeRowTable>();
    }
    void TearDown() override {
        tm_exit();
        LogicalLogDeInit();
        logical_recovery_reset();
        VM_Terminate();
        tm_set_log_signal(nullptr);
        table_.reset();
        processes_.reset();
        SystemTest::TearDown();
    }

  public:
    using Snapshot = FakeRowTable::Snapshot;

    // A first start: the system cold, the table made, one process current.
    static ServerProcess* first_start() {
        EXPECT_EQ(tm_init(&FakeServerProcesses::signal), 0);
        int created = -1;
        EXPECT_EQ(rm_startup(1, &created, nullptr), 0);
        EXPECT_EQ(rm_activate(1, 1), 0);
        EXPECT_EQ(rm_recover(1, 0), 0);
        EXPECT_EQ(rm_recover(7, 0), 0);
        ServerProcess* p = ready_logical();
        const TransactionHandle t = begin();
        FakeRowTable::create(t);
        EXPECT_EQ(tm_commit(t), 0);
        group_flush();
        return p;
    }
    // The data server's restart up to the logical recovery: the system warm, the
    // user records collected; then logical_recover_dbs. 0 or the first failure.
    static ResultCode restart(bool logical = true) {
        ResultCode code = tm_init(&FakeServerProcesses::signal);
        int created = -1;
        if (code == 0) code = rm_startup(0, &created, nullptr);
        ready_logical();
        if (code == 0) code = rm_recover(1, 0);
        int32_t rid = 0;
        int32_t log = 0;
        get_active_log(&rid, &log);
        if (code == 0) code = rm_activate(rid, log);
        if (code == 0) code = rm_recover(7, 0);
        FakeRowTable::open_sets();
        if (code == 0 && logical) code = logical_recover_dbs();
        return code;
    }
    static ServerProcess* ready_logical() {
        EXPECT_EQ(LogicalLogInit(), 0);
        tm_set_log_signal(&logical_transaction_info);
        ServerProcess* p = FakeServerProcesses::make();
        FakeServerProcesses::set_current(p);
        return p;
    }
    // A user transaction for the process.
    static TransactionHandle begin_user(ServerProcess* p) {
        const TransactionHandle t = begin();
        set_server_process_field(p, kSpTransaction, t);
        return t;
    }
    static TransactionHandle user_of(ServerProcess* p) { return FakeServerProcesses::transaction(p); }
    // ins_trans: the row in a system transaction, its lock moved to the user, the entry,
    // the commit. The row, or -1.
    static int32_t insert_row(ServerProcess* p, int32_t value) {
        int begun = 0;
        EXPECT_EQ(system_trans(p, &begun), 0);
        const TransactionHandle t = FakeServerProcesses::transaction(p);
        const TransactionHandle user = FakeServerProcesses::transaction(p, kSpOtherTransaction);
        const int32_t row = FakeRowTable::insert(t, value);
        EXPECT_GT(row, 0);
        const uint32_t object = FakeRowTable::object_of(row);
        EXPECT_EQ(result_primary(sql_lock_obj(t, FakeRowTable::data_set(), object, ObjectLockMode{kObjX}, nullptr, nullptr)), 0);
        EXPECT_EQ(result_primary(trans_obj_xlock(user, t, FakeRowTable::data_set(), object)), 0);
        EXPECT_EQ(LogicalLogAdd(user, FakeRowTable::kDatabase, FakeRowTable::kTableWord, row, 0), 0);
        EXPECT_EQ(tm_commit(t), 0);
        set_server_process_field(p, kSpTransaction, kNoTransaction);
        user_trans(p);
        return row;
    }
    // del_trans: the user locks the row, a system transaction takes its index entries and
    // adds the entry, then the user marks the item deleted.
    static void delete_row(ServerProcess* p, int32_t row) {
        const TransactionHandle user = user_of(p);
        const uint32_t object = FakeRowTable::object_of(row);
        EXPECT_EQ(result_primary(sql_lock_obj(user, FakeRowTable::data_set(), object, ObjectLockMode{kObjX}, nullptr, nullptr)), 0);
        int begun = 0;
        EXPECT_EQ(system_trans(p, &begun), 0);
        const TransactionHandle t = FakeServerProcesses::transaction(p);
        EXPECT_EQ(FakeRowTable::remove_index_entries(t, row), 0);
        EXPECT_EQ(LogicalLogAdd(user, FakeRowTable::kDatabase, FakeRowTable::kTableWord, row, 1), 0);
        EXPECT_EQ(tm_commit(t), 0);
        set_server_process_field(p, kSpTransaction, kNoTransaction);
        user_trans(p);
        EXPECT_EQ(FakeRowTable::mark_deleted(user, row), 0);
    }
    // Rolls the process's user transaction back as the data server does, then performs
    // its logical log; the result of LogicalLogExecute.
    static ResultCode rollback_user(ServerProcess* p) {
        tm_rollback(user_of(p));
        set_server_process_field(p, kSpTransaction, kNoTransaction);
        return LogicalLogExecute(p);
    }
    static Snapshot snapshot() {
        const TransactionHandle t = begin();
        Snapshot s = FakeRowTable::snapshot(t);
        EXPECT_EQ(tm_commit(t), 0);
        return s;
    }
    // User records (type 6) of the log in the slot: (data length, kind) of each.
    static std::vector<std::pair<int32_t, int32_t>> user_records(int slot) {
        std::vector<std::pair<int32_t, int32_t>> out;
        const int reader = log_file[slot].reader;
        for (int32_t at = logfmt::kHeaderLength;;) {
            ResultCode error = 0;
            const uint8_t* r = seq_read_log(reader, at, &error);
            if (r == nullptr) break;
            if (load_le16(r + logfmt::kType) == logfmt::kUser) {
                out.push_back({static_cast<int32_t>(load_le32(r + logfmt::kLength)),
                               static_cast<int32_t>(load_le32(r + logfmt::kUserKind))});
            }
            at += static_cast<int32_t>(load_le32(r + logfmt::kLength));
        }
        return out;
    }

  protected:
    std::unique_ptr<FakeServerProcesses> processes_;
    std::unique_ptr<FakeRowTable> table_;
};

}  // namespace qx::test
