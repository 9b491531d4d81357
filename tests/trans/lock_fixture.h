// A running transaction manager with data sets and the lock manager for the lock
// tests: a temporary installation for the protocol log, settings in a map, a manual
// clock and a recording signal function. Sets are made through rm_open; no file is
// touched. Every transaction is rolled back and everything undone afterwards.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/base/result_code.h"
#include "common/log/protocol_log.h"
#include "common/settings/setting_items.h"
#include "tests/support/temp_install.h"
#include "tests/trans/manual_clock.h"
#include "tests/trans/settings_fake.h"
#include "trans/locks/lock_internal.h"
#include "trans/locks/lock_manager.h"
#include "trans/manager/transaction_manager.h"
#include "trans/recovery/recovery.h"
#include "trans/sets/data_set.h"
#include "trans/settings/trans_settings.h"
#include "trans/support/fixed_alloc.h"

namespace qx::test {

// What the signal functions were told: (tag of the waiter, code), in order.
inline std::vector<std::pair<int, ResultCode>>& lock_signals() {
    static std::vector<std::pair<int, ResultCode>> calls;
    return calls;
}

inline void record_lock_signal(void* data, ResultCode code) {
    lock_signals().push_back({static_cast<int>(reinterpret_cast<intptr_t>(data)), code});
}

inline void* tag(int value) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(value));
}

class LockTest : public TempInstallTest {
  protected:
    void SetUp() override {
        lock_signals().clear();
        start();
    }
    void TearDown() override {
        fail_fixed_alloc_after(-1);
        stop();
        set_rm_state_for_test(0);
        set_trn_nr_for_test(1);
        trans_settings = TransSettings{};
        tm_global_error = 0;
    }
    // The manager up without a log; database 7 counts as recovered, so its sets open.
    void start() {
        ASSERT_EQ(tm_init(&record_lock_signal), 0);
        set_rm_state_for_test(1);
        ASSERT_EQ(db_recovered(7, kRecoverNormal), 1);
        tm_global_error = 0;
    }
    void stop() {
        kill_all();
        tm_exit();
    }
    // The transaction table with room for `slots` transactions.
    void restart_with_slots(int32_t slots) {
        stop();
        settings_.set(kItemMaxTransactions.id, slots);
        start();
    }

    // wait in hundredths of a second: -1 unlimited, 0 no waiting.
    TransactionHandle begin(int32_t wait = -1) {
        TransactionHandle handle = kNoTransaction;
        EXPECT_EQ(tm_begin(&handle, nullptr, wait, -1), 0);
        return handle;
    }
    TransactionSlot* slot_of(TransactionHandle handle) { return &tran->slots[handle_slot(handle)]; }

    uint32_t open_set(const std::string& name) {
        FileDescriptorBlock fdb{};
        set_fdb(&fdb, name.c_str(), 7, 0, kCurrentStorage, kFileData);
        uint32_t id = kNoSetId;
        EXPECT_EQ(rm_open(&fdb, &id), 0) << name;
        return id;
    }
    DataSet* set_of(uint32_t set_id) { return find_set_by_id(set_id); }

    // Requests with the recording signal and the tag; the 16-bit code.
    ResultCode lock_set(TransactionHandle h, uint32_t set, int mode, int signal_tag = 0,
                        TransactionSignalFn fn = &record_lock_signal) {
        return result_primary(sql_lock_set(h, set, static_cast<SetLockMode>(mode), tag(signal_tag), fn));
    }
    ResultCode lock_obj(TransactionHandle h, uint32_t set, uint32_t object, int mode, int signal_tag = 0,
                        TransactionSignalFn fn = &record_lock_signal) {
        return result_primary(
            sql_lock_obj(h, set, object, static_cast<ObjectLockMode>(mode), tag(signal_tag), fn));
    }
    ResultCode held_set(TransactionHandle h, uint32_t set) { return result_primary(set_lock(h, set)); }
    ResultCode held_obj(TransactionHandle h, uint32_t set, uint32_t object) {
        return result_primary(obj_lock(h, set, object));
    }

    // Runs a service pass after moving the clock past the full-pass interval.
    void service_after(uint32_t ms) {
        clock_.advance(ms);
        tm_service(0);
    }

    // The protocol log of the test, from the moment start_log ran.
    void start_log() { ASSERT_EQ(reset_logging(install_.path("protocol.log").c_str(), kLogDebug), 1); }
    std::string log_text() {
        std::ifstream in(install_.path("protocol.log"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Counts agree with the bitmaps, bitmaps exist only with holders, and the
    // combined mode admits exactly the places held (invariants 1 and 2).
    static void expect_consistent(const DataSet* set) {
        const SetLockState& lock = set->lock;
        EXPECT_EQ(lock.is_count, popcount(lock.is_holders));
        EXPECT_EQ(lock.main_count, popcount(lock.main_holders));
        EXPECT_EQ(lock.is_holders != nullptr, lock.is_count > 0);
        EXPECT_EQ(lock.main_holders != nullptr, lock.main_count > 0);
        switch (lock.mode) {
            case 0:
                EXPECT_EQ(lock.is_count + lock.main_count, 0);
                break;
            case kSetIS:
                EXPECT_GT(lock.is_count, 0);
                EXPECT_EQ(lock.main_count, 0);
                break;
            case kSetIX:
            case kSetS:
                EXPECT_GT(lock.main_count, 0);
                break;
            case kSetSIX:
                EXPECT_EQ(lock.main_count, 0);
                break;
            case kSetX:
                EXPECT_EQ(lock.is_count + lock.main_count, 0);
                break;
            default:
                ADD_FAILURE() << "mode " << static_cast<int>(lock.mode);
        }
    }

    SettingsFileFake settings_;
    ManualClock clock_;
};

}  // namespace qx::test
