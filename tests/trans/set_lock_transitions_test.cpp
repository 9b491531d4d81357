// Set locks: every transition of a request on a set, what each leaves behind, and the
// state untouched by refusals and by memory failures.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/trans/lock_fixture.h"

namespace qx {
namespace {

using test::LockTest;
using test::lock_signals;

// A snapshot of a set's lock state, bitmaps by content.
struct SetState {
    int mode;
    // Counts only from SIX upwards; in the weaker modes snapshot stores -1, so a leftover owner
    // value makes no difference.
    int owner;
    int main_count;
    int is_count;
    std::vector<int> main_holders;
    std::vector<int> is_holders;
    int queue_head;
    // Compares member by member, and the vectors by their elements, so two snapshots are equal
    // when the same slots hold the set, wherever the bitmaps lie in memory.
    bool operator==(const SetState&) const = default;
};

// A null bitmap gives an empty list, the same as a bitmap without bits. With bits 2 and 5 set, the
// searches start at 0, 3 and 6 and give 2, 5 and a negative end, so the result is {2, 5}.
std::vector<int> holders_of(const uint8_t* bitmap) {
    std::vector<int> out;
    for (int s = bitmap != nullptr ? next_bit(bitmap, 0) : -1; s >= 0; s = next_bit(bitmap, s + 1)) out.push_back(s);
    return out;
}

SetState snapshot(const DataSet* set) {
    const SetLockState& lock = set->lock;
    return SetState{lock.mode,
                    lock.mode >= kSetSIX ? lock.owner : -1,
                    lock.main_count,
                    lock.is_count,
                    holders_of(lock.main_holders),
                    holders_of(lock.is_holders),
                    lock.queue_head};
}

// One request by A on a set prepared by A (own), B (other), C (an IS holder) and a
// waiter W asking X, in that order.
struct SetCase {
    // The mode A holds before the request; 0 means that A holds nothing and its lock_set call is
    // left out.
    int own;
    int other;
    bool third_is;
    // W asks X last, so it queues behind the holders already there. Rows with a waiter need at
    // least one holder, or X would be granted at once.
    bool queue;
    int request;
    // Both 0 and 1 mean success. In the rows with 1, A already holds S, SIX or X, and neither its
    // mode nor the set's changes.
    int result;
    // The combined mode of the set, which can be stronger than A's own: when B holds IX and A is
    // granted IS, the set stays at 2 while A has 1.
    int mode_after;
    // Can differ from the request: A holding IX and asking S ends with SIX, so request 3 gives 4.
    // After a refusal it equals own.
    int own_after;
};

constexpr int kRefused = kObjectLocked;

// clang-format off
const SetCase kSetCases[] = {
    // combined 0
    {0, 0, false, false, 0, 0, 0, 0},
    {0, 0, false, false, 1, 0, 1, 1},
    {0, 0, false, false, 2, 0, 2, 2},
    {0, 0, false, false, 3, 0, 3, 3},
    {0, 0, false, false, 4, 0, 4, 4},
    {0, 0, false, false, 5, 0, 5, 5},
    // combined 1: IS
    {1, 0, false, false, 1, 0, 1, 1},
    {0, 1, false, false, 1, 0, 1, 1},
    {0, 1, false, true, 1, kRefused, 1, 0},
    {1, 1, false, true, 1, 0, 1, 1},
    {1, 1, false, true, 2, 0, 2, 2},
    {0, 1, false, false, 3, 0, 3, 3},
    {0, 1, false, true, 3, kRefused, 1, 0},
    {1, 1, false, false, 4, 0, 4, 4},
    {0, 1, false, true, 4, kRefused, 1, 0},
    {0, 1, false, false, 4, 0, 4, 4},
    {1, 0, false, false, 5, 0, 5, 5},
    {1, 1, false, false, 5, kRefused, 1, 1},
    {0, 1, false, false, 5, kRefused, 1, 0},
    // combined 2: IX
    {2, 0, false, false, 1, 0, 2, 2},
    {1, 2, false, false, 1, 0, 2, 1},
    {0, 2, false, false, 1, 0, 2, 1},
    {0, 2, false, true, 1, kRefused, 2, 0},
    {2, 2, false, true, 2, 0, 2, 2},
    {1, 2, false, true, 2, 0, 2, 2},
    {0, 2, false, false, 2, 0, 2, 2},
    {0, 2, false, true, 2, kRefused, 2, 0},
    {2, 0, true, false, 3, 0, 4, 4},
    {2, 2, false, false, 3, kRefused, 2, 2},
    {1, 2, false, false, 3, kRefused, 2, 1},
    {2, 0, true, false, 4, 0, 4, 4},
    {2, 2, false, false, 4, kRefused, 2, 2},
    {2, 0, false, false, 5, 0, 5, 5},
    {2, 0, true, false, 5, kRefused, 2, 2},
    {2, 2, false, false, 5, kRefused, 2, 2},
    // combined 3: S
    {3, 0, false, false, 1, 1, 3, 3},
    {0, 3, false, false, 1, 0, 3, 1},
    {0, 3, false, true, 1, kRefused, 3, 0},
    {3, 0, true, false, 2, 0, 4, 4},
    {3, 3, false, false, 2, kRefused, 3, 3},
    {3, 3, false, true, 3, 0, 3, 3},
    {0, 3, false, false, 3, 0, 3, 3},
    {1, 3, false, true, 3, 0, 3, 3},
    {0, 3, false, true, 3, kRefused, 3, 0},
    {3, 0, false, false, 4, 0, 4, 4},
    {3, 3, false, false, 4, kRefused, 3, 3},
    {3, 0, false, false, 5, 0, 5, 5},
    {3, 0, true, false, 5, kRefused, 3, 3},
    {3, 3, false, false, 5, kRefused, 3, 3},
    // combined 4: SIX
    {4, 0, false, false, 1, 1, 4, 4},
    {0, 4, false, false, 1, 0, 4, 1},
    {1, 4, false, true, 1, 0, 4, 1},
    {0, 4, false, true, 1, kRefused, 4, 0},
    {4, 0, true, false, 2, 0, 4, 4},
    {4, 0, true, false, 3, 0, 4, 4},
    {4, 0, true, false, 4, 0, 4, 4},
    {0, 4, false, false, 2, kRefused, 4, 0},
    {0, 4, false, false, 3, kRefused, 4, 0},
    {1, 4, false, false, 4, kRefused, 4, 1},
    {4, 0, false, false, 5, 0, 5, 5},
    {4, 0, true, false, 5, kRefused, 4, 4},
    // combined 5: X
    {5, 0, false, false, 0, 0, 5, 5},
    {5, 0, false, false, 1, 1, 5, 5},
    {5, 0, false, false, 2, 1, 5, 5},
    {5, 0, false, false, 3, 1, 5, 5},
    {5, 0, false, false, 4, 1, 5, 5},
    {5, 0, false, false, 5, 1, 5, 5},
    {0, 5, false, false, 1, kRefused, 5, 0},
    {0, 5, false, false, 3, kRefused, 5, 0},
    {0, 5, false, false, 5, kRefused, 5, 0},
};
// clang-format on

TEST_F(LockTest, every_set_transition_gives_its_result_and_leaves_its_state) {
    int number = 0;
    for (const SetCase& c : kSetCases) {
        SCOPED_TRACE(::testing::Message() << "case " << number << ": own " << c.own << " other "
                                          << c.other << (c.third_is ? " +IS" : "")
                                          << (c.queue ? " +queue" : "") << " asks " << c.request);
        // Every case gets a fresh set, t0, t1 and so on, so nothing carries over. The trace
        // message above has already used the number when it is incremented here.
        const uint32_t id = open_set("t" + std::to_string(number++));
        const TransactionHandle a = begin(0);  // refusals end at once
        const TransactionHandle b = begin();
        const TransactionHandle c_is = begin();
        const TransactionHandle w = begin();
        if (c.own != 0) {
            ASSERT_EQ(lock_set(a, id, c.own), 0);
        }
        if (c.other != 0) {
            ASSERT_EQ(lock_set(b, id, c.other), 0);
        }
        if (c.third_is) {
            ASSERT_EQ(lock_set(c_is, id, kSetIS), 0);
        }
        if (c.queue) {
            // The waiter has to be really queued; a grant or a plain refusal here would make the
            // row test something else.
            ASSERT_EQ(lock_set(w, id, kSetX, 9), kWaitAndRetry);
        }
        DataSet* set = set_of(id);
        // Taken after all preparation, so it includes W in the queue, and just before the one
        // request under test.
        const SetState before = snapshot(set);
        EXPECT_EQ(lock_set(a, id, c.request), c.result);
        EXPECT_EQ(set->lock.mode, c.mode_after);
        EXPECT_EQ(held_set(a, id), c.own_after);
        // A refusal must leave holders, counts, owner and queue as they were. Request 0 succeeds
        // but must change nothing either, even when A holds X.
        if (c.result == kRefused || c.request == 0) {
            EXPECT_TRUE(snapshot(set) == before);
        }
        if (c.other != 0 && c.result != kRefused) {
            EXPECT_NE(held_set(b, id), 0) << "B keeps its place";
        }
        expect_consistent(set);
        // W goes first, so that releasing the holders cannot grant it the X lock it waits for.
        // After B and A are gone the mode must be back at 0.
        for (TransactionHandle h : {w, c_is, b, a}) tm_rollback(h);
        EXPECT_EQ(set->lock.mode, 0);
        expect_consistent(set);
    }
}

TEST_F(LockTest, a_refused_set_request_waits_only_with_a_wait_time_and_a_function) {
    const uint32_t id = open_set("f");
    const TransactionHandle owner = begin();
    ASSERT_EQ(lock_set(owner, id, kSetX), 0);
    // The numbers 1, 2 and 3 tell the requests apart, so the signal checked below can be traced to
    // the one that waited.
    EXPECT_EQ(lock_set(begin(0), id, kSetS, 1), kRefused) << "wait time 0";
    EXPECT_EQ(lock_set(begin(), id, kSetS, 2, nullptr), kRefused) << "no function";
    const TransactionHandle waiter = begin();
    EXPECT_EQ(lock_set(waiter, id, kSetS, 3), kWaitAndRetry);
    // The waiter is at the head of the queue, so the two refused requests before it left no entry
    // there.
    EXPECT_EQ(set_of(id)->lock.queue_head, handle_slot(waiter));
    EXPECT_EQ(held_set(waiter, id), 0);
    ASSERT_EQ(tm_commit(owner), 0);
    ASSERT_EQ(lock_signals().size(), 1u);
    // The signal carries the number of the waiting request and result 0, meaning granted. The
    // refused requests must not be signalled.
    EXPECT_EQ(lock_signals()[0], std::make_pair(3, ResultCode{0}));
    // The owner's commit has already given the lock to the waiter, with no second request from it.
    EXPECT_EQ(held_set(waiter, id), kSetS);
    EXPECT_EQ(slot_of(waiter)->queue_previous, kNotQueued);
}

TEST_F(LockTest, out_of_memory_on_a_request_leaves_the_state_as_it_was) {
    const uint32_t id = open_set("m");
    const TransactionHandle other = begin();
    // IS and IX go together, so the request below can fail only for want of memory and not because
    // of a conflict.
    ASSERT_EQ(lock_set(other, id, kSetIS), 0);
    DataSet* set = set_of(id);
    // The holder bitmap fails. The set's object directory, and its leaf, come with the
    // first object lock (LockTest.a_sets_object_directory_comes_with_the_first_object_lock).
    const TransactionHandle a = begin();
    const SetState before = snapshot(set);
    // Zero lets no further allocation succeed before the failure, and -1 switches the failing off
    // again.
    fail_fixed_alloc_after(0);
    EXPECT_EQ(lock_set(a, id, kSetIX), kTransNoMemory);
    fail_fixed_alloc_after(-1);
    EXPECT_TRUE(snapshot(set) == before);
    // The transaction keeps its own directory of sets. An entry left there after the failure would
    // claim a lock that the set does not record.
    EXPECT_EQ(slot_of(a)->sets->count, 0) << "no directory entry stays";
    expect_consistent(set);
    EXPECT_EQ(lock_set(a, id, kSetIX), 0) << "the request works once memory is back";
    tm_rollback(a);
    EXPECT_EQ(result_primary(sql_lock_set(other, id + 1, SetLockMode::SharedLock, nullptr, nullptr)),
              kInternalError)
        << "a bad set id";
}

TEST_F(LockTest, a_stale_set_id_is_logged_and_refused) {
    start_log();
    const uint32_t id = open_set("gone");
    // Closing the set makes the id stale while its value stays usable for the calls below.
    ASSERT_EQ(rm_close(id), 0);
    const TransactionHandle t = begin();
    EXPECT_EQ(lock_set(t, id, kSetS), kInternalError);
    EXPECT_EQ(lock_obj(t, id, 8, kObjS), kInternalError);
    EXPECT_EQ(held_set(t, id), kInternalError);
    // The message shows the id as its high and low 16 bits, so 0x00030002 appears as (3,2). The
    // text stops before the source line number, which may change.
    const std::string line = ": Bad set id:  (" + std::to_string(id >> 16) + "," + std::to_string(id & 0xFFFF) +
                             "), file trans/lockmgr, line ";
    EXPECT_NE(log_text().find(line), std::string::npos) << log_text();
}

TEST_F(LockTest, stale_handles_answer_the_code_that_ended_them) {
    const uint32_t id = open_set("h");
    const TransactionHandle a = begin();
    ASSERT_EQ(lock_set(a, id, kSetS), 0);
    tm_rollback(a);
    EXPECT_EQ(held_set(a, id), kTransactionAborted);
    EXPECT_EQ(lock_set(a, id, kSetS), kTransactionAborted);
    const TransactionHandle b = begin();
    // The new transaction has to reuse the slot of the ended one; only then do the checks below
    // tell handles apart by number and not by slot.
    ASSERT_EQ(handle_slot(b), handle_slot(a));
    EXPECT_EQ(held_obj(make_handle(handle_number(b) + 5, handle_slot(b)), id, 1), kBadTransactionId)
        << "a number the slot never began";
    // Cleared first, so the code found afterwards comes from unlock_set. The slot now belongs to
    // b, yet the old handle must still answer with the end of a.
    tm_global_error = 0;
    unlock_set(a, id);
    EXPECT_EQ(tm_global_error, kTransactionAborted) << "unlocks report only in the global error";
    // Fixes the 16-bit form of the code: 52696 is -12840 read as an unsigned 16-bit number.
    EXPECT_EQ(static_cast<uint16_t>(kBadTransactionId), 52696);
}

}  // namespace
}  // namespace qx
