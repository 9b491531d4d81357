// Deadlock detection: cycles of two found by the two-level check with their report,
// the victim by priority and age, item 516, cycles of three and through the queue rule
// found by the full search, and waits that end by time-out instead.
#include <gtest/gtest.h>

#include <regex>

#include "tests/trans/lock_fixture.h"

namespace qx {
namespace {

using test::LockTest;
using test::lock_signals;

// The fixture holds the shared first half of a two-transaction cycle. After hold_and_cross, A
// waits for B, and B can still run, so the test itself chooses when B asks for f1_ and closes the
// ring. Priorities or settings changed before that request therefore take part in the decision.
class DeadlockTest : public LockTest {
  protected:
    // A holds S on f1, B S on f2; A asks X on f2 (queued).
    void hold_and_cross(TransactionHandle a, TransactionHandle b) {
        // These assertions return only from this helper when they fail, not from the test that
        // called it. Both S locks must be granted before A asks for X, or A would find f2 free and
        // not queue. The last argument, 1, comes back as the first half of the pair in
        // lock_signals().
        f1_ = open_set("f1");
        f2_ = open_set("f2");
        ASSERT_EQ(lock_set(a, f1_, kSetS), 0);
        ASSERT_EQ(lock_set(b, f2_, kSetS), 0);
        ASSERT_EQ(lock_set(a, f2_, kSetX, 1), kWaitAndRetry);
    }
    static std::string line_of(TransactionHandle h) {
        char text[32];
        // The slot is padded to two places and a space ends the text, so slot 5 with number 7
        // gives "*  5:7 ". The tests append "Start: ", "REQUESTS" or "HAS" directly to it.
        std::snprintf(text, sizeof text, "* %2d:%ld ", handle_slot(h), static_cast<long>(handle_number(h)));
        return text;
    }
    uint32_t f1_ = 0;
    uint32_t f2_ = 0;
};

TEST_F(DeadlockTest, the_younger_of_two_is_the_victim_and_the_other_is_granted_at_the_next_service) {
    start_log();
    const TransactionHandle a = begin();
    const TransactionHandle b = begin();
    hold_and_cross(a, b);
    // B's X conflicts with A's S, and A already waits for B. The priorities are equal, so the
    // younger B loses. As B is also the caller, it learns this from the return value and no signal
    // with number 2 follows.
    EXPECT_EQ(lock_set(b, f1_, kSetX, 2), kDeadlock);
    EXPECT_EQ(tm_check(b), kDeadlock) << "B answers -913 at once";
    EXPECT_TRUE(lock_signals().empty()) << "nothing is rolled back inside the lock manager";
    // Choosing a victim releases nothing yet: B still holds S on f2, so A stays without a lock
    // until tm_service removes B.
    EXPECT_EQ(held_set(a, f2_), 0);
    tm_service(0);
    ASSERT_EQ(lock_signals().size(), 1u);
    EXPECT_EQ(lock_signals()[0], std::make_pair(1, ResultCode{0}));
    EXPECT_EQ(held_set(a, f2_), kSetX);

    const std::string log = log_text();
    const std::string date = R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d\d)";
    // The star in line_of would be a regex operator, so it is replaced by an escaped one. The
    // victim's block comes first and alone carries " - ABORTED"; the survivor's block follows
    // without it.
    const std::regex report(" \\*\\*\\* DEADLOCK \\*\\*\\*\n" +
                            std::regex_replace(line_of(b), std::regex(R"([*])"), "\\*") + "Start: " + date +
                            " - ABORTED\nProcess:    \\(0\\) Statement\\?\n" +
                            std::regex_replace(line_of(a), std::regex(R"([*])"), "\\*") + "Start: " + date +
                            "\nProcess:    \\(0\\) Statement\\?\n");
    EXPECT_TRUE(std::regex_search(log, report)) << log;
    // The chain is searched for as one piece, so its order counts. It starts with B, whose request
    // closed the ring, and each REQUESTS line is followed by the HAS line of the transaction in
    // its way, until B appears again as a holder.
    const std::string chain = line_of(b) + "REQUESTS ExclusiveLock ON File: f1\n" + line_of(a) +
                              "HAS SharedLock ON File: f1\n" + line_of(a) +
                              "REQUESTS ExclusiveLock ON File: f2\n" + line_of(b) +
                              "HAS SharedLock ON File: f2\n";
    EXPECT_NE(log.find(chain), std::string::npos) << log;
}

TEST_F(DeadlockTest, a_lower_priority_makes_the_waiting_transaction_the_victim) {
    const TransactionHandle a = begin();
    const TransactionHandle b = begin();
    hold_and_cross(a, b);
    // This must come before B's request, because the victim is chosen during that call. With 3 for
    // B against A's unchanged priority, A loses although it is the older one.
    tm_set_priority(b, 3);
    // B has won but still has to wait: A's S on f1 stays until A is deleted. A is not the caller,
    // so it hears of its fate through the signal of its queued request, number 1.
    EXPECT_EQ(lock_set(b, f1_, kSetX, 2), kWaitAndRetry);
    ASSERT_EQ(lock_signals().size(), 1u);
    EXPECT_EQ(lock_signals()[0], std::make_pair(1, kDeadlock)) << "A's signal";
    // A has already left the queue of f2 when the signal arrives, before tm_service deletes it.
    EXPECT_EQ(slot_of(a)->queue_previous, kNotQueued);
    EXPECT_EQ(tm_check(a), kDeadlock);
    tm_service(0);
    ASSERT_EQ(lock_signals().size(), 2u) << "A's deletion does not signal it again";
    EXPECT_EQ(lock_signals()[1], std::make_pair(2, ResultCode{0}));
    EXPECT_EQ(held_set(b, f1_), kSetX);
}

TEST_F(DeadlockTest, numbers_that_wrapped_are_compared_by_start_tick) {
    // The counter is set just before its wrap, so the third begin gets number 1. Compared by
    // number alone, young would look older than old. The clock moves 10 on after old begins, and
    // that later start tick shows the true order.
    set_trn_nr_for_test(0xFFFFFE);
    const TransactionHandle old = begin();
    clock_.advance(10);
    const TransactionHandle filler = begin();
    const TransactionHandle young = begin();
    ASSERT_EQ(handle_number(young), 1u);
    tm_rollback(filler);
    hold_and_cross(old, young);
    EXPECT_EQ(lock_set(young, f1_, kSetX, 2), kDeadlock) << "number 1 began after 0xFFFFFE";
}

TEST_F(DeadlockTest, item_516_decides_which_waits_are_checked) {
    // The setting is in milliseconds and the wait in hundredths of a second, so they need
    // converting before they are compared: 100 is 1000 ms, below 3000, while 500 is 5000 ms and
    // reaches it.
    const struct {
        int32_t setting;
        int32_t wait;  // hundredths, both transactions
        bool checked;
    } cases[] = {
        {3000, 100, false},  // 1 s below 3 s: both wait
        {3000, 500, true},   // 5 s: at least the setting
        {0, 500, false},     // 0: finite waits are never checked
        {0, -1, true},       // but unlimited ones are
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.setting << " / " << c.wait);
        // Signals pile up over the rounds of this loop, and the count of two below holds only if
        // each round starts with an empty list.
        lock_signals().clear();
        trans_settings.deadlock_wait = c.setting;
        const TransactionHandle a = begin(c.wait);
        const TransactionHandle b = begin(c.wait);
        hold_and_cross(a, b);
        EXPECT_EQ(lock_set(b, f1_, kSetX, 2), c.checked ? kDeadlock : kWaitAndRetry);
        if (!c.checked && c.wait > 0) {
            // Hundredths times ten gives milliseconds, and 200 is added to pass the limit: a wait
            // of 100 becomes 1200. Both requests then end with kObjectLocked, which shows that the
            // unchecked cycle was broken by time and not by choosing a victim.
            service_after(static_cast<uint32_t>(c.wait) * 10 + 200);
            ASSERT_EQ(lock_signals().size(), 2u);
            EXPECT_EQ(lock_signals()[0].second, kObjectLocked);
            EXPECT_EQ(lock_signals()[1].second, kObjectLocked);
        }
        // The next round uses the names f1 and f2 again, so both transactions must be gone with
        // their locks, including a victim that waits for tm_service.
        tm_rollback(a);
        tm_rollback(b);
        tm_service(0);
    }
}

TEST_F(DeadlockTest, a_cycle_of_three_is_found_when_the_third_request_closes_it) {
    start_log();
    const uint32_t f1 = open_set("f1");
    const uint32_t f2 = open_set("f2");
    const uint32_t f3 = open_set("f3");
    const TransactionHandle a = begin();
    const TransactionHandle b = begin();
    const TransactionHandle c = begin();
    ASSERT_EQ(lock_set(a, f1, kSetS), 0);
    ASSERT_EQ(lock_set(b, f2, kSetS), 0);
    ASSERT_EQ(lock_set(c, f3, kSetS), 0);
    // A now waits for B, and with the next line B waits for C. When C asks for f1 it waits for A,
    // but A waits for B and not for C, so looking at a single pair shows no cycle.
    ASSERT_EQ(lock_set(a, f2, kSetX, 1), kWaitAndRetry);
    ASSERT_EQ(lock_set(b, f3, kSetX, 2), kWaitAndRetry);
    EXPECT_EQ(lock_set(c, f1, kSetX, 3), kDeadlock) << "equal priorities: the youngest";
    const std::string log = log_text();
    for (TransactionHandle h : {a, b, c}) EXPECT_NE(log.find(line_of(h) + "Start: "), std::string::npos);
    EXPECT_NE(log.find(" - ABORTED"), std::string::npos);
    // " - ABORTED" is 10 characters long, so its first occurrence must begin 10 before the end of
    // C's Start line. That ties the mark to C and not to A or B.
    EXPECT_EQ(log.find(" - ABORTED"), log.find("\n", log.find(line_of(c) + "Start: ")) - 10);
    // Each request is searched for together with the holder that blocks it, but the three pairs
    // are separate searches, so their order in the log is left open.
    for (const std::string& line :
         {line_of(c) + "REQUESTS ExclusiveLock ON File: f1\n" + line_of(a) + "HAS SharedLock ON File: f1\n",
          line_of(a) + "REQUESTS ExclusiveLock ON File: f2\n" + line_of(b) + "HAS SharedLock ON File: f2\n",
          line_of(b) + "REQUESTS ExclusiveLock ON File: f3\n" + line_of(c) + "HAS SharedLock ON File: f3\n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
    }
    // Removing C frees f3 for B only. A still waits for B's S on f2, hence one signal and not two.
    tm_service(0);
    EXPECT_EQ(lock_signals().size(), 1u) << "B gets f3 once C is gone";
    EXPECT_EQ(held_set(b, f3), kSetX);
}

TEST_F(DeadlockTest, in_a_longer_cycle_the_lowest_priority_is_the_victim) {
    const uint32_t f1 = open_set("f1");
    const uint32_t f2 = open_set("f2");
    const uint32_t f3 = open_set("f3");
    const TransactionHandle a = begin();
    const TransactionHandle b = begin();
    const TransactionHandle c = begin();
    // Only B keeps priority 0. The victim is then neither the caller nor the youngest, which would
    // be C, but the transaction in the middle of the ring.
    for (TransactionHandle h : {a, c}) tm_set_priority(h, 5);
    ASSERT_EQ(lock_set(a, f1, kSetS), 0);
    ASSERT_EQ(lock_set(b, f2, kSetS), 0);
    ASSERT_EQ(lock_set(c, f3, kSetS), 0);
    ASSERT_EQ(lock_set(a, f2, kSetX, 1), kWaitAndRetry);
    ASSERT_EQ(lock_set(b, f3, kSetX, 2), kWaitAndRetry);
    // C's own request stays queued, since A still holds S on f1. When B is deleted its S on f2
    // goes, and A gets its X.
    EXPECT_EQ(lock_set(c, f1, kSetX, 3), kWaitAndRetry);
    ASSERT_EQ(lock_signals().size(), 1u);
    EXPECT_EQ(lock_signals()[0], std::make_pair(2, kDeadlock)) << "B, priority 0";
    tm_service(0);
    EXPECT_EQ(held_set(a, f2), kSetX);
}

TEST_F(DeadlockTest, a_cycle_closed_through_the_queue_rule_is_found) {
    const uint32_t f1 = open_set("f1");
    const uint32_t f2 = open_set("f2");
    const TransactionHandle holder = begin();
    const TransactionHandle head = begin();
    const TransactionHandle t = begin();
    // The ring is T behind head, head behind holder, holder behind T. Only the step from T to head
    // comes from queue order instead of a held lock, so a search that followed holders alone would
    // miss it.
    ASSERT_EQ(lock_set(holder, f1, kSetS), 0);
    ASSERT_EQ(lock_set(t, f2, kSetS), 0);
    ASSERT_EQ(lock_set(head, f1, kSetX, 1), kWaitAndRetry);    // waits for the holder
    ASSERT_EQ(lock_set(holder, f2, kSetX, 2), kWaitAndRetry);  // waits for T
    // S on f1 is compatible with the holder's S, but T must queue behind the head.
    EXPECT_EQ(lock_set(t, f1, kSetS, 3), kDeadlock);
    // T's end frees f2, so the holder's request, number 2, is granted. The head gets no signal
    // because the holder keeps its S on f1.
    tm_service(0);
    ASSERT_EQ(lock_signals().size(), 1u);
    EXPECT_EQ(lock_signals()[0], std::make_pair(2, ResultCode{0}));
}

TEST_F(DeadlockTest, a_refusal_by_the_queue_rule_alone_is_no_deadlock) {
    const uint32_t f1 = open_set("f1");
    const TransactionHandle holder = begin();
    const TransactionHandle head = begin();
    ASSERT_EQ(lock_set(holder, f1, kSetS), 0);
    ASSERT_EQ(lock_set(head, f1, kSetX, 1), kWaitAndRetry);
    // The newcomer waits for the head and the head for the holder, but the holder waits for
    // nobody, so the chain ends there and the request simply queues.
    EXPECT_EQ(lock_set(begin(), f1, kSetS, 2), kWaitAndRetry);
}

TEST_F(DeadlockTest, cycles_of_finite_waits_below_item_516_end_by_time_out) {
    const uint32_t f1 = open_set("f1");
    const uint32_t f2 = open_set("f2");
    const uint32_t f3 = open_set("f3");
    TransactionHandle t[3];
    // A wait of 100 is one second for each of the three. The ring is the same as in the test that
    // finds a victim, yet the closing request is queued like the others.
    for (auto& h : t) h = begin(100);
    ASSERT_EQ(lock_set(t[0], f1, kSetS), 0);
    ASSERT_EQ(lock_set(t[1], f2, kSetS), 0);
    ASSERT_EQ(lock_set(t[2], f3, kSetS), 0);
    ASSERT_EQ(lock_set(t[0], f2, kSetX, 1), kWaitAndRetry);
    ASSERT_EQ(lock_set(t[1], f3, kSetX, 2), kWaitAndRetry);
    ASSERT_EQ(lock_set(t[2], f1, kSetX, 3), kWaitAndRetry);
    // 1200 ms is past the 1000 ms limit of all three requests, so each ends by itself with
    // kObjectLocked and nobody is reported as a deadlock victim.
    service_after(1200);
    ASSERT_EQ(lock_signals().size(), 3u);
    for (const auto& call : lock_signals()) EXPECT_EQ(call.second, kObjectLocked) << call.first;
}

TEST_F(DeadlockTest, an_object_deadlock_names_the_rows_in_its_chain) {
    start_log();
    const uint32_t f = open_set("rows");
    const TransactionHandle a = begin();
    const TransactionHandle b = begin();
    // Both rows lie in one file, so the conflict is between row locks only. Each transaction has X
    // on its own row and asks for S on the other's. The log names a row by file name and number,
    // as in "rows:512".
    ASSERT_EQ(lock_obj(a, f, 512, kObjX), 0);
    ASSERT_EQ(lock_obj(b, f, 1024, kObjX), 0);
    ASSERT_EQ(lock_obj(a, f, 1024, kObjS, 1), kWaitAndRetry);
    EXPECT_EQ(lock_obj(b, f, 512, kObjS, 2), kDeadlock);
    const std::string chain = line_of(b) + "REQUESTS SharedLock ON Row: rows:512\n" + line_of(a) +
                              "HAS ExclusiveLock ON Row: rows:512\n" + line_of(a) +
                              "REQUESTS SharedLock ON Row: rows:1024\n" + line_of(b) +
                              "HAS ExclusiveLock ON Row: rows:1024\n";
    EXPECT_NE(log_text().find(chain), std::string::npos) << log_text();
    tm_service(0);
    ASSERT_EQ(lock_signals().size(), 1u);
    EXPECT_EQ(lock_signals()[0], std::make_pair(1, ResultCode{0}));
}

}  // namespace
}  // namespace qx
