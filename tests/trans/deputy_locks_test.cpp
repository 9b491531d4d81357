// Deputies: a transaction that works for another takes over the other's holdings
// instead of waiting for them and gives them back in their mode when it ends; the two
// are one transaction for deadlock detection.
#include <gtest/gtest.h>

#include "tests/trans/lock_fixture.h"

namespace qx {
namespace {

using test::LockTest;
using test::lock_signals;

// Every test starts with the relation in place and no locks held. The principal begins first, so
// the deputy is the younger of the two, and any transaction a test begins later is younger than
// both, which decides the victim where priorities are equal.
class DeputyTest : public LockTest {
  protected:
    void SetUp() override {
        LockTest::SetUp();
        principal_ = begin();
        deputy_ = begin();
        // The deputy is the first argument and its principal the second; the refusals tested at
        // the end of this file depend on that order.
        ASSERT_EQ(result_primary(lock_set_deputy(deputy_, principal_)), 0);
    }
    TransactionHandle principal_ = kNoTransaction;
    TransactionHandle deputy_ = kNoTransaction;
};

TEST_F(DeputyTest, a_deputy_takes_its_principals_locks_and_gives_them_back_exactly) {
    // The log is started so that the test can show at its end that the takeovers, made past
    // waiting requests, were not reported as deadlocks.
    start_log();
    const uint32_t table = open_set("table");
    const uint32_t index = open_set("index");
    const uint32_t row = 4096;
    ASSERT_EQ(lock_obj(principal_, table, row, kObjX), 0);
    ASSERT_EQ(lock_set(principal_, index, kSetIS), 0);
    // Others queue for both meanwhile.
    const TransactionHandle reader = begin();
    const TransactionHandle writer = begin();
    ASSERT_EQ(lock_obj(reader, table, row, kObjS, 7), kWaitAndRetry);
    ASSERT_EQ(lock_set(writer, index, kSetX, 8), kWaitAndRetry);
    EXPECT_EQ(lock_set(reader, index, kSetX, 9), kObjectLocked) << "one queue at a time";

    // The deputy asks only for S but gets the principal's X as it stands, ahead of the reader
    // already queued for the row. A takeover never weakens the lock that is moved.
    EXPECT_EQ(lock_obj(deputy_, table, row, kObjS, 1), 0);
    // Here the request is stronger than what the principal has: IS is taken over and the deputy
    // holds X. The old mode must be remembered, because the commit below has to give back IS and
    // not X.
    EXPECT_EQ(lock_set(deputy_, index, kSetX, 2), 0);
    EXPECT_EQ(held_obj(deputy_, table, row), kObjX) << "the principal's X, now the deputy's";
    EXPECT_EQ(held_obj(principal_, table, row), 0);
    EXPECT_EQ(held_set(deputy_, index), kSetX);
    EXPECT_EQ(held_set(principal_, index), 0);

    ASSERT_EQ(tm_commit(deputy_), 0);
    EXPECT_EQ(held_obj(principal_, table, row), kObjX);
    EXPECT_EQ(held_set(principal_, index), kSetIS);
    // The mode of the whole lock falls back to IS too. If the deputy's X remained in it, the set
    // would look locked to others after the deputy had gone.
    EXPECT_EQ(set_of(index)->lock.mode, kSetIS);
    EXPECT_TRUE(lock_signals().empty()) << "nobody got anything in between";
    EXPECT_EQ(log_text().find("DEADLOCK"), std::string::npos);

    // Only now do both locks really become free, so the reader's request 7 and the writer's
    // request 8 are granted in the same commit.
    ASSERT_EQ(tm_commit(principal_), 0);
    EXPECT_EQ(lock_signals().size(), 2u);
    EXPECT_EQ(held_obj(reader, table, row), kObjS);
    EXPECT_EQ(held_set(writer, index), kSetX);
}

TEST_F(DeputyTest, a_deputy_left_waiting_only_for_its_principal_takes_over_in_the_walk) {
    const uint32_t id = open_set("shared");
    const TransactionHandle other = begin();
    ASSERT_EQ(lock_set(principal_, id, kSetS), 0);
    ASSERT_EQ(lock_set(other, id, kSetS), 0);
    // The principal's S alone would have been taken over at once. The other transaction's S is a
    // real conflict, so the deputy has to queue.
    EXPECT_EQ(lock_set(deputy_, id, kSetX, 1), kWaitAndRetry) << "another holder blocks too";
    // This commit walks the queue and finds the principal as the only holder left in the way. The
    // walk itself moves the lock and signals the deputy, without a call to tm_service.
    ASSERT_EQ(tm_commit(other), 0);
    ASSERT_EQ(lock_signals().size(), 1u);
    EXPECT_EQ(lock_signals()[0], std::make_pair(1, ResultCode{0}));
    EXPECT_EQ(held_set(deputy_, id), kSetX);
    // A rollback gives back just as a commit does: the principal again has the S it lent, not the
    // X the deputy raised it to.
    tm_rollback(deputy_);
    EXPECT_EQ(held_set(principal_, id), kSetS);
    expect_consistent(set_of(id));
}

TEST_F(DeputyTest, lock_take_over_moves_a_holding_at_once_and_the_end_returns_it) {
    const uint32_t id = open_set("undo");
    ASSERT_EQ(lock_obj(principal_, id, 64, kObjU), 0);
    ASSERT_EQ(lock_obj(principal_, id, 128, kObjS), 0);
    // The takeover needs no lock request from the deputy and moves the holding in its own mode,
    // here U. Where the principal holds nothing, as with 999, the call still succeeds.
    EXPECT_EQ(result_primary(lock_take_over(deputy_, id, 64)), 0);
    EXPECT_EQ(held_obj(deputy_, id, 64), kObjU);
    EXPECT_EQ(held_obj(principal_, id, 64), 0);
    EXPECT_EQ(held_obj(principal_, id, 128), kObjS) << "only the object asked for";
    EXPECT_EQ(result_primary(lock_take_over(deputy_, id, 999)), 0) << "nothing to move";
    const uint32_t whole = open_set("whole");
    ASSERT_EQ(lock_set(principal_, whole, kSetSIX), 0);
    // An object number of -1 means the lock on the whole set instead of a row.
    EXPECT_EQ(result_primary(lock_take_over(deputy_, whole, -1)), 0);
    EXPECT_EQ(held_set(deputy_, whole), kSetSIX);
    EXPECT_EQ(held_set(principal_, whole), 0);
    tm_rollback(deputy_);
    EXPECT_EQ(held_obj(principal_, id, 64), kObjU);
    EXPECT_EQ(held_set(principal_, whole), kSetSIX);
    // kNotQueued in lent_from means that the lock is lent by nobody, so the mark must be cleared
    // once the lock is back.
    EXPECT_EQ(find_object(set_of(id), 64)->lent_from, kNotQueued);
}

TEST_F(DeputyTest, what_a_principal_lent_stays_with_the_deputy_when_the_principal_ends) {
    const uint32_t id = open_set("lent");
    ASSERT_EQ(lock_obj(principal_, id, 8, kObjX), 0);
    // The principal keeps this IS for itself, so its end has an ordinary lock to release as well
    // as a lent one to leave alone.
    ASSERT_EQ(lock_set(principal_, open_set("other"), kSetIS), 0);
    ASSERT_EQ(result_primary(lock_take_over(deputy_, id, 8)), 0);
    const uint8_t principal_slot = handle_slot(principal_);
    tm_rollback(principal_);
    // A lender remembered by slot would now point at this new transaction. The mark therefore has
    // to be dropped when the principal ends, or the deputy's commit would hand its X to a
    // stranger.
    const TransactionHandle next = begin();  // takes the principal's slot
    ASSERT_EQ(handle_slot(next), principal_slot);
    EXPECT_EQ(held_obj(deputy_, id, 8), kObjX);
    ASSERT_EQ(tm_commit(deputy_), 0);
    EXPECT_EQ(held_obj(next, id, 8), 0) << "nothing goes back to a new transaction in the slot";
    // With nobody to return to, the lock is released for good: the row's node disappears and the
    // set's mode falls to 0.
    EXPECT_EQ(find_object(set_of(id), 8), nullptr);
    EXPECT_EQ(set_of(id)->lock.mode, 0);
}

// A reader may share the U lock the deputy took; its leaving neither returns the lock
// to the principal nor lets the lock move elsewhere.
TEST_F(DeputyTest, a_shared_holder_beside_a_taken_lock_leaves_without_returning_it) {
    const uint32_t id = open_set("rows");
    ASSERT_EQ(lock_obj(principal_, id, 256, kObjU), 0);
    ASSERT_EQ(lock_obj(deputy_, id, 256, kObjU), 0);
    const TransactionHandle reader = begin();
    // S is compatible with U, so the reader becomes a second holder on the same node as the taken
    // lock. Its commit below may remove only its own shared place and must not set off the return
    // to the principal.
    ASSERT_EQ(lock_obj(reader, id, 256, kObjS), 0);
    EXPECT_EQ(result_primary(trans_obj_xlock(reader, deputy_, id, 256)), kObjectLocked)
        << "a lent lock stays between principal and deputy";
    // Ending the relation now would leave the taken U without a way back, so it is refused until
    // the deputy has given up what it took.
    EXPECT_EQ(result_primary(lock_set_deputy(deputy_, kNoTransaction)), kObjectLocked)
        << "not while it holds what it took";
    ASSERT_EQ(tm_commit(reader), 0);
    EXPECT_EQ(held_obj(deputy_, id, 256), kObjU);
    EXPECT_EQ(held_obj(principal_, id, 256), 0);
    ASSERT_EQ(tm_commit(deputy_), 0);
    EXPECT_EQ(held_obj(principal_, id, 256), kObjU);
    EXPECT_EQ(find_object(set_of(id), 256)->lent_from, kNotQueued);
}

// The principal may read a row its deputy took in U; that shared place is its own and
// goes at its end, while the U stays with the deputy.
TEST_F(DeputyTest, a_place_the_principal_takes_beside_its_lent_lock_goes_at_its_end) {
    const uint32_t id = open_set("beside");
    ASSERT_EQ(lock_obj(principal_, id, 32, kObjU), 0);
    ASSERT_EQ(result_primary(lock_take_over(deputy_, id, 32)), 0);
    // The principal now appears twice at one node: as the lender of the U and as an ordinary
    // sharer. Its end must clear both, while the U stays with the deputy.
    ASSERT_EQ(lock_obj(principal_, id, 32, kObjS), 0);
    EXPECT_EQ(held_obj(principal_, id, 32), kObjS);
    ASSERT_EQ(tm_commit(principal_), 0);
    const ObjectLockNode* node = find_object(set_of(id), 32);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->shared_count, 0) << "the principal's shared place went with it";
    EXPECT_EQ(held_obj(deputy_, id, 32), kObjU);
    // The lender is gone, so this commit frees the U instead of returning it, and the node goes
    // with it.
    ASSERT_EQ(tm_commit(deputy_), 0);
    EXPECT_EQ(find_object(set_of(id), 32), nullptr);
}

// A grant to the principal can close a cycle through its deputy's wait: W waits for an
// IX holder, the deputy queues behind W, and the principal's IS becomes IX.
TEST_F(DeputyTest, a_grant_to_the_principal_that_closes_a_cycle_chooses_a_victim) {
    const uint32_t id = open_set("grant");
    const TransactionHandle other = begin();
    ASSERT_EQ(lock_set(other, id, kSetIX), 0);
    ASSERT_EQ(lock_set(principal_, id, kSetIS), 0);
    const TransactionHandle waiter = begin();
    ASSERT_EQ(lock_set(waiter, id, kSetS, 1), kWaitAndRetry);
    ASSERT_EQ(lock_set(deputy_, id, kSetS, 2), kWaitAndRetry) << "behind the waiter";
    // IX is compatible with the other's IX, so the change is granted at once. It still adds an
    // edge: the waiter's S now waits for the principal as well, whose deputy waits behind the
    // waiter. A check made only when a request has to wait would miss this cycle.
    EXPECT_EQ(lock_set(principal_, id, kSetIX), 0);
    ASSERT_EQ(lock_signals().size(), 1u);
    EXPECT_EQ(lock_signals()[0], std::make_pair(1, kDeadlock)) << "the youngest of the cycle";
    EXPECT_EQ(tm_check(waiter), kDeadlock);
    EXPECT_EQ(tm_check(deputy_), 0);
}

TEST_F(DeputyTest, a_deputy_and_its_principal_are_one_transaction_for_deadlocks) {
    const uint32_t f1 = open_set("f1");
    const uint32_t f2 = open_set("f2");
    const TransactionHandle other = begin();
    ASSERT_EQ(lock_set(principal_, f1, kSetS), 0);
    ASSERT_EQ(lock_set(other, f2, kSetS), 0);
    // The deputy waits for the other's S on f2 while the principal holds f1. Neither of them alone
    // forms a cycle with the other; it appears only when the two count as one.
    ASSERT_EQ(lock_set(deputy_, f2, kSetX, 1), kWaitAndRetry);
    // The other waits for the principal, whose deputy waits for the other.
    EXPECT_EQ(lock_set(other, f1, kSetX, 2), kDeadlock) << "the other is the youngest";
    tm_service(0);
    ASSERT_EQ(lock_signals().size(), 1u);
    EXPECT_EQ(lock_signals()[0], std::make_pair(1, ResultCode{0}));

    // With the other older, the deputy (not the principal) is the victim.
    const uint32_t f3 = open_set("f3");
    const uint32_t f4 = open_set("f4");
    tm_set_priority(deputy_, 0);
    const TransactionHandle rival = begin();
    // The rival begins last and would lose by age. Priority 9 against the deputy's 0 turns the
    // choice round, so the deputy is the victim although the rival's request closes the cycle.
    tm_set_priority(rival, 9);
    ASSERT_EQ(lock_set(principal_, f3, kSetS), 0);
    ASSERT_EQ(lock_set(rival, f4, kSetS), 0);
    ASSERT_EQ(lock_set(deputy_, f4, kSetX, 3), kWaitAndRetry);
    EXPECT_EQ(lock_set(rival, f3, kSetX, 4), kWaitAndRetry);
    ASSERT_EQ(lock_signals().size(), 2u);
    // The signal from the first half is still in the list, so this one has index 1. Its number, 3,
    // is the deputy's request on f4; the principal itself is not marked, as the last line checks.
    EXPECT_EQ(lock_signals()[1], std::make_pair(3, kDeadlock));
    EXPECT_EQ(tm_check(deputy_), kDeadlock);
    EXPECT_EQ(tm_check(principal_), 0);
}

TEST_F(DeputyTest, the_relation_is_refused_where_it_would_chain_or_double) {
    const TransactionHandle third = begin();
    EXPECT_EQ(result_primary(lock_set_deputy(third, deputy_)), kBadTransactionId) << "a deputy's deputy";
    EXPECT_EQ(result_primary(lock_set_deputy(third, principal_)), kBadTransactionId) << "a second deputy";
    EXPECT_EQ(result_primary(lock_set_deputy(principal_, third)), kBadTransactionId) << "a principal as deputy";
    EXPECT_EQ(result_primary(lock_set_deputy(third, third)), kBadTransactionId);
    EXPECT_EQ(result_primary(lock_set_deputy(deputy_, principal_)), 0) << "the same again";
    // This succeeds because the deputy holds nothing it took. It also frees the principal for a
    // new deputy, which is why the next call with third is now accepted.
    EXPECT_EQ(result_primary(lock_set_deputy(deputy_, kNoTransaction)), 0) << "ended";
    EXPECT_EQ(result_primary(lock_set_deputy(third, principal_)), 0);
    tm_rollback(deputy_);
    // The principal has another deputy by now, yet the answer is kTransactionAborted: the state of
    // the ended transaction takes precedence over the refusal of a second deputy.
    EXPECT_EQ(result_primary(lock_set_deputy(deputy_, principal_)), kTransactionAborted);
}

}  // namespace
}  // namespace qx
