#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base/result_code.h"
#include "tests/trans/system_fixture.h"
#include "tests/trans/transaction_fixture.h"
#include "trans/settings/trans_settings.h"

namespace qx {
namespace {

using test::TransactionTest;

// The background processes' steps the idle calls run: the one upward call of the
// service pass a test can count.
int executes = 0;

class TransactionServiceTest : public TransactionTest {
  protected:
    void SetUp() override {
        TransactionTest::SetUp();
        // Start each test right after a full pass.
        clock_.advance(101);
        tm_service(0);
        executes = 0;
    }
    // Full passes leave their tick as the manager's last service time.
    static bool full_pass_ran(uint32_t before) { return last_tm_service_time != before; }

    ScopedBackgroundProcesses processes_{{.execute_processes = [] { return ++executes, 1; }}};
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
    EXPECT_EQ(tran->in_use, 0) << "both deleted";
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

// A live check marks its slot and reads no clock: the activity is the tick of the
// service that follows, so an abort time counts from there, never from earlier; a
// transaction no one touches any more is still aborted once its time has passed.
TEST_F(TransactionServiceTest, live_checks_count_as_activity_from_the_next_service) {
    const TransactionHandle touched = begin(-1, 2);
    const TransactionHandle untouched = begin(-1, 2);
    const uint32_t began = clock_.now();
    clock_.advance(1500);
    ResultCode code = 0;
    ASSERT_NE(tm_live_slot(touched, &code), nullptr);
    EXPECT_EQ(slot_of(touched)->activity_tick, began) << "no clock read by the check";
    clock_.advance(10);
    tm_service(0);
    EXPECT_EQ(slot_of(touched)->activity_tick, began + 1510);
    EXPECT_EQ(slot_of(untouched)->activity_tick, began);
    clock_.advance(600);  // 2110 ms after the begin, 600 after the stamp
    tm_service(0);
    EXPECT_EQ(tm_check(untouched), kAbortTimeout);
    EXPECT_EQ(tm_check(touched), 0);
    EXPECT_EQ(slot_of(touched)->activity_tick, began + 1510) << "a check without touch stamps nothing";
    clock_.advance(1400);  // exactly the abort time after the stamp
    tm_service(0);
    EXPECT_EQ(tm_check(touched), 0);
    clock_.advance(101);
    tm_service(0);
    EXPECT_EQ(tm_check(touched), kAbortTimeout);
}

// A slot marked and then ended is begun afresh with its own tick, not stamped later.
TEST_F(TransactionServiceTest, a_new_transaction_in_a_marked_slot_keeps_its_begin_tick) {
    const TransactionHandle first = begin(-1, 2);
    ResultCode code = 0;
    ASSERT_NE(tm_live_slot(first, &code), nullptr);
    tm_rollback(first);
    clock_.advance(50);
    const TransactionHandle second = begin(-1, 2);
    ASSERT_EQ(handle_slot(second), handle_slot(first));
    const uint32_t began = clock_.now();
    clock_.advance(50);
    tm_service(0);
    EXPECT_EQ(slot_of(second)->activity_tick, began);
}

TEST_F(TransactionServiceTest, full_passes_come_once_per_100_ticks_across_the_wrap) {
    // The fixture's clock starts 256 ticks below the wrap.
    int passes = 0;
    for (int step = 0; step < 60; ++step) {
        clock_.advance(10);
        const uint32_t before = last_tm_service_time;
        tm_service(1);
        passes += full_pass_ran(before);
    }
    EXPECT_EQ(passes, 5);  // 600 ticks: every 101st tick at most
    // One step of the archiver and the processes per idle call between passes (55), and
    // the log service's own step in each full pass (5).
    EXPECT_EQ(executes, 60);
    EXPECT_LT(clock_.now(), 0x1000u);  // the counter wrapped
}

TEST_F(TransactionServiceTest, busy_calls_between_passes_do_nothing_and_a_down_manager_runs_the_log_service) {
    clock_.advance(5);
    const uint32_t before = last_tm_service_time;
    EXPECT_EQ(tm_service(0), 0);
    EXPECT_FALSE(full_pass_ran(before));
    EXPECT_EQ(executes, 0);
    // A crashed manager: the log service of an idle call between passes finishes the
    // crash (down afterwards); the idle call's own archiver and process steps do not
    // run, only the log service's step.
    rm_crash(kInternalError);
    ASSERT_EQ(rm_state, 2);
    clock_.advance(5);
    tm_service(1);
    EXPECT_EQ(rm_state, 0);
    EXPECT_EQ(executes, 1);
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
}

// The group commit runs on every call of the service pass with the pass's time and
// idle flag: an idle call flushes at once; a busy one waits for the flush delay.
class ServicePassCommits : public test::LogTest {};

TEST_F(ServicePassCommits, every_call_runs_the_group_commit_with_now_and_idle) {
    ASSERT_EQ(rm_activate(2, 1), 0);
    ASSERT_EQ(set_log_flush_delay(10), 0);  // 100 ticks
    clock_.advance(101);
    tm_service(0);
    auto commit_waiting = [] {
        const TransactionHandle h = begin();
        EXPECT_EQ(user(h, 4), 1);
        EXPECT_EQ(tm_commit(h), 0);
        EXPECT_EQ(tm_wait_durable(tm_last_commit_lsn, nullptr, &record_answer), kWaitAndRetry);
    };
    commit_waiting();
    clock_.advance(3);
    tm_service(1);
    EXPECT_EQ(test::server_side().answers.size(), 1u) << "an idle call flushes at once";
    commit_waiting();
    clock_.advance(3);
    tm_service(0);
    EXPECT_EQ(test::server_side().answers.size(), 1u) << "a busy call waits for the delay";
    clock_.advance(200);
    tm_service(0);
    EXPECT_EQ(test::server_side().answers.size(), 2u) << "the delay passed";
}

}  // namespace
}  // namespace qx
