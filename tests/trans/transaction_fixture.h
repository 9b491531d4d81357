// A running transaction manager for one test: settings in a map, a manual clock, and
// the state forced to running without a log (no log is activated, so nothing is
// logged and every commit is durable at once). Everything is undone afterwards.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "tests/trans/manual_clock.h"
#include "tests/trans/settings_fake.h"
#include "trans/hooks/server_services.h"
#include "trans/manager/transaction_manager.h"

namespace qx::test {

struct SignalLog {
    std::vector<std::pair<void*, ResultCode>> calls;
};

class TransactionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        signals().calls.clear();
        start();
    }
    void TearDown() override {
        tm_exit();
        set_trn_nr_for_test(1);
        tm_global_error = 0;
    }
    // Starts the manager (after items were set in settings_).
    void start() {
        ASSERT_EQ(tm_init(&record_signal), 0);
        set_rm_state_for_test(1);
    }
    void restart() {
        tm_exit();
        start();
    }
    TransactionHandle begin(int32_t wait = -1, int32_t abort = -1, void* data = nullptr) {
        TransactionHandle handle = kNoTransaction;
        EXPECT_EQ(tm_begin(&handle, data, wait, abort), 0);
        return handle;
    }
    TransactionSlot* slot_of(TransactionHandle handle) { return &tran->slots[handle_slot(handle)]; }
    // Puts the transaction into a one-element waiter ring, as the lock manager would.
    void enqueue(TransactionHandle handle, uint32_t wait_start) {
        TransactionSlot* slot = slot_of(handle);
        slot->queue_next = slot->queue_previous = slot->slot_index;
        slot->lock_wait_start = wait_start;
    }
    static void record_signal(void* data, ResultCode code) { signals().calls.push_back({data, code}); }
    static SignalLog& signals() {
        static SignalLog log;
        return log;
    }

    SettingsFileFake settings_;
    ManualClock clock_;
};

}  // namespace qx::test
