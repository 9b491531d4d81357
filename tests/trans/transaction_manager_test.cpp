#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base/result_code.h"
#include "common/settings/setting_items.h"
#include "tests/trans/transaction_fixture.h"
#include "trans/settings/trans_settings.h"
#include "trans/support/fixed_alloc.h"

namespace qx {
namespace {

using test::TransactionTest;

TEST_F(TransactionTest, configured_maximum_gives_the_slot_count_and_the_next_begin_fails) {
    const struct {
        int32_t item;
        uint32_t slots;
    } cases[] = {{20, 32}, {33, 40}, {250, 255}};
    for (const auto& c : cases) {
        tm_exit();  // saves the running value: the item is set after
        settings_.set(kItemMaxTransactions.id, c.item);
        start();
        std::vector<TransactionHandle> live;
        for (uint32_t i = 0; i < c.slots; ++i) live.push_back(begin());
        TransactionHandle extra;
        EXPECT_EQ(tm_begin(&extra, nullptr, -1, -1), kTooManyTransactions) << c.item;
        EXPECT_EQ(tran->slot_count, c.slots);
        for (TransactionHandle h : live) EXPECT_EQ(tm_commit(h), 0);
    }
}

TEST_F(TransactionTest, freed_slot_is_taken_next_with_the_next_number_and_numbers_wrap_to_one) {
    const TransactionHandle a = begin();
    const TransactionHandle b = begin();
    EXPECT_EQ(handle_slot(a), 0);
    EXPECT_EQ(handle_slot(b), 1);
    tm_rollback(a);
    const TransactionHandle c = begin();
    EXPECT_EQ(handle_slot(c), 0);
    EXPECT_EQ(handle_number(c), handle_number(b) + 1);

    set_trn_nr_for_test(0xFFFFFF);
    const TransactionHandle last = begin();
    const TransactionHandle wrapped = begin();
    EXPECT_EQ(handle_number(last), 0xFFFFFFu);
    EXPECT_EQ(handle_number(wrapped), 1u);
    EXPECT_EQ(tm_check(last), 0);
    EXPECT_EQ(tm_check(wrapped), 0);
}

TEST_F(TransactionTest, begin_answers_by_the_manager_state) {
    TransactionHandle h;
    set_rm_state_for_test(3);
    EXPECT_EQ(tm_begin(&h, nullptr, -1, -1), kTmGoingDown);
    set_rm_state_for_test(0);
    EXPECT_EQ(tm_begin(&h, nullptr, -1, -1), kTmDown);
    set_rm_state_for_test(1);
    rm_crash(kLogOverwritten);
    EXPECT_EQ(rm_state, 2);
    EXPECT_EQ(tm_begin(&h, nullptr, -1, -1), kLogOverwritten);
    EXPECT_EQ(h, kNoTransaction);
}

TEST_F(TransactionTest, new_maximum_takes_effect_when_the_last_old_transaction_ends) {
    const TransactionHandle old = begin();
    std::vector<std::pair<TransactionHandle, ResultCode>> ended;
    for (int i = 0; i < 20; ++i) {
        const TransactionHandle h = begin();
        tm_rollback(h);
        ended.push_back({h, kTransactionAborted});
    }
    ASSERT_EQ(abort_max, 64u);
    ASSERT_EQ(set_max_transactions(64), 0);
    std::vector<TransactionHandle> live;
    for (int i = 0; i < 31; ++i) live.push_back(begin());
    TransactionHandle h;
    EXPECT_EQ(tm_begin(&h, nullptr, -1, -1), kTooManyTransactions);  // still 32 slots
    for (TransactionHandle l : live) EXPECT_EQ(tm_commit(l), 0);
    EXPECT_EQ(tran->slot_count, 32u);
    tm_rollback(old);  // the last old one: the ring grows at this save
    ended.push_back({old, kTransactionAborted});
    EXPECT_EQ(tran->slot_count, 64u);
    EXPECT_EQ(tran->bitmap_bytes, 8);
    EXPECT_EQ(bmap_alloc->element_size, 8);
    EXPECT_EQ(abort_max, 128u);
    for (auto [handle, code] : ended) EXPECT_EQ(tm_check(handle), code);
    live.clear();
    for (int i = 0; i < 64; ++i) live.push_back(begin());
    EXPECT_EQ(tm_begin(&h, nullptr, -1, -1), kTooManyTransactions);
    for (TransactionHandle l : live) tm_rollback(l);
}

TEST_F(TransactionTest, handles_resolve_to_the_code_that_ended_them) {
    static ResultCode callback_code;
    const auto fails = [](CompletionRecord*, int flag) -> ResultCode {
        return flag == 0 ? callback_code : ResultCode{0};
    };
    const TransactionHandle rolled = begin();
    tm_rollback(rolled);
    const TransactionHandle failed = begin();
    CompletionRecord record{nullptr, failed, fails, nullptr};
    callback_code = -5;
    ASSERT_EQ(tm_register_completion(&record), 0);
    ASSERT_EQ(tm_commit(failed), -5);
    const TransactionHandle idle = begin(-1, 2);
    clock_.advance(2001 + 101);
    tm_service(0);
    const TransactionHandle victim = begin();
    ASSERT_EQ(tm_defer_abort(victim, kDeadlock), 0);
    const TransactionHandle live = begin();
    const TransactionHandle ahead = make_handle(handle_number(live) + 5, handle_slot(live));

    const struct {
        const char* what;
        TransactionHandle handle;
        ResultCode code;
    } cases[] = {
        {"rolled back", rolled, kTransactionAborted},
        {"failed completion", failed, -5},
        {"abort time-out", idle, kAbortTimeout},
        {"pending victim", victim, kDeadlock},
        {"number above the slot's", ahead, kBadTransactionId},
        {"slot byte beyond the table", make_handle(3, 200), kBadTransactionId},
        {"number 0", make_handle(0, 1), kBadTransactionId},
        {"live", live, kOk},
    };
    for (const auto& c : cases) EXPECT_EQ(tm_check(c.handle), c.code) << c.what;
    EXPECT_EQ(tm_commit(rolled), kTransactionAborted);

    invalidate_all();
    EXPECT_EQ(tm_check(live), kTransactionAborted);
    EXPECT_EQ(tm_check(victim), kTransactionAborted);
    kill_all();
    EXPECT_EQ(tran->in_use, 0);
}

TEST_F(TransactionTest, ring_forgets_the_oldest_and_then_answers_aborted) {
    const TransactionHandle first = begin();
    CompletionRecord record{nullptr, first,
                            [](CompletionRecord*, int flag) -> ResultCode { return flag ? 0 : -7; },
                            nullptr};
    tm_register_completion(&record);
    ASSERT_EQ(tm_commit(first), -7);
    EXPECT_EQ(tm_check(first), -7);
    for (uint32_t i = 0; i < abort_max; ++i) tm_rollback(begin());
    EXPECT_EQ(tm_check(first), kTransactionAborted);
}

TEST_F(TransactionTest, setters_on_stale_handles_only_set_the_global_error) {
    const TransactionHandle h = begin();
    tm_rollback(h);
    tm_global_error = 0;
    tm_set_wait_time(h, 5);
    EXPECT_EQ(tm_global_error, kTransactionAborted);
    tm_global_error = 0;
    tm_set_priority(make_handle(0, 0), 1);
    EXPECT_EQ(tm_global_error, kBadTransactionId);
    const TransactionHandle next = begin();
    EXPECT_EQ(slot_of(next)->wait_time, kUnlimited);
    EXPECT_EQ(slot_of(next)->priority, 0);
}

TEST_F(TransactionTest, wait_and_abort_arguments_are_scaled_clamped_and_negative_means_none) {
    const struct {
        int32_t wait, abort;
        uint32_t wait_ms, abort_ms;
    } cases[] = {{50, 2, 500, 2000},
                 {0, 0, 0, 0},
                 {-1, -1, kUnlimited, kUnlimited},
                 {-7, -3, kUnlimited, kUnlimited},
                 {INT32_MAX, INT32_MAX, 0xFFFFFFFE, 0xFFFFFFFE}};
    for (const auto& c : cases) {
        const TransactionHandle h = begin(c.wait, c.abort);
        EXPECT_EQ(slot_of(h)->wait_time, c.wait_ms);
        EXPECT_EQ(slot_of(h)->abort_time, c.abort_ms);
        tm_rollback(h);
    }
}

// ---- Commit ----------------------------------------------------------------

struct CallLog {
    std::vector<std::string> calls;
};
CallLog call_log;

ResultCode named_callback(CompletionRecord* record, int flag) {
    const char* name = static_cast<const char*>(record->data);
    call_log.calls.push_back(std::string(name) + (flag ? "1" : "0"));
    return flag == 0 && name[0] == 'B' ? -7 : 0;
}

TEST_F(TransactionTest, completion_records_run_newest_first_and_a_failure_rolls_back) {
    call_log.calls.clear();
    const TransactionHandle h = begin();
    CompletionRecord a{nullptr, h, named_callback, const_cast<char*>("A")};
    CompletionRecord b{nullptr, h, named_callback, const_cast<char*>("B")};
    ASSERT_EQ(tm_register_completion(&a), 0);
    ASSERT_EQ(tm_register_completion(&b), 0);
    EXPECT_EQ(tm_commit(h), -7);
    EXPECT_EQ(call_log.calls, (std::vector<std::string>{"B0", "A1"}));
    EXPECT_EQ(tm_check(h), -7);
    EXPECT_EQ(tran->in_use, 0);
}

TEST_F(TransactionTest, callback_rolling_back_its_own_transaction_ends_the_commit_once) {
    static TransactionHandle self;
    self = begin();
    int frees = 0;
    static int* counter;
    counter = &frees;
    CompletionRecord later{nullptr, self,
                           [](CompletionRecord*, int flag) -> ResultCode {
                               if (flag) ++*counter;
                               return 0;
                           },
                           nullptr};
    CompletionRecord rolls{nullptr, self,
                           [](CompletionRecord*, int) -> ResultCode {
                               tm_rollback(self);
                               return 0;
                           },
                           nullptr};
    ASSERT_EQ(tm_register_completion(&later), 0);
    ASSERT_EQ(tm_register_completion(&rolls), 0);
    EXPECT_EQ(tm_commit(self), kTransactionAborted);
    EXPECT_EQ(frees, 1);
    EXPECT_EQ(tran->in_use, 0);
    const TransactionHandle next = begin();
    EXPECT_EQ(handle_slot(next), handle_slot(self));
}

std::vector<std::string> order;

TEST_F(TransactionTest, rollback_signal_runs_before_anything_is_undone) {
    order.clear();
    RecoverableSetServices sets;
    sets.rm_abort = [](uint32_t, TransactionSlot*) -> ResultCode {
        order.push_back("rm_abort");
        return 0;
    };
    register_recoverable_sets(sets);
    LockManagerServices locks;
    locks.drop_locks = [](TransactionSlot*) { order.push_back("drop_locks"); };
    register_lock_manager(locks);
    const TransactionHandle h = begin();
    tm_set_rollback_signal(h, nullptr, [](void*, ResultCode code) {
        order.push_back("rollback " + std::to_string(code));
    });
    tm_rollback(h);
    EXPECT_EQ(order, (std::vector<std::string>{"rollback 0", "rm_abort", "drop_locks"}));
}

// The signal ends the last transaction itself, so the table prepared by the new maximum
// replaces the one the outer delete was working on.
TEST_F(TransactionTest, rollback_signal_ending_the_last_transaction_swaps_the_table_once) {
    static int aborts;
    aborts = 0;
    RecoverableSetServices sets;
    sets.rm_abort = [](uint32_t, TransactionSlot*) -> ResultCode { return ++aborts, 0; };
    register_recoverable_sets(sets);
    static TransactionHandle self;
    self = begin();
    ASSERT_EQ(set_max_transactions(64), 0);
    tm_set_rollback_signal(self, nullptr, [](void*, ResultCode) { tm_rollback(self); });
    tm_rollback(self);
    EXPECT_EQ(aborts, 1);
    EXPECT_EQ(tran->slot_count, 64u);
    EXPECT_EQ(tran->in_use, 0);
    EXPECT_EQ(tm_check(self), kTransactionAborted);
}

TEST_F(TransactionTest, failing_rm_commit_deletes_and_failing_rm_abort_crashes) {
    RecoverableSetServices sets;
    sets.rm_commit = [](uint32_t, TransactionSlot*, uint8_t*, int32_t*) -> ResultCode {
        return kLogOverwritten;
    };
    register_recoverable_sets(sets);
    const TransactionHandle h = begin();
    EXPECT_EQ(tm_commit(h), kLogOverwritten);
    EXPECT_EQ(tm_check(h), kLogOverwritten);
    EXPECT_EQ(tran->in_use, 0);

    sets.rm_abort = [](uint32_t, TransactionSlot*) -> ResultCode { return kDiskFull; };
    register_recoverable_sets(sets);
    const TransactionHandle other = begin();
    const TransactionHandle doomed = begin();
    tm_rollback(doomed);
    EXPECT_EQ(rm_state, 2);
    EXPECT_EQ(tm_crash_error, kDiskFull);
    EXPECT_EQ(tm_check(other), kTransactionAborted);  // invalidated by the crash
    TransactionHandle x;
    EXPECT_EQ(tm_begin(&x, nullptr, -1, -1), kDiskFull);
    unregister_recoverable_sets();
    kill_all();
}

TEST_F(TransactionTest, commit_records_the_lsn_and_durability_goes_through_the_log_wait) {
    const TransactionHandle quiet = begin();
    ASSERT_EQ(tm_commit(quiet), 0);
    EXPECT_EQ(tm_last_commit_lsn, kNoCommitLsn);
    EXPECT_EQ(tm_wait_durable(tm_last_commit_lsn, nullptr, nullptr), 0);

    RecoverableSetServices sets;
    sets.rm_commit = [](uint32_t, TransactionSlot*, uint8_t* log_slot,
                        int32_t* position) -> ResultCode {
        *log_slot = 1;
        *position = 4096;
        return 0;
    };
    register_recoverable_sets(sets);
    static uint8_t asked_slot;
    static int32_t asked_position;
    LogManagerServices log;
    log.log_wait_commit = [](uint8_t log_slot, int32_t position, void*,
                             CommitWaitFn) -> ResultCode {
        asked_slot = log_slot;
        asked_position = position;
        return kWaitAndRetry;
    };
    register_log_manager(log);
    const TransactionHandle h = begin();
    ASSERT_EQ(tm_commit(h), 0);
    EXPECT_EQ(tm_last_commit_lsn, 0x80000000u | 4096u);
    EXPECT_EQ(tm_wait_durable(tm_last_commit_lsn, nullptr, nullptr), kWaitAndRetry);
    EXPECT_EQ(asked_slot, 1);
    EXPECT_EQ(asked_position, 4096);
    EXPECT_EQ(tm_wait_durable(kNoCommitLsn, nullptr, nullptr), 0);
}

TEST_F(TransactionTest, suspended_scan_returns_the_waiting_owners) {
    int a = 1, b = 2;
    const TransactionHandle h1 = begin(-1, -1, &a);
    begin(-1, -1, nullptr);
    const TransactionHandle h3 = begin(-1, -1, &b);
    enqueue(h1, clock_.now());
    enqueue(h3, clock_.now());
    SuspendedScan scan;
    init_suspended_scan(&scan);
    EXPECT_EQ(next_suspended_user(&scan), &a);
    EXPECT_EQ(next_suspended_user(&scan), &b);
    EXPECT_EQ(next_suspended_user(&scan), nullptr);
    tm_unsuspend(h1);
    EXPECT_EQ(slot_of(h1)->queue_next, kNotQueued);
    kill_all();
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

std::vector<std::string> steps;

TEST(TransactionStart, a_failing_start_unwinds_in_reverse_and_exit_tolerates_it) {
    test::SettingsFileFake settings;
    DataSetServices data_sets;
    data_sets.ds_init = [] { return steps.push_back("ds_init"), ResultCode{0}; };
    data_sets.ds_exit = [] { steps.push_back("ds_exit"); };
    register_data_sets(data_sets);
    PageCacheServices cache;
    cache.cm_init = [] { return steps.push_back("cm_init"), ResultCode{0}; };
    cache.cm_exit = [] { steps.push_back("cm_exit"); };
    register_page_cache(cache);
    LogManagerServices log;
    log.rm_init = [] { return steps.push_back("rm_init"), ResultCode{kLogOverwritten}; };
    log.rm_exit = [] { steps.push_back("rm_exit"); };
    register_log_manager(log);
    EXPECT_EQ(tm_init(nullptr), kLogOverwritten);
    EXPECT_EQ(steps, (std::vector<std::string>{"ds_init", "cm_init", "rm_init", "cm_exit", "ds_exit"}));
    EXPECT_EQ(tran, nullptr);
    EXPECT_EQ(global_buffer, nullptr);
    steps.clear();
    tm_exit();  // never started: every exit runs and finds nothing to free
    EXPECT_EQ(steps, (std::vector<std::string>{"rm_exit", "cm_exit", "ds_exit"}));
    unregister_trans_bridges();
    tm_global_error = 0;
}

}  // namespace
}  // namespace qx
