// Two sessions over "mem" changing the same tables through the real lock manager: a
// change waits for the other's user transaction to end, inserts of both interleave,
// crossing updates give one deadlock victim. Statements reading the target by a scan
// run at table level; positioned statements and INSERTs of values under row locks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/client/dml_fixture.h"

namespace qx::test {
namespace {

class DmlConcurrency : public DmlEndToEnd {
  protected:
    void SetUp() override {
        DmlEndToEnd::SetUp();
        if (HasFatalFailure()) return;
        // a NOT NULL with a primary key, so that cursors may be selected FOR UPDATE.
        for (const char* name : {"t", "u"}) {
            const int32_t t = make_table(name, {{"a", dic::kSourceBuiltIn, kInt4, 0}, {"b", dic::kSourceBuiltIn, kText12}});
            ASSERT_GT(t, 0);
            ASSERT_GT(define(create_key(kShop, (std::string(name) + "_pk").c_str(), t, 1, 0)), 0);
        }
        open_shop();
        ASSERT_EQ(run("insert into t values (1, 'one'); insert into t values (2, 'two'); "
                      "insert into u values (1, 'uno'); print 'ok';")
                      .items,
                  Items{"ok"});
        ASSERT_EQ(_CLInit(&other_, server_name_.c_str(), "system", password().c_str(), ""), 0);
        std::swap(other_, handle_);
        open_shop();
        std::swap(other_, handle_);
    }
    void TearDown() override {
        if (other_ != 0) _CLEnd(other_);
        DmlEndToEnd::TearDown();
    }
    static std::string password() {
        char text[kBuiltinPasswordLength + 1] = {};
        EXPECT_EQ(mpw(text, sizeof text), 0);
        return text;
    }
    template <typename F>
    auto as_other(F f) {
        std::swap(other_, handle_);
        struct Back {
            DmlConcurrency* t;
            ~Back() { std::swap(t->other_, t->handle_); }
        } back{this};
        return f();
    }
    // The text sent on the other session without waiting for its answer.
    void start_other(const std::string& text) {
        as_other([&] {
            EXPECT_EQ(_CLSend(handle_, text.c_str(), -1), 0);
            _CLExec(handle_);
        });
    }
    // Whether the other session is still without its first item after a few rounds of
    // it and of the server (an item found is left for collect).
    bool other_waits() {
        return as_other([&] {
            for (int round = 0; round < 20; ++round) {
                char buffer[256];
                int32_t type = kClAnyType, length = 200, scale = 0, flags = 0;
                const int32_t r = _CLGetItem(handle_, 1, &type, &length, &scale, &flags, buffer);
                if (r == kClStillRunning) continue;
                if (r == 0 || r == kClNullItem) _CLUnGetItem(handle_);
                return false;
            }
            return true;
        });
    }
    Run other_result() {
        return as_other([&] { return collect(); });
    }

    int32_t other_ = 0;
};

// A change of a row the other's open transaction changed waits until that transaction
// ends, and so does a plain SELECT of the row; after the first one's COMMIT or ROLLBACK
// the waiting statement runs, and the row holds the value of the last committed change.
TEST_F(DmlConcurrency, a_change_waits_for_the_other_transaction_and_lands_after_it) {
    struct Case {
        const char* name;
        const char* change;   // the first session's change in its open transaction
        const char* waiting;  // the other session's text
        const char* end;      // the first session's end
        Items waited;         // what the other session printed
        Items after;          // the rows of t afterwards
        int32_t error = 0;    // the other session's last error
    };
    const std::vector<Case> cases = {
        {"table level: update after a commit", "update t set b = 'first' where a = 1;",
         "begin; update t set b = 'second' where a = 1; print $rowsaffected; commit;", "commit;", {"1"},
         {"1", "second", "2", "two"}},
        {"table level: update after a rollback", "update t set b = 'first' where a = 1;",
         "begin; update t set b = 'second' where a = 1; print $rowsaffected; commit;", "rollback;", {"1"},
         {"1", "second", "2", "two"}},
        {"table level: a plain select waits for the update", "update t set b = 'first' where a = 1;",
         "select b from t where a = 1; printall;", "commit;", {"first"}, {"1", "first", "2", "two"}},
        {"row locks: a positioned update waits", 
         "select a, b from t where a = 1 for update into c; fetch next of c; update set b = 'first' where current of c;",
         "select a, b from t where a = 1 for update into d; fetch next of d; update set b = 'second' where current of d; "
         "print $rowsaffected;",
         "rollback;", {"1"}, {"1", "second", "2", "two"}},
        {"row locks: a plain select waits for a positioned update",
         "select a, b from t where a = 2 for update into c; fetch next of c; update set b = 'first' where current of c;",
         "select b from t where a = 2; printall;", "commit;", {"first"}, {"1", "one", "2", "first"}},
        {"row locks: an index read of a row a positioned delete took waits; the row is back after a rollback",
         "select a, b from t where a = 2 for update into c; fetch next of c; delete where current of c;",
         "select b from t where a = 2; printall; print 'read';", "rollback;", {"two", "read"},
         {"1", "one", "2", "two"}},
        {"row locks: the same index read finds nothing after a commit",
         "select a, b from t where a = 2 for update into c; fetch next of c; delete where current of c;",
         "select b from t where a = 2; printall; print 'read';", "commit;", {"read"}, {"1", "one"}, kEndOfRowset},
        {"row locks: a select waits for an insert of values", "insert into t values (3, 'three');",
         "select count(*) from t; printall;", "rollback;", {"2"}, {"1", "one", "2", "two"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Run changed = run(std::string("begin; ") + c.change + " print 'changed';");
        ASSERT_EQ(changed.items, Items{"changed"}) << changed.details;
        start_other(c.waiting);
        EXPECT_TRUE(other_waits()) << "waits for the first transaction";
        const Run ended = run(std::string(c.end) + " print 'ended';");
        EXPECT_EQ(ended.items, Items{"ended"}) << ended.details;
        const Run waited = other_result();
        EXPECT_EQ(waited.error, c.error) << waited.details;
        EXPECT_EQ(waited.items, c.waited) << waited.details;
        EXPECT_EQ(run("select a, b from t order by a; printall;").items, c.after);
        // The next case starts from the first rows.
        ASSERT_EQ(run("delete from t; insert into t values (1, 'one'); insert into t values (2, 'two'); print 'ok';")
                      .items,
                  Items{"ok"});
    }
}

// INSERTs of values run under row locks: both sessions' inserts go in one after the
// other without waiting, each transaction keeps its own, and a rollback takes back only
// its own rows.
TEST_F(DmlConcurrency, inserts_of_both_sessions_interleave_and_both_survive) {
    ASSERT_EQ(run("begin; print 'a';").items, Items{"a"});
    ASSERT_EQ(as_other([&] { return run("begin; print 'b';"); }).items, Items{"b"});
    for (int i = 0; i < 4; ++i) {
        const std::string mine = "insert into t values (" + std::to_string(10 + 2 * i) + ", 'a'); print $rowsaffected;";
        const std::string theirs = "insert into t values (" + std::to_string(11 + 2 * i) + ", 'b'); print $rowsaffected;";
        const Run a = run(mine);
        EXPECT_EQ(a.items, Items{"1"}) << a.details;
        const Run b = as_other([&] { return run(theirs); });
        EXPECT_EQ(b.items, Items{"1"}) << b.details;
    }
    ASSERT_EQ(run("commit; print 'a';").items, Items{"a"});
    ASSERT_EQ(as_other([&] { return run("insert into t values (30, 'b'); rollback; print 'b';"); }).items, Items{"b"});
    const Run rows = run("select a from t order by a; printall;");
    EXPECT_EQ(rows.items, (Items{"1", "2", "10", "12", "14", "16"})) << rows.details;
    ASSERT_EQ(as_other([&] { return run("begin; insert into t values (11, 'b'); insert into t values (13, 'b'); "
                                        "commit; print 'b';"); })
                  .items,
              Items{"b"});
    EXPECT_EQ(run("select a from t order by a; printall;").items, (Items{"1", "2", "10", "11", "12", "13", "14", "16"}));
}

// Crossing updates (each session holds one table and asks for the other's) close a
// cycle: one session is the deadlock victim, its whole transaction rolled back; the
// other's statement then runs and its rows commit.
TEST_F(DmlConcurrency, crossing_updates_give_one_deadlock_victim_and_the_survivors_rows) {
    ASSERT_EQ(run("begin; update t set b = 'A' where a = 1; print 'a';").items, Items{"a"});
    ASSERT_EQ(as_other([&] { return run("begin; update u set b = 'B' where a = 1; print 'b';"); }).items,
              Items{"b"});
    start_other("update t set b = 'B' where a = 2; print $rowsaffected;");
    EXPECT_TRUE(other_waits());
    const Run mine = run("update u set b = 'A' where a = 1; print $rowsaffected;");
    const Run theirs = other_result();
    ASSERT_NE(mine.error == kDeadlock, theirs.error == kDeadlock)
        << "one victim: " << mine.error << " " << mine.details << " / " << theirs.error << " " << theirs.details;
    const bool mine_lost = mine.error == kDeadlock;
    const Run& survivor = mine_lost ? theirs : mine;
    EXPECT_EQ(survivor.error, 0) << survivor.details;
    EXPECT_EQ(survivor.items, Items{"1"}) << survivor.details;
    auto end_survivor = [&] { return run("commit; print 'c';"); };
    EXPECT_EQ((mine_lost ? as_other(end_survivor) : end_survivor()).items, Items{"c"});
    // The victim's transaction is gone: its first change is undone, and a new
    // statement runs in a transaction of its own.
    if (mine_lost) {
        EXPECT_EQ(run("select a, b from t order by a; printall;").items, (Items{"1", "one", "2", "B"}));
        EXPECT_EQ(run("select a, b from u; printall;").items, (Items{"1", "B"}));
    } else {
        EXPECT_EQ(run("select a, b from t order by a; printall;").items, (Items{"1", "A", "2", "two"}));
        EXPECT_EQ(run("select a, b from u; printall;").items, (Items{"1", "A"}));
    }
}

}  // namespace
}  // namespace qx::test
