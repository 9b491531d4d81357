// Waiter queues: no overtaking, no starvation of a queued X, the head's time-out letting
// the next waiter through, two-phase wake-up, and the listing of holders.
#include <gtest/gtest.h>

#include "tests/trans/lock_fixture.h"

namespace qx {
namespace {

using test::LockTest;
using test::lock_signals;

// T2's X waits behind T1's S, so a new S that T1 alone would allow must queue behind T2. The last
// argument of lock_set is the tag that comes back as the first half of the recorded signal.
TEST_F(LockTest, a_compatible_request_does_not_overtake_a_queued_one) {
    const uint32_t id = open_set("fifo");
    const TransactionHandle t1 = begin();
    const TransactionHandle t2 = begin();
    ASSERT_EQ(lock_set(t1, id, kSetS), 0);
    EXPECT_EQ(lock_set(t2, id, kSetX, 2), kWaitAndRetry);
    // With a wait time of zero the request fails at once instead of queueing, so it leaves no
    // entry between T2 and T3.
    EXPECT_EQ(lock_set(begin(0), id, kSetS, 3), kObjectLocked) << "compatible, but behind T2";
    const TransactionHandle t3 = begin();
    EXPECT_EQ(lock_set(t3, id, kSetS, 3), kWaitAndRetry);
    ASSERT_EQ(tm_commit(t1), 0);
    // Only T2 is woken: its X excludes the S of T3, which must still hold nothing until T2
    // commits.
    ASSERT_EQ(lock_signals().size(), 1u);
    EXPECT_EQ(lock_signals()[0], std::make_pair(2, ResultCode{0}));
    EXPECT_EQ(held_set(t3, id), 0);
    ASSERT_EQ(tm_commit(t2), 0);
    ASSERT_EQ(lock_signals().size(), 2u);
    EXPECT_EQ(lock_signals()[1], std::make_pair(3, ResultCode{0}));
    EXPECT_EQ(held_set(t3, id), kSetS);
}

TEST_F(LockTest, a_stream_of_is_requests_never_starves_a_queued_x) {
    const uint32_t id = open_set("stream");
    TransactionHandle reader = begin();
    ASSERT_EQ(lock_set(reader, id, kSetIS), 0);
    const TransactionHandle writer = begin();
    ASSERT_EQ(lock_set(writer, id, kSetX, 1), kWaitAndRetry);
    std::vector<TransactionHandle> later;
    for (int i = 0; i < 5; ++i) {
        later.push_back(begin());
        // Each IS is compatible with the reader's IS and is held back only by the queued X. If one
        // were granted here, the writer would have to outwait it as well.
        EXPECT_EQ(lock_set(later.back(), id, kSetIS, 2), kWaitAndRetry) << i;
    }
    ASSERT_EQ(tm_commit(reader), 0);
    ASSERT_EQ(lock_signals().size(), 1u);
    EXPECT_EQ(lock_signals()[0].first, 1);
    EXPECT_EQ(held_set(writer, id), kSetX);
    ASSERT_EQ(tm_commit(writer), 0);
    // The writer's one signal plus five for the later readers, which are compatible with each
    // other and so are all granted in the same commit.
    EXPECT_EQ(lock_signals().size(), 6u) << "then every reader";
    EXPECT_EQ(set_of(id)->lock.is_count, 5);
}

// The second waiter's S is compatible with the reader's S; only the X at the head blocks it. The
// reader never commits, so the grant can come from nothing but the head's departure.
TEST_F(LockTest, when_the_head_times_out_the_waiters_behind_it_are_tried) {
    const uint32_t id = open_set("head");
    const TransactionHandle reader = begin();
    ASSERT_EQ(lock_set(reader, id, kSetS), 0);
    const TransactionHandle writer = begin(100);  // one second
    ASSERT_EQ(lock_set(writer, id, kSetX, 1), kWaitAndRetry);
    const TransactionHandle second = begin();
    ASSERT_EQ(lock_set(second, id, kSetS, 2), kWaitAndRetry);
    // 1100 ms is past the writer's limit of 100 units, which are 10 ms each.
    service_after(1100);
    ASSERT_EQ(lock_signals().size(), 2u);
    // The order matters: the waiter that gains the lock is signalled before the one that timed
    // out.
    EXPECT_EQ(lock_signals()[0], std::make_pair(2, ResultCode{0})) << "granted when the head left";
    EXPECT_EQ(lock_signals()[1], std::make_pair(1, kObjectLocked));
    EXPECT_EQ(held_set(second, id), kSetS);
    EXPECT_EQ(set_of(id)->lock.queue_head, kNotQueued);
}

// What each signal saw of the three waiters when it was called.
struct Seen {
    int tag;
    int first;   // set_lock of the first waiter
    int second;  // set_lock of the second
    bool third_waits;
};
// Kept at file scope because the signal is a plain function that receives only its tag, so the
// test and look_at_all share their data here.
std::vector<Seen> seen;
TransactionHandle watched[3];
uint32_t watched_id = 0;

// Records what it sees and asserts nothing, leaving the checks to the test after the commit. The
// tag travels inside the data pointer; the third waiter is judged by its queue link, since it
// holds no lock to look up.
void look_at_all(void* data, ResultCode) {
    seen.push_back(Seen{static_cast<int>(reinterpret_cast<intptr_t>(data)),
                        result_primary(set_lock(watched[0], watched_id)),
                        result_primary(set_lock(watched[1], watched_id)),
                        tran->slots[handle_slot(watched[2])].queue_previous != kNotQueued});
}

// The owner's commit can grant both S requests but not the X behind them. Were each waiter
// signalled as soon as it was granted, the first signal would find the second waiter still without
// its lock.
TEST_F(LockTest, a_signal_sees_every_waiter_granted_or_still_queued) {
    seen.clear();
    watched_id = open_set("phases");
    const TransactionHandle owner = begin();
    ASSERT_EQ(lock_set(owner, watched_id, kSetX), 0);
    for (auto& h : watched) h = begin();
    ASSERT_EQ(lock_set(watched[0], watched_id, kSetS, 1, &look_at_all), kWaitAndRetry);
    ASSERT_EQ(lock_set(watched[1], watched_id, kSetS, 2, &look_at_all), kWaitAndRetry);
    ASSERT_EQ(lock_set(watched[2], watched_id, kSetX, 3, &look_at_all), kWaitAndRetry);
    ASSERT_EQ(tm_commit(owner), 0);
    // Two signals, not three: the X request stays queued behind the two new S holders.
    ASSERT_EQ(seen.size(), 2u);
    for (const Seen& s : seen) {
        EXPECT_EQ(s.first, kSetS) << s.tag;
        EXPECT_EQ(s.second, kSetS) << s.tag << ": granted before the first signal";
        EXPECT_TRUE(s.third_waits) << s.tag;
    }
}

// Object requests queued on their set (the set is X-locked) go on to the object once
// the set lock comes; one that then waits for the object keeps its first wait start.
TEST_F(LockTest, object_requests_waiting_for_their_set_go_on_to_the_object) {
    const uint32_t id = open_set("resolver");
    const TransactionHandle owner = begin();
    ASSERT_EQ(lock_set(owner, id, kSetX), 0);
    const TransactionHandle writer = begin();
    const TransactionHandle reader = begin();
    ASSERT_EQ(lock_obj(writer, id, 9, kObjX, 4), kWaitAndRetry);
    ASSERT_EQ(lock_obj(reader, id, 9, kObjS, 5), kWaitAndRetry);
    const uint32_t started = slot_of(reader)->lock_wait_start;
    // Time must pass before the commit, or a wait start wrongly set anew would equal the old one
    // and the check below would prove nothing.
    clock_.advance(50);
    ASSERT_EQ(tm_commit(owner), 0);
    // One signal for two set grants: the reader gets its IS, but object 9 is now X-locked by the
    // writer, so its request is not finished and nothing is reported yet.
    ASSERT_EQ(lock_signals().size(), 1u);
    EXPECT_EQ(lock_signals()[0], std::make_pair(4, ResultCode{0}));
    EXPECT_EQ(held_obj(writer, id, 9), kObjX);
    EXPECT_EQ(held_set(reader, id), kSetIS) << "its set lock came with the walk";
    EXPECT_EQ(slot_of(reader)->awaited_object, find_object(set_of(id), 9));
    EXPECT_EQ(slot_of(reader)->lock_wait_start, started);
    ASSERT_EQ(tm_commit(writer), 0);
    ASSERT_EQ(lock_signals().size(), 2u);
    EXPECT_EQ(lock_signals()[1], std::make_pair(5, ResultCode{0}));
}

// A waiter's abort time counts from its request, its last activity, whether it waits
// for a set or for an object.
TEST_F(LockTest, the_abort_time_of_a_waiter_counts_from_its_request) {
    for (const bool object : {false, true}) {
        SCOPED_TRACE(object ? "object" : "set");
        const uint32_t id = open_set(object ? "idle-object" : "idle-set");
        const TransactionHandle holder = begin();
        ASSERT_EQ(object ? lock_obj(holder, id, 512, kObjX) : lock_set(holder, id, kSetX), 0);
        const TransactionHandle waiter = begin();
        tm_set_abort_time(waiter, 2000);
        // Idle time before the request. Counted from here, the 2000 ms would run out 500 ms after
        // the request; counted from the request, they last the full 2000.
        clock_.advance(1500);
        ASSERT_EQ(object ? lock_obj(waiter, id, 512, kObjS, 7) : lock_set(waiter, id, kSetS, 7), kWaitAndRetry);
        service_after(1000);  // 2500 ms after its last call before, 1000 after the request
        EXPECT_EQ(tm_check(waiter), 0);
        // Now 1000 + 1001 = 2001 ms after the request, just over the limit. It also shows that the
        // tm_check in between did not restart the count.
        service_after(1001);
        EXPECT_EQ(tm_check(waiter), kAbortTimeout);
        // The aborted waiter must be off the queue, or the holder's commit would find a dead entry
        // there.
        EXPECT_EQ(object ? find_object(set_of(id), 512)->queue_head : set_of(id)->lock.queue_head, kNotQueued);
        ASSERT_EQ(tm_commit(holder), 0);
    }
}

TEST_F(LockTest, next_set_lock_lists_the_holders_of_every_set_in_order) {
    const uint32_t a = open_set("a");
    const uint32_t b = open_set("b");
    const uint32_t c = open_set("c");
    const uint32_t d = open_set("d");
    TransactionHandle t[6];
    for (auto& h : t) h = begin();
    // Locks are taken out of order on purpose, t[2] before t[0] here and t[5] before t[0] on set
    // c, so that a listing in order of acquisition would fail.
    ASSERT_EQ(lock_set(t[2], a, kSetIS), 0);
    ASSERT_EQ(lock_set(t[0], a, kSetIS), 0);
    ASSERT_EQ(lock_set(t[1], b, kSetSIX), 0);
    ASSERT_EQ(lock_set(t[3], b, kSetIS), 0);
    ASSERT_EQ(lock_set(t[5], c, kSetIX), 0);
    ASSERT_EQ(lock_set(t[0], c, kSetIX), 0);
    ASSERT_EQ(lock_set(t[4], c, kSetIS), 0);
    ASSERT_EQ(lock_set(t[2], d, kSetX), 0);
    auto number = [&](int i) { return handle_number(t[i]); };
    // Each entry is set, transaction number, mode; the modes are 1 for IS, 2 for IX, 4 for SIX and
    // 5 for X.
    const std::vector<std::tuple<uint32_t, uint32_t, int>> expected = {
        {a, number(0), 1}, {a, number(2), 1},                     // IS holders
        {b, number(1), 4}, {b, number(3), 1},                     // the owner, then IS
        {c, number(4), 1}, {c, number(0), 2}, {c, number(5), 2},  // IS, then main
        {d, number(2), 5},
    };
    std::vector<std::tuple<uint32_t, uint32_t, int>> listed;
    SetLockCursor cursor;
    begin_set_lock_scan(&cursor);
    uint32_t set_id = 0;
    uint32_t trn = 0;
    uint8_t mode = 0;
    while (next_set_lock(&cursor, &set_id, &trn, &mode)) listed.emplace_back(set_id, trn, mode);
    EXPECT_EQ(listed, expected);

    // A set that goes away between two calls is skipped.
    begin_set_lock_scan(&cursor);
    // Stops the scan inside set a, with its second holder not yet listed, so the cursor points
    // into a set that is about to vanish.
    ASSERT_EQ(next_set_lock(&cursor, &set_id, &trn, &mode), 1);
    ASSERT_EQ(set_id, a);
    // Both holders must let go before the close, because the set is forgotten only when it is
    // closed and unlocked.
    for (int i : {0, 2}) unlock_set(t[i], a);
    ASSERT_EQ(rm_close(a), 0);
    ASSERT_EQ(set_of(a), nullptr) << "closed and unlocked: forgotten";
    ASSERT_EQ(next_set_lock(&cursor, &set_id, &trn, &mode), 1);
    EXPECT_EQ(set_id, b);
}

}  // namespace
}  // namespace qx
