/*
 * Drives the transaction manager from begin to commit, rollback, time-out and crash, and checks
 * handles, slots and return codes at each end. The first tests run on TransactionTest, without a
 * log; the TransactionEnds tests use real sets, locks and a log, so that undo and durability can
 * be observed. The last test starts the manager by itself because that start has to fail.
 * Callbacks are plain function pointers without captures, so what they share with a test lives in
 * statics or globals, and the tests reset it before use.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/base/result_code.h"
#include "common/settings/setting_items.h"
#include "common/memory/system_heap.h"
#include "tests/trans/system_fixture.h"
#include "tests/trans/transaction_fixture.h"
#include "trans/cache/cache_internal.h"
#include "trans/locks/lock_manager.h"
#include "trans/settings/trans_settings.h"
#include "trans/support/fixed_alloc.h"

namespace qx {
namespace {

using test::TransactionTest;

// The slot count is the item rounded up to a multiple of 8, with 32 as the least and 255 as the
// most: 20 would give 24 and becomes 32, 33 becomes 40, and 250 would give 256 and is held at 255.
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
        // All slots must be live at the same time; the begin after them then has nowhere to go.
        for (uint32_t i = 0; i < c.slots; ++i) live.push_back(begin());
        TransactionHandle extra;
        EXPECT_EQ(tm_begin(&extra, nullptr, -1, -1), kTooManyTransactions) << c.item;
        EXPECT_EQ(tran->slot_count, c.slots);
        for (TransactionHandle h : live) EXPECT_EQ(tm_commit(h), 0);
    }
}

// Slots and numbers are handed out independently. Ending a frees slot 0, which c takes although b
// still holds slot 1, while the number simply goes on from b.
TEST_F(TransactionTest, freed_slot_is_taken_next_with_the_next_number_and_numbers_wrap_to_one) {
    const TransactionHandle a = begin();
    const TransactionHandle b = begin();
    EXPECT_EQ(handle_slot(a), 0);
    EXPECT_EQ(handle_slot(b), 1);
    tm_rollback(a);
    const TransactionHandle c = begin();
    EXPECT_EQ(handle_slot(c), 0);
    EXPECT_EQ(handle_number(c), handle_number(b) + 1);

    // Numbers have 24 bits. After 0xFFFFFF comes 1 and not 0, since a handle with number 0 is
    // answered as a bad id. Both transactions stay live, although the newer one now has the
    // smaller number.
    set_trn_nr_for_test(0xFFFFFF);
    const TransactionHandle last = begin();
    const TransactionHandle wrapped = begin();
    EXPECT_EQ(handle_number(last), 0xFFFFFFu);
    EXPECT_EQ(handle_number(wrapped), 1u);
    EXPECT_EQ(tm_check(last), 0);
    EXPECT_EQ(tm_check(wrapped), 0);
}

// State 1 is the one in which begin succeeds. State 3 answers going down, 0 answers down, and
// after a crash, state 2, begin repeats the code the crash was given.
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
    // A refused begin stores kNoTransaction in the caller's handle.
    EXPECT_EQ(h, kNoTransaction);
}

// The table cannot be replaced while a transaction sits in it, so a new maximum is only noted and
// applied once the table is empty. The ring of ended handles has twice as many entries as there
// are slots, 64 for 32 and 128 for 64, and must keep its contents when it grows.
TEST_F(TransactionTest, new_maximum_takes_effect_when_the_last_old_transaction_ends) {
    const TransactionHandle old = begin();
    std::vector<std::pair<TransactionHandle, ResultCode>> ended;
    // These endings fill part of the ring before the change, so that the checks after it can tell
    // whether the entries were carried over.
    for (int i = 0; i < 20; ++i) {
        const TransactionHandle h = begin();
        tm_rollback(h);
        ended.push_back({h, kTransactionAborted});
    }
    ASSERT_EQ(abort_max, 64u);
    ASSERT_EQ(set_max_transactions(64), 0);
    std::vector<TransactionHandle> live;
    // Together with the old transaction these 31 occupy the 32 slots, so the next begin fails
    // although the new maximum is already 64.
    for (int i = 0; i < 31; ++i) live.push_back(begin());
    TransactionHandle h;
    EXPECT_EQ(tm_begin(&h, nullptr, -1, -1), kTooManyTransactions);  // still 32 slots
    for (TransactionHandle l : live) EXPECT_EQ(tm_commit(l), 0);
    EXPECT_EQ(tran->slot_count, 32u);
    tm_rollback(old);  // the last old one: the ring grows at this save
    ended.push_back({old, kTransactionAborted});
    EXPECT_EQ(tran->slot_count, 64u);
    // One bit per slot: 64 slots need 8 bytes, and the allocator for such bitmaps has to follow
    // the new size.
    EXPECT_EQ(tran->bitmap_bytes, 8);
    EXPECT_EQ(bmap_alloc->element_size, 8);
    EXPECT_EQ(abort_max, 128u);
    for (auto [handle, code] : ended) EXPECT_EQ(tm_check(handle), code);
    live.clear();
    for (int i = 0; i < 64; ++i) live.push_back(begin());
    EXPECT_EQ(tm_begin(&h, nullptr, -1, -1), kTooManyTransactions);
    for (TransactionHandle l : live) tm_rollback(l);
}

// Each handle is brought to its end in a different way, and tm_check must still tell the ways
// apart. The answer comes from the slot while the transaction occupies it, and from the ring of
// ended handles afterwards.
TEST_F(TransactionTest, handles_resolve_to_the_code_that_ended_them) {
    static ResultCode callback_code;
    // Flag 0 is the call that may refuse the commit; the call with flag 1 follows when the
    // transaction ends and has to succeed here.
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
    // An abort argument of 2 means 2000 ms. 2102 ms is past that and also past the 100 ticks
    // between full service passes, so this service call really tests for time-outs.
    clock_.advance(2001 + 101);
    tm_service(0);
    const TransactionHandle victim = begin();
    // No service call may follow before the checks: it would delete the victim, and the answer
    // would no longer come from a pending one.
    ASSERT_EQ(tm_defer_abort(victim, kDeadlock), 0);
    const TransactionHandle live = begin();
    // The slot exists, but its number is 5 below the one asked for. Such a handle was never given
    // out for this slot, so it is a bad id and not an aborted transaction.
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
    // A commit through an ended handle returns the code that ended it and does nothing more.
    EXPECT_EQ(tm_commit(rolled), kTransactionAborted);

    // Invalidating keeps the slots occupied but changes their answer, even for the victim that had
    // kDeadlock until now. kill_all then empties the table.
    invalidate_all();
    EXPECT_EQ(tm_check(live), kTransactionAborted);
    EXPECT_EQ(tm_check(victim), kTransactionAborted);
    kill_all();
    EXPECT_EQ(tran->in_use, 0);
}

// A failed commit leaves -7 in the ring. After abort_max further rollbacks that entry has been
// overwritten, and a handle that is older than the ring reaches gets the general answer
// kTransactionAborted.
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

// The setters return nothing, so tm_global_error is where a caller learns that the handle was
// stale. It is cleared before each call so that an earlier error cannot pass for the new one.
TEST_F(TransactionTest, setters_on_stale_handles_only_set_the_global_error) {
    const TransactionHandle h = begin();
    tm_rollback(h);
    tm_global_error = 0;
    tm_set_wait_time(h, 5);
    EXPECT_EQ(tm_global_error, kTransactionAborted);
    tm_global_error = 0;
    tm_set_priority(make_handle(0, 0), 1);
    EXPECT_EQ(tm_global_error, kBadTransactionId);
    // This begin takes the freed slot. Wait time and priority are those of a plain begin, so
    // neither the 5 nor the 1 was left behind.
    const TransactionHandle next = begin();
    EXPECT_EQ(slot_of(next)->wait_time, kUnlimited);
    EXPECT_EQ(slot_of(next)->priority, 0);
}

// The wait argument counts 10 ms units and the abort argument seconds: 50 gives 500 and 2 gives
// 2000. Zero stays a real limit of 0 ms and is not taken as unlimited. INT32_MAX times either
// factor does not fit 32 bits and is held at 0xFFFFFFFE instead of wrapping to a short time.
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

// Logs the record's name followed by the flag, as in B0 or A1. A name starting with B refuses the
// commit with -7 at flag 0; at flag 1 nothing fails.
ResultCode named_callback(CompletionRecord* record, int flag) {
    const char* name = static_cast<const char*>(record->data);
    call_log.calls.push_back(std::string(name) + (flag ? "1" : "0"));
    return flag == 0 && name[0] == 'B' ? -7 : 0;
}

// B was registered last and is asked first. Its refusal stops the round, so A is never asked with
// flag 0 and gets only the closing call with flag 1, while B, which already ran, is not called
// again. The refusal's code becomes the result of the commit and the answer for the handle.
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

// The record registered last runs first and rolls the transaction back from inside the commit. The
// commit must then notice that its transaction is gone, although the callback returned 0, and must
// not run the remaining record a second time.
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
    // One closing call for the older record, made by the inner rollback.
    EXPECT_EQ(frees, 1);
    EXPECT_EQ(tran->in_use, 0);
    const TransactionHandle next = begin();
    // The slot was released exactly once and can be taken again.
    EXPECT_EQ(handle_slot(next), handle_slot(self));
}

// ---- Commit and rollback through the real set operations, log and locks -----------

class TransactionEnds : public test::RecoverableTest {
  protected:
    // A committed set with its blocks on disk, and a transaction that holds its set
    // lock and has changed block 0 (logged, not yet undone).
    TransactionHandle changed_and_locked(uint32_t* set) {
        *set = committed_set("ends.dat");
        // Block 0 holds 0x10 from the committed set; the write puts 0x99 there, so a reader can
        // tell the undone from the changed state.
        const TransactionHandle h = begin();
        EXPECT_EQ(result_primary(sql_lock_set(h, *set, SetLockMode::ExclusiveLock, nullptr, nullptr)), 0);
        EXPECT_EQ(rm_write(h, *set, block_at(0), block(0x99).data(), 512), 0);
        return h;
    }
    // Counts abort records in the log, which shows how often an undo was completed.
    static int aborts_logged() {
        int n = 0;
        for (const LogRecordCopy& r : log_records()) n += r.type() == logfmt::kAbort;
        return n;
    }
};

// What the signal could observe at the moment it ran. Code and lock mode start at -1, so a signal
// that never ran cannot be mistaken for one that saw 0.
struct SeenInSignal {
    uint32_t set = 0;
    TransactionHandle handle = kNoTransaction;
    ResultCode code = -1;
    int lock_mode = -1;
    std::vector<uint8_t> block0;
};
SeenInSignal seen;

// The order is signal, undo, release of locks. Dropping the locks before the undo would let others
// see a change that is about to vanish.
TEST_F(TransactionEnds, rollback_signal_runs_before_anything_is_undone) {
    seen = SeenInSignal{};
    seen.handle = changed_and_locked(&seen.set);
    tm_set_rollback_signal(seen.handle, nullptr, [](void*, ResultCode code) {
        seen.code = code;
        seen.lock_mode = result_primary(set_lock(seen.handle, seen.set));
        seen.block0 = read_block(seen.set, 0);
    });
    tm_rollback(seen.handle);
    EXPECT_EQ(seen.code, 0);
    EXPECT_EQ(seen.lock_mode, kSetX) << "the locks are still held";
    EXPECT_EQ(seen.block0, block(0x99)) << "the change is not undone yet";
    EXPECT_EQ(read_block(seen.set, 0), block(0x10)) << "then undone";
    EXPECT_EQ(find_set_by_id(seen.set)->lock.mode, 0) << "then the locks dropped";
}

// The signal ends the last transaction itself, so the table prepared by the new maximum
// replaces the one the outer delete was working on; the transaction is undone once.
TEST_F(TransactionEnds, rollback_signal_ending_the_last_transaction_swaps_the_table_once) {
    static TransactionHandle self;
    uint32_t set = 0;
    self = changed_and_locked(&set);
    ASSERT_EQ(user(self, 4), 1);  // a logged record: the undo ends with an abort record
    // The transaction is still live, so the larger table waits for its end, which here happens
    // inside the signal.
    ASSERT_EQ(set_max_transactions(64), 0);
    tm_set_rollback_signal(self, nullptr, [](void*, ResultCode) { tm_rollback(self); });
    tm_rollback(self);
    // A second undo by the outer rollback would have added another abort record.
    EXPECT_EQ(aborts_logged(), 1);
    EXPECT_EQ(tran->slot_count, 64u);
    EXPECT_EQ(tran->in_use, 0);
    EXPECT_EQ(tm_check(self), kTransactionAborted);
    EXPECT_EQ(read_block(set, 0), block(0x10));
}

// A commit whose record cannot reach the log crashes the manager, which ends the
// transaction; an undo that fails crashes it with the undo's code.
TEST_F(TransactionEnds, failing_commit_ends_the_transaction_and_failing_undo_crashes) {
    expect_running_ = false;
    const uint32_t set = committed_set("ends.dat");
    const TransactionHandle h = begin();
    ASSERT_EQ(rm_write(h, set, block_at(0), block(0x99).data(), 512), 0);
    // Fill the log buffer so that the commit's image record needs a flush, which fails.
    const TransactionHandle filler = begin();
    // Each record carries 400 bytes and is added while more than 600 are free, so the loop itself
    // stays within the buffer and stops with 600 or fewer left.
    while (log_file[active_log].buffered < log_file[active_log].buffer_size - 600) {
        ASSERT_EQ(user(filler, 400), 1);
    }
    test::CrashSim::inject(test::FaultOp::kWrite, log_name(), 1, EIO);
    EXPECT_EQ(tm_commit(h), kLogFileIoError);
    EXPECT_EQ(rm_state, 2);
    EXPECT_EQ(primary_error(tm_crash_error), kLogFileIoError);
    // The caller of the commit gets the I/O error, but the handle itself answers aborted
    // afterwards.
    EXPECT_EQ(tm_check(h), kTransactionAborted);
    EXPECT_EQ(tm_check(filler), kTransactionAborted) << "invalidated by the crash";
    TransactionHandle x;
    EXPECT_EQ(primary_error(tm_begin(&x, nullptr, -1, -1)), kLogFileIoError);
    // The filler still occupies its slot after being invalidated; this releases it.
    kill_all();
}

// Undoing the rename needs moved.dat, and opening it is made to fail. A rollback has no result to
// return, so the failure shows in the manager's state, and later begins repeat its code.
TEST_F(TransactionEnds, a_failing_undo_crashes_the_manager_with_its_code) {
    expect_running_ = false;
    committed_set("r.dat");
    const TransactionHandle other = begin();
    const TransactionHandle doomed = begin();
    const FileDescriptorBlock r = descriptor("r.dat");
    ASSERT_EQ(rm_rename(doomed, &r, "moved.dat"), 0);
    test::CrashSim::inject(test::FaultOp::kOpen, "moved.dat", 1, EIO);
    tm_rollback(doomed);
    EXPECT_EQ(rm_state, 2);
    const ResultCode code = tm_crash_error;
    EXPECT_NE(code, 0);
    EXPECT_EQ(tm_check(other), kTransactionAborted);  // invalidated by the crash
    TransactionHandle x;
    EXPECT_EQ(tm_begin(&x, nullptr, -1, -1), code);
    kill_all();
}

// The LSN has the log's index in bit 31 and the record's position below it: log 1 at position
// 0x200 gives 0x80000200. A transaction that logged nothing leaves kNoCommitLsn, for which there
// is nothing to wait.
TEST_F(TransactionEnds, commit_records_the_lsn_and_durability_goes_through_the_log_wait) {
    const TransactionHandle quiet = begin();
    ASSERT_EQ(tm_commit(quiet), 0);
    EXPECT_EQ(tm_last_commit_lsn, kNoCommitLsn);
    EXPECT_EQ(tm_wait_durable(tm_last_commit_lsn, nullptr, nullptr), 0);

    const TransactionHandle h = begin();
    ASSERT_EQ(user(h, 4), 1);
    ASSERT_EQ(tm_commit(h), 0);
    const int32_t commit = log_file[active_log].last_record;
    EXPECT_EQ(tm_last_commit_lsn, static_cast<uint32_t>(active_log) << 31 | static_cast<uint32_t>(commit));
    // The commit record is still in the buffer. The wait therefore returns at once with
    // kWaitAndRetry, and the real answer arrives through the callback when the log has been
    // flushed.
    EXPECT_EQ(tm_wait_durable(tm_last_commit_lsn, nullptr, &record_answer), kWaitAndRetry);
    EXPECT_TRUE(test::server_side().answers.empty());
    log_commit_service(clock_.now(), 1);
    ASSERT_EQ(test::server_side().answers.size(), 1u);
    EXPECT_EQ(test::server_side().answers[0].second, 0);
    EXPECT_EQ(tm_wait_durable(tm_last_commit_lsn, nullptr, nullptr), 0) << "on disk now";
    EXPECT_EQ(tm_wait_durable(kNoCommitLsn, nullptr, nullptr), 0);
}

// The scan goes through the slots in order, passes over the second transaction, which is in no
// queue, and returns null at the end.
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

// A heap that refuses the log slots' allocation of the log manager's start.
void* refuse_log_slots(size_t count, size_t size) {
    // Matches both the count and the element size, so that other allocations succeed and the start
    // gets as far as the log manager.
    return count == kLogSlots && size == sizeof(LogSlot) ? nullptr : std::calloc(count, size);
}

TEST(TransactionStart, a_failing_start_unwinds_in_reverse_and_exit_tolerates_it) {
    test::SettingsFileFake settings;
    // The heap must be in place before tm_init, and is taken away again before anything else
    // allocates through it.
    register_system_heap({std::malloc, refuse_log_slots, std::realloc, std::free});
    EXPECT_EQ(tm_init(nullptr), kTransNoMemory) << "the log manager's start fails";
    unregister_system_heap();
    // The page cache and the data sets that had started are stopped again.
    EXPECT_FALSE(cache_started);
    EXPECT_EQ(set_by_id, nullptr);
    EXPECT_EQ(log_file, nullptr);
    EXPECT_EQ(tran, nullptr);
    EXPECT_EQ(global_buffer, nullptr);
    tm_exit();  // never started: every exit runs and finds nothing to free
    EXPECT_EQ(tran, nullptr);
    tm_global_error = 0;
}

}  // namespace
}  // namespace qx
