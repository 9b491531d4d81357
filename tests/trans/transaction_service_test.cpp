#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base/result_code.h"
#include "tests/trans/transaction_fixture.h"

namespace qx {
namespace {

using test::TransactionTest;

struct Counts {
    int ds_service = 0, rm_service = 0, arc_serv = 0, execute = 0, commit_service = 0;
    uint32_t commit_now = 0;
    int commit_idle = -1;
    int rm_abort = 0, drop_locks = 0;
};
Counts counts;

class TransactionServiceTest : public TransactionTest {
  protected:
    void SetUp() override {
        counts = Counts{};
        TransactionTest::SetUp();
        DataSetServices data_sets;
        data_sets.ds_service = [](uint32_t) { return ++counts.ds_service, 1; };
        register_data_sets(data_sets);
        LogManagerServices log;
        log.rm_service = [](uint32_t) { return ++counts.rm_service, 1; };
        log.log_commit_service = [](uint32_t now, int idle) {
            ++counts.commit_service;
            counts.commit_now = now;
            counts.commit_idle = idle;
            return 0;
        };
        register_log_manager(log);
        LogArchiverServices archiver;
        archiver.arc_serv = [] { return ++counts.arc_serv, 1; };
        register_log_archiver(archiver);
        RecoverableSetServices sets;
        sets.rm_abort = [](uint32_t, TransactionSlot*) -> ResultCode {
            return ++counts.rm_abort, 0;
        };
        register_recoverable_sets(sets);
        LockManagerServices locks;
        locks.drop_locks = [](TransactionSlot*) { ++counts.drop_locks; };
        register_lock_manager(locks);
        BackgroundProcessServices processes{};
        processes.execute_processes = [] { return ++counts.execute, 1; };
        register_background_processes(processes);
        // Start each test right after a full pass.
        clock_.advance(101);
        tm_service(0);
        counts = Counts{};
    }
};

TEST_F(TransactionServiceTest, lock_wait_runs_out_without_an_abort_test_in_that_pass) {
    int owner = 0;
    const TransactionHandle waiting = begin(50, 0, &owner);  // waits 500 ms; abort time 0
    const TransactionHandle idle = begin(-1, 2);
    enqueue(waiting, clock_.now());
    clock_.advance(501);
    tm_service(0);
    ASSERT_EQ(signals().calls.size(), 1u);
    EXPECT_EQ(signals().calls[0].first, &owner);
    EXPECT_EQ(signals().calls[0].second, kObjectLocked);
    EXPECT_EQ(tm_check(waiting), 0);  // dequeued, not aborted though its abort time passed
    EXPECT_EQ(slot_of(waiting)->queue_next, kNotQueued);
    EXPECT_EQ(tm_check(idle), 0);
    clock_.advance(1600);  // 2101 ms idle: the next slot was visited in the pass as well
    tm_service(0);
    EXPECT_EQ(tm_check(waiting), kAbortTimeout);
    EXPECT_EQ(tm_check(idle), kAbortTimeout);
    EXPECT_EQ(counts.rm_abort, 2);
}

TEST_F(TransactionServiceTest, idle_transaction_is_aborted_and_a_waiting_owner_notified) {
    int owner = 0;
    const TransactionHandle h = begin(-1, 2, &owner);
    enqueue(h, clock_.now());
    clock_.advance(2000);
    tm_service(0);
    EXPECT_EQ(tm_check(h), 0);  // exactly the abort time: not yet
    clock_.advance(101);
    tm_service(0);
    EXPECT_EQ(tm_check(h), kAbortTimeout);
    ASSERT_EQ(signals().calls.size(), 1u);
    EXPECT_EQ(signals().calls[0].first, &owner);
    EXPECT_EQ(signals().calls[0].second, kAbortTimeout);
    EXPECT_EQ(trn_queue_cnt, 1);
}

TEST_F(TransactionServiceTest, full_passes_come_once_per_100_ticks_across_the_wrap) {
    // The fixture's clock starts 256 ticks below the wrap.
    int passes = 0;
    for (int step = 0; step < 60; ++step) {
        clock_.advance(10);
        const int before = counts.ds_service;
        tm_service(1);
        passes += counts.ds_service - before;
    }
    EXPECT_EQ(passes, 5);  // 600 ticks: every 101st tick at most
    EXPECT_EQ(counts.rm_service, 5);
    EXPECT_EQ(counts.arc_serv, 55);  // one archiver step per idle call between passes
    EXPECT_EQ(counts.execute, 55);
    EXPECT_LT(clock_.now(), 0x1000u);  // the counter wrapped
}

TEST_F(TransactionServiceTest, busy_calls_between_passes_do_nothing_and_a_down_manager_runs_the_log_service) {
    clock_.advance(5);
    EXPECT_EQ(tm_service(0), 0);
    EXPECT_EQ(counts.arc_serv + counts.execute + counts.rm_service, 0);
    set_rm_state_for_test(0);
    clock_.advance(5);
    tm_service(1);
    EXPECT_EQ(counts.rm_service, 1);
    EXPECT_EQ(counts.arc_serv, 0);
    EXPECT_EQ(counts.execute, 0);
}

TEST_F(TransactionServiceTest, log_commit_service_runs_on_every_call_with_now_and_idle) {
    clock_.advance(3);
    tm_service(1);
    EXPECT_EQ(counts.commit_service, 1);
    EXPECT_EQ(counts.commit_now, clock_.now());
    EXPECT_EQ(counts.commit_idle, 1);
    clock_.advance(200);
    tm_service(0);
    EXPECT_EQ(counts.commit_service, 2);
    EXPECT_EQ(counts.commit_idle, 0);
}

TEST_F(TransactionServiceTest, pending_victim_answers_its_code_and_is_deleted_at_the_next_call) {
    int owner = 0;
    const TransactionHandle victim = begin(-1, -1, &owner);
    static int rollbacks;
    rollbacks = 0;
    tm_set_rollback_signal(victim, nullptr, [](void*, ResultCode) { ++rollbacks; });
    enqueue(victim, clock_.now());
    ASSERT_EQ(tm_defer_abort(victim, kDeadlock), 0);
    EXPECT_EQ(tm_check(victim), kDeadlock);
    EXPECT_EQ(tm_active(victim), kDeadlock);
    tm_set_priority(victim, 3);
    EXPECT_EQ(tm_global_error, kDeadlock);
    EXPECT_EQ(rollbacks, 0);  // nothing runs inside the request
    clock_.advance(1);
    tm_service(0);  // between full passes: victims go all the same
    EXPECT_EQ(rollbacks, 1);
    EXPECT_EQ(counts.rm_abort, 1);
    EXPECT_EQ(counts.drop_locks, 1);
    EXPECT_EQ(tran->in_use, 0);
    EXPECT_EQ(tm_check(victim), kDeadlock);  // from the ring now
    ASSERT_EQ(signals().calls.size(), 1u);
    EXPECT_EQ(signals().calls[0].second, kDeadlock);
}

TEST_F(TransactionServiceTest, rollback_of_a_pending_victim_deletes_it_at_once) {
    const TransactionHandle victim = begin();
    ASSERT_EQ(tm_defer_abort(victim, kDeadlock), 0);
    tm_rollback(victim);
    EXPECT_EQ(tran->in_use, 0);
    EXPECT_EQ(tm_check(victim), kDeadlock);
    EXPECT_EQ(counts.rm_abort, 1);
}

}  // namespace
}  // namespace qx
