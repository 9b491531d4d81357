// Object locks: the object transitions, requests the set lock covers, shared holders
// inline and in a bitmap, waits that end by time-out, releases with the weak set lock,
// locks kept on changed sets, and the transfer of a lock between transactions.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tests/trans/lock_fixture.h"

namespace qx {
namespace {

using test::LockTest;
using test::lock_signals;

constexpr int kRefused = kObjectLocked;

// One request by A (without a signal function, so that a refusal ends at once) on an
// object prepared by A (own), B (other) and a waiter W asking X.
struct ObjectCase {
    int own;
    int other;
    bool queue;
    int request;
    int result;
    int mode_after;  // the node's
    int own_after;   // obj_lock of A
};

// clang-format off
const ObjectCase kObjectCases[] = {
    {0, 0, false, 1, 0, 1, 1},
    {0, 0, false, 2, 0, 2, 2},
    {0, 0, false, 3, 0, 3, 3},
    // node S
    {1, 0, false, 1, 0, 1, 1},
    {0, 1, false, 1, 0, 1, 1},
    {0, 1, true, 1, kRefused, 1, 0},
    {1, 1, true, 2, 0, 2, 2},
    {0, 1, false, 2, 0, 2, 2},
    {0, 1, true, 2, kRefused, 1, 0},
    {1, 0, false, 3, 0, 3, 3},
    {1, 1, false, 3, kRefused, 1, 1},
    // node U
    {2, 0, false, 1, 0, 2, 2},
    {0, 2, false, 1, 0, 2, 1},
    {0, 2, true, 1, kRefused, 2, 0},
    {2, 0, false, 2, 0, 2, 2},
    {0, 2, false, 2, kRefused, 2, 0},
    {2, 0, false, 3, 0, 3, 3},
    {2, 1, false, 3, kRefused, 2, 2},
    // node X
    {3, 0, false, 1, 0, 3, 3},
    {3, 0, false, 2, 0, 3, 3},
    {3, 0, false, 3, 0, 3, 3},
    {0, 3, false, 1, kRefused, 3, 0},
    {0, 3, false, 3, kRefused, 3, 0},
};
// clang-format on

TEST_F(LockTest, every_object_transition_gives_its_result) {
    const uint32_t id = open_set("objects");
    const uint32_t object = 512;
    int number = 0;
    for (const ObjectCase& c : kObjectCases) {
        SCOPED_TRACE(::testing::Message() << "case " << number++ << ": own " << c.own << " other "
                                          << c.other << (c.queue ? " +queue" : "") << " asks " << c.request);
        const TransactionHandle a = begin();
        const TransactionHandle b = begin();
        const TransactionHandle w = begin();
        if (c.own != 0) {
            ASSERT_EQ(lock_obj(a, id, object, c.own), 0);
        }
        if (c.other != 0) {
            ASSERT_EQ(lock_obj(b, id, object, c.other), 0);
        }
        if (c.queue) {
            ASSERT_EQ(lock_obj(w, id, object, kObjX, 9), kWaitAndRetry);
        }
        EXPECT_EQ(lock_obj(a, id, object, c.request, 0, nullptr), c.result);
        const ObjectLockNode* node = find_object(set_of(id), object);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->mode, c.mode_after);
        EXPECT_EQ(held_obj(a, id, object), c.own_after);
        for (TransactionHandle h : {w, b, a}) tm_rollback(h);
        EXPECT_EQ(find_object(set_of(id), object), nullptr) << "the free node is gone";
        EXPECT_EQ(set_of(id)->lock.mode, 0);
    }
}

TEST_F(LockTest, an_object_request_the_set_lock_covers_records_no_object_lock) {
    const uint32_t id = open_set("covered");
    const TransactionHandle reader = begin();
    ASSERT_EQ(lock_set(reader, id, kSetS), 0);
    EXPECT_EQ(lock_obj(reader, id, 7, kObjS), 0) << "1 is never returned for objects";
    EXPECT_EQ((*set_objects(set_of(id)))->entry_count, 0);
    EXPECT_EQ(held_obj(reader, id, 7), kObjS);
    const TransactionHandle owner = begin();
    const uint32_t other = open_set("covered2");
    ASSERT_EQ(lock_set(owner, other, kSetX), 0);
    EXPECT_EQ(lock_obj(owner, other, 7, kObjX), 0);
    EXPECT_EQ((*set_objects(set_of(other)))->entry_count, 0);
    EXPECT_EQ(held_obj(owner, other, 7), kObjX);
    const TransactionHandle six = begin();
    const uint32_t third = open_set("covered3");
    ASSERT_EQ(lock_set(six, third, kSetSIX), 0);
    EXPECT_EQ(lock_obj(six, third, 7, kObjS), 0);
    EXPECT_EQ(held_obj(six, third, 7), kObjS) << "SIX reads every object";
    EXPECT_EQ(lock_obj(six, third, 8, kObjX), 0);
    EXPECT_EQ((*set_objects(set_of(third)))->entry_count, 1) << "updates under SIX are locked";
}

// An object request of a transaction that holds a set lock already: A holds `held`
// on the set, B holds `other` on it (0 none), and A asks for two objects in turn (the
// second under whatever the first left). A refusal ends at once (no function).
struct HeldSetCase {
    int held;
    int other;
    int request;
    int result;
    int set_after;  // set_lock of A
    int obj_after;  // obj_lock of A on both objects
    int nodes;      // object nodes of the set afterwards
};

// clang-format off
const HeldSetCase kHeldSetCases[] = {
    {kSetIS, 0, kObjS, 0, kSetIS, kObjS, 2},
    {kSetIS, 0, kObjX, 0, kSetIX, kObjX, 2},
    {kSetIS, kSetS, kObjX, kRefused, kSetIS, 0, 0},
    {kSetIS, kSetIX, kObjS, 0, kSetIS, kObjS, 2},
    {kSetIS, kSetIX, kObjX, 0, kSetIX, kObjX, 2},
    {kSetIX, 0, kObjS, 0, kSetIX, kObjS, 2},
    {kSetIX, 0, kObjU, 0, kSetIX, kObjU, 2},
    {kSetIX, kSetIS, kObjX, 0, kSetIX, kObjX, 2},
    {kSetS, 0, kObjS, 0, kSetS, kObjS, 0},
    {kSetS, 0, kObjX, 0, kSetSIX, kObjX, 2},
    {kSetS, kSetS, kObjX, kRefused, kSetS, kObjS, 0},
    {kSetSIX, 0, kObjS, 0, kSetSIX, kObjS, 0},
    {kSetSIX, kSetIS, kObjX, 0, kSetSIX, kObjX, 2},
    {kSetX, 0, kObjS, 0, kSetX, kObjX, 0},
    {kSetX, 0, kObjX, 0, kSetX, kObjX, 0},
};
// clang-format on

TEST_F(LockTest, an_object_request_under_a_held_set_lock_gives_the_transitions_result) {
    const uint32_t id = open_set("held");
    int number = 0;
    for (const HeldSetCase& c : kHeldSetCases) {
        SCOPED_TRACE(::testing::Message() << "case " << number++ << ": held " << c.held << " other " << c.other
                                          << " asks " << c.request);
        const TransactionHandle a = begin();
        const TransactionHandle b = begin();
        ASSERT_EQ(lock_set(a, id, c.held), 0);
        if (c.other != 0) {
            ASSERT_EQ(lock_set(b, id, c.other), 0);
        }
        for (const uint32_t object : {64u, 32u}) {
            EXPECT_EQ(lock_obj(a, id, object, c.request, 0, nullptr), c.result) << "object " << object;
        }
        EXPECT_EQ(held_set(a, id), c.set_after);
        for (const uint32_t object : {64u, 32u}) EXPECT_EQ(held_obj(a, id, object), c.obj_after);
        EXPECT_EQ((*set_objects(set_of(id)))->entry_count, c.nodes);
        expect_consistent(set_of(id));
        for (TransactionHandle h : {b, a}) tm_rollback(h);
        EXPECT_EQ((*set_objects(set_of(id)))->entry_count, 0);
        EXPECT_EQ(set_of(id)->lock.mode, 0);
    }
}

// A transaction's entry for a set gets its object directory with its first object
// lock: a set lock alone makes none, a first object lock that finds no memory for it
// is refused and holds nothing, the next one makes it, and the release frees it.
TEST_F(LockTest, a_sets_object_directory_comes_with_the_first_object_lock) {
    const uint32_t id = open_set("first");
    const TransactionHandle reader = begin();
    ASSERT_EQ(lock_set(reader, id, kSetIS), 0);
    ASSERT_NE(own_entry(slot_of(reader), id), nullptr);
    EXPECT_EQ(own_entry(slot_of(reader), id)->objects, nullptr) << "a set lock alone makes no directory";
    fail_fixed_alloc_after(1);  // the node is had, the directory's leaf is not
    EXPECT_EQ(lock_obj(reader, id, 7, kObjS), kTransNoMemory);
    fail_fixed_alloc_after(-1);
    EXPECT_EQ(held_obj(reader, id, 7), 0);
    ASSERT_EQ(lock_obj(reader, id, 7, kObjS), 0);
    const SetDirectoryEntry* entry = own_entry(slot_of(reader), id);
    ASSERT_NE(entry->objects, nullptr);
    EXPECT_EQ(find_node(entry->objects, 7, set_of(id)->granularity), find_object(set_of(id), 7));
    EXPECT_EQ(held_obj(reader, id, 7), kObjS);
    unlock_set(reader, id);
    EXPECT_EQ(own_entry(slot_of(reader), id), nullptr);
    EXPECT_EQ(held_obj(reader, id, 7), 0);
    EXPECT_EQ(set_of(id)->lock.mode, 0);
    expect_consistent(set_of(id));
}

TEST_F(LockTest, a_fifth_shared_holder_moves_the_list_to_a_bitmap_and_the_fourth_back_inline) {
    const uint32_t id = open_set("holders");
    TransactionHandle holder[5];
    for (auto& h : holder) {
        h = begin();
        ASSERT_EQ(lock_obj(h, id, 64, kObjS), 0);
    }
    const ObjectLockNode* node = find_object(set_of(id), 64);
    EXPECT_EQ(node->shared_count, 5);
    ASSERT_NE(node->holder_bitmap, nullptr);
    unlock_obj(holder[1], id, 64);
    EXPECT_EQ(node->shared_count, 4);
    EXPECT_EQ(node->holder_bitmap, nullptr);
    const uint8_t expected[4] = {handle_slot(holder[0]), handle_slot(holder[2]), handle_slot(holder[3]),
                                 handle_slot(holder[4])};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(node->inline_holders[i], expected[i]) << i;
    for (int i : {0, 2, 3, 4}) EXPECT_EQ(held_obj(holder[i], id, 64), kObjS) << i;
    EXPECT_EQ(held_obj(holder[1], id, 64), 0);
    // The first holder wants X: it waits for the three others.
    EXPECT_EQ(lock_obj(holder[0], id, 64, kObjX, 10), kWaitAndRetry);
    unlock_obj(holder[2], id, 64);
    unlock_obj(holder[3], id, 64);
    EXPECT_TRUE(lock_signals().empty());
    unlock_obj(holder[4], id, 64);
    ASSERT_EQ(lock_signals().size(), 1u);
    EXPECT_EQ(lock_signals()[0], std::make_pair(10, ResultCode{0}));
    EXPECT_EQ(held_obj(holder[0], id, 64), kObjX);
}

TEST_F(LockTest, two_hundred_is_holders_are_counted_and_the_last_release_frees_the_set) {
    restart_with_slots(255);
    const uint32_t id = open_set("wide");
    std::vector<TransactionHandle> holders;
    for (int i = 0; i < 200; ++i) {
        holders.push_back(begin());
        ASSERT_EQ(lock_set(holders.back(), id, kSetIS), 0) << i;
    }
    DataSet* set = set_of(id);
    EXPECT_EQ(set->lock.is_count, 200);
    expect_consistent(set);
    uint8_t* bitmap = set->lock.is_holders;
    for (int i = 0; i < 199; ++i) ASSERT_EQ(tm_commit(holders[i]), 0);
    EXPECT_EQ(set->lock.is_count, 1);
    expect_consistent(set);
    ASSERT_EQ(tm_commit(holders[199]), 0);
    EXPECT_EQ(set->lock.mode, 0);
    EXPECT_EQ(set->lock.is_holders, nullptr);
    // The bitmap went back to its pool all zero: the next one taken is it.
    auto* again = static_cast<uint8_t*>(alloc_bmap());
    ASSERT_EQ(again, bitmap);
    for (int i = 0; i < tran->bitmap_bytes; ++i) EXPECT_EQ(again[i], 0) << i;
    free_bmap(again);
}

TEST_F(LockTest, an_object_wait_without_wait_time_ends_at_the_first_time_out_pass) {
    const uint32_t id = open_set("zero");
    const TransactionHandle owner = begin();
    ASSERT_EQ(lock_obj(owner, id, 3, kObjX), 0);
    const TransactionHandle reader = begin(0);
    EXPECT_EQ(lock_obj(reader, id, 3, kObjS, 4), kWaitAndRetry);
    service_after(60);
    EXPECT_TRUE(lock_signals().empty()) << "no full pass within 100 ticks";
    service_after(60);
    ASSERT_EQ(lock_signals().size(), 1u);
    EXPECT_EQ(lock_signals()[0], std::make_pair(4, kObjectLocked));
    EXPECT_EQ(find_object(set_of(id), 3)->queue_head, kNotQueued);
    EXPECT_EQ(held_obj(reader, id, 3), 0);
}

TEST_F(LockTest, an_object_request_that_must_wait_without_a_function_is_refused_and_not_queued) {
    const uint32_t id = open_set("nofn");
    const TransactionHandle owner = begin();
    ASSERT_EQ(lock_obj(owner, id, 3, kObjX), 0);
    const TransactionHandle reader = begin();
    EXPECT_EQ(lock_obj(reader, id, 3, kObjS, 0, nullptr), kRefused);
    EXPECT_EQ(find_object(set_of(id), 3)->queue_head, kNotQueued);
    EXPECT_EQ(slot_of(reader)->queue_previous, kNotQueued);
    EXPECT_EQ(lock_obj(reader, id, 4, kObjS, 0, nullptr), 0) << "another object is free";
}

TEST_F(LockTest, the_last_object_release_under_ix_releases_the_set_lock_unless_others_hold_objects) {
    const uint32_t id = open_set("weak");
    const TransactionHandle writer = begin();
    ASSERT_EQ(lock_obj(writer, id, 10, kObjX), 0);
    EXPECT_EQ(held_set(writer, id), kSetIX);
    unlock_obj(writer, id, 10);
    EXPECT_EQ(held_set(writer, id), 0);
    EXPECT_EQ(set_of(id)->lock.mode, 0);
    EXPECT_EQ(slot_of(writer)->sets->count, 0);

    const TransactionHandle other = begin();
    ASSERT_EQ(lock_obj(other, id, 20, kObjX), 0);
    ASSERT_EQ(lock_obj(writer, id, 10, kObjX), 0);
    unlock_obj(writer, id, 10);
    EXPECT_EQ(held_set(writer, id), kSetIX) << "objects of the set are still locked";
    EXPECT_EQ(held_obj(writer, id, 10), 0);
}

// The granularity the set had when the waiter was told.
DataSet* watched_set = nullptr;
int granularity_seen = -1;
void record_granularity(void*, ResultCode) {
    granularity_seen = watched_set->granularity;
}

TEST_F(LockTest, a_pending_granularity_is_applied_before_any_waiter_wakes) {
    const uint32_t id = open_set("granule");
    watched_set = set_of(id);
    const TransactionHandle owner = begin();
    ASSERT_EQ(lock_set(owner, id, kSetX), 0);
    const TransactionHandle waiter = begin();
    ASSERT_EQ(lock_set(waiter, id, kSetS, 0, &record_granularity), kWaitAndRetry);
    rm_set_granularity(id, 64);
    EXPECT_EQ(watched_set->pending_granularity, 6) << "locked: the change waits";
    ASSERT_EQ(tm_commit(owner), 0);
    EXPECT_EQ(granularity_seen, 6);
    EXPECT_EQ(watched_set->pending_granularity, kNoPendingGranularity);
    EXPECT_EQ(held_set(waiter, id), kSetS);
}

TEST_F(LockTest, locks_covering_changes_stay_until_the_transaction_ends) {
    const uint32_t id = open_set("changed");
    const TransactionHandle writer = begin();
    ASSERT_EQ(lock_obj(writer, id, 1, kObjX), 0);
    ASSERT_EQ(lock_obj(writer, id, 2, kObjS), 0);
    ASSERT_EQ(lock_obj(writer, id, 3, kObjU), 0);
    ASSERT_EQ(result_primary(lock_note_change(writer, id)), 0);
    unlock_obj(writer, id, 1);
    unlock_obj(writer, id, 2);
    EXPECT_EQ(held_obj(writer, id, 1), kObjX) << "X covers a change";
    EXPECT_EQ(held_obj(writer, id, 2), 0) << "shared locks go";
    unlock_set(writer, id);
    drop_weak_slocks(writer, &set_by_id[id & 0xFFFF]);
    EXPECT_EQ(held_set(writer, id), kSetIX);
    EXPECT_EQ(held_obj(writer, id, 1), kObjX);
    EXPECT_EQ(held_obj(writer, id, 3), kObjU);
    const TransactionHandle reader = begin();
    EXPECT_EQ(lock_set(reader, id, kSetS, 5), kWaitAndRetry);
    EXPECT_EQ(lock_obj(begin(), id, 1, kObjS, 6), kWaitAndRetry);
    ASSERT_EQ(tm_commit(writer), 0);
    ASSERT_EQ(lock_signals().size(), 2u);
    EXPECT_EQ(held_set(reader, id), kSetS);

    // Without the mark the same releases let everything go.
    const uint32_t plain = open_set("plain");
    const TransactionHandle other = begin();
    ASSERT_EQ(lock_obj(other, plain, 1, kObjX), 0);
    unlock_set(other, plain);
    EXPECT_EQ(held_set(other, plain), 0);
    EXPECT_EQ(find_object(set_of(plain), 1), nullptr);
}

TEST_F(LockTest, trans_obj_xlock_moves_an_owned_lock_even_behind_a_queue) {
    const uint32_t id = open_set("moved");
    const TransactionHandle system = begin();
    const TransactionHandle user = begin();
    ASSERT_EQ(lock_obj(system, id, 100, kObjX), 0);
    ASSERT_EQ(lock_obj(system, id, 200, kObjS), 0);
    ASSERT_EQ(lock_set(begin(), id, kSetX, 7), kWaitAndRetry) << "a queue on the set";
    EXPECT_EQ(result_primary(trans_obj_xlock(user, system, id, 200)), kRefused) << "held only shared";
    EXPECT_EQ(held_set(user, id), 0) << "nothing changed";
    EXPECT_EQ(held_obj(system, id, 200), kObjS);
    EXPECT_EQ(result_primary(trans_obj_xlock(user, system, id, 100)), 0);
    EXPECT_EQ(held_set(user, id), kSetIX) << "IX past the queue";
    EXPECT_EQ(held_obj(user, id, 100), kObjX);
    EXPECT_EQ(held_obj(system, id, 100), 0);
    EXPECT_EQ(result_primary(trans_obj_xlock(user, system, id, 300)), 0) << "nothing to move";
    ASSERT_EQ(tm_commit(system), 0);
    EXPECT_EQ(find_object(set_of(id), 100)->owner, handle_slot(user));
    unlock_set(user, id);
    EXPECT_EQ(held_obj(user, id, 100), kObjX) << "the target's set is marked changed";
    EXPECT_EQ(result_primary(trans_obj_xlock(user, make_handle(99, 30), id, 100)), kTransactionAborted);
}

// A commit's release frees the nodes that nobody else holds or awaits and leaves the
// others in the set's directory, where the waiter is granted its lock: for one node,
// around the batch in which the release gathers freed nodes, and over several leaves.
TEST_F(LockTest, a_commit_frees_exactly_the_nodes_nobody_else_holds_or_awaits) {
    const auto key = [](int i) { return static_cast<uint32_t>(16 * i + 16); };
    for (const int objects : {1, 127, 128, 129, 400}) {
        SCOPED_TRACE("objects " + std::to_string(objects));
        lock_signals().clear();
        const uint32_t id = open_set("release" + std::to_string(objects));
        const TransactionHandle reader = begin();
        const TransactionHandle sharer = begin();
        const TransactionHandle writer = begin();
        // Descending half first, so that the keys arrive out of order as a scan's do.
        for (int i = objects - 1; i >= objects / 2; --i) ASSERT_EQ(lock_obj(reader, id, key(i), kObjS), 0);
        for (int i = 0; i < objects / 2; ++i) ASSERT_EQ(lock_obj(reader, id, key(i), kObjS), 0);
        const int shared = objects / 2;
        ASSERT_EQ(lock_obj(sharer, id, key(shared), kObjS), 0);
        ASSERT_EQ(lock_obj(writer, id, key(0), kObjX, 5), kWaitAndRetry);
        ASSERT_EQ(tm_commit(reader), 0);
        const bool granted = shared != 0;  // one object: the sharer still holds the awaited one
        if (granted) {
            ASSERT_EQ(lock_signals().size(), 1u);
            EXPECT_EQ(lock_signals()[0], std::make_pair(5, ResultCode{0}));
            EXPECT_EQ(held_obj(writer, id, key(0)), kObjX);
        } else {
            EXPECT_TRUE(lock_signals().empty());
        }
        EXPECT_EQ(held_obj(sharer, id, key(shared)), kObjS);
        EXPECT_EQ((*set_objects(set_of(id)))->entry_count, granted ? 2 : 1);
        for (int i = 1; i < objects; ++i) {
            if (i != shared) {
                ASSERT_EQ(find_object(set_of(id), key(i)), nullptr) << "object " << key(i);
            }
        }
        expect_consistent(set_of(id));
        tm_rollback(writer);
        tm_rollback(sharer);
        EXPECT_EQ((*set_objects(set_of(id)))->entry_count, 0);
    }
}

// A reader alone on its objects frees them all at its commit, and the set's directory
// then serves the next transaction's locks and conflicts as a fresh one does.
TEST_F(LockTest, a_commit_of_the_only_holder_empties_the_sets_directory) {
    const auto key = [](int i) { return static_cast<uint32_t>(16 * i + 16); };
    for (const int objects : {1, 127, 128, 129, 400}) {
        SCOPED_TRACE("objects " + std::to_string(objects));
        const uint32_t id = open_set("alone" + std::to_string(objects));
        const TransactionHandle reader = begin();
        for (int i = objects - 1; i >= objects / 2; --i) ASSERT_EQ(lock_obj(reader, id, key(i), kObjS), 0);
        for (int i = 0; i < objects / 2; ++i) ASSERT_EQ(lock_obj(reader, id, key(i), kObjS), 0);
        ASSERT_EQ(tm_commit(reader), 0);
        EXPECT_EQ((*set_objects(set_of(id)))->entry_count, 0);
        for (int i = 0; i < objects; ++i) ASSERT_EQ(find_object(set_of(id), key(i)), nullptr) << "object " << key(i);
        const TransactionHandle writer = begin();
        const TransactionHandle other = begin(0);
        for (int i = 0; i < objects; ++i) ASSERT_EQ(lock_obj(writer, id, key(i), kObjX), 0);
        for (int i = 0; i < objects; ++i) {
            const ObjectLockNode* node = find_object(set_of(id), key(i));
            ASSERT_NE(node, nullptr) << "object " << key(i);
            EXPECT_EQ(node->owner, handle_slot(writer));
        }
        EXPECT_EQ(lock_obj(other, id, key(objects - 1), kObjS, 1), kWaitAndRetry);
        tm_rollback(other);
        ASSERT_EQ(tm_commit(writer), 0);
        EXPECT_EQ((*set_objects(set_of(id)))->entry_count, 0);
        expect_consistent(set_of(id));
    }
}

}  // namespace
}  // namespace qx
