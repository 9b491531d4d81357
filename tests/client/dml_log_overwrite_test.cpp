// A user transaction that outlives its log: with small logs the log manager aborts it
// once the log it began in has to close. The client gets -911 with -12686, the rows of
// the transaction are undone, the rows committed before stay, and the session goes on.
#include <gtest/gtest.h>

#include <string>

#include "common/base/result_code.h"
#include "tests/client/dml_fixture.h"
#include "trans/logical/logical_log.h"
#include "trans/manager/transaction_manager.h"
#include "trans/settings/trans_settings.h"

namespace qx::test {
namespace {

class LogOverwrite : public DmlEndToEnd {
  protected:
    void SetUp() override {
        DmlEndToEnd::SetUp();
        if (HasFatalFailure()) return;
        // The smallest logs the settings allow: a switch every 1 MB.
        ASSERT_EQ(set_log_threshold(0x100000), 0);
        ASSERT_EQ(set_log_threshold_limit(0x100000, 0), 0);
    }
};

const std::string kC(60, 'c');
const std::string kPad(60, 'p');

std::string insert_loop(int from, int to) {
    return "for (j = " + std::to_string(from) + "; j < " + std::to_string(to) +
           "; j++) insert into t values (j, j % 10, '" + kC + "', '" + kPad + "');";
}

TEST_F(LogOverwrite, an_aborted_transaction_is_undone_and_the_session_goes_on) {
    open_shop();
    const Run made = run("create table t (id integer not null, k integer, c char(60), pad char(60)); "
                         "create primary key t_pk on t.id; create index t_k on table t (k); print 'made';");
    ASSERT_EQ(made.items, Items{"made"}) << made.details;
    const Run committed = run("integer j; begin; " + insert_loop(0, 50) + " commit; print 'kept';");
    ASSERT_EQ(committed.items, Items{"kept"}) << committed.details;
    // Far more rows than two logs hold.
    const Run aborted = run("integer j; begin; " + insert_loop(1000, 20000) + " commit; print 'committed';");
    EXPECT_EQ(aborted.error, -911) << aborted.details;
    EXPECT_EQ(aborted.secondary, -12686) << aborted.details;
    EXPECT_EQ(aborted.items, Items{}) << aborted.details;
    const Run after = run("select count(*), min(id), max(id), sum(k) from t; printall;");
    EXPECT_EQ(after.items, (Items{"50", "0", "49", "225"})) << after.details;
    // A new transaction runs and commits; the keys of the undone rows are free again.
    const Run again = run("begin; insert into t values (1000, 7, 'x', 'y'); update t set k = k + 1 where id = 0; "
                          "commit; select id, k from t where id >= 1000 or id = 0 order by id; printall;");
    EXPECT_EQ(again.items, (Items{"0", "1", "1000", "7"})) << again.details;
}

// The manager ends the user transaction while the session waits between statements
// (as the log service does): the undo runs at once, before the client sends anything.
TEST_F(LogOverwrite, a_transaction_ended_between_statements_is_undone_at_once) {
    open_shop();
    const Run made = run("create table t (id integer not null, k integer, c char(60), pad char(60)); "
                         "create primary key t_pk on t.id; integer j; " + insert_loop(0, 5) +
                         " begin; " + insert_loop(100, 120) + " print 'open';");
    ASSERT_EQ(made.items, Items{"open"}) << made.details;
    TransactionSlot* owner = nullptr;
    for (uint32_t i = 0; i < tran->slot_count; ++i) {
        TransactionSlot& t = tran->slots[i];
        if (t.in_use && t.number != 0 && logical_entry_count(make_handle(t.number, t.slot_index)) > 0) owner = &t;
    }
    ASSERT_NE(owner, nullptr);
    abort_trn(owner, kLogOverwritten);
    EXPECT_TRUE(serve_until([] { return logical_root_count() == 0; }));
    const Run next = run("insert into t values (7, 7, 'x', 'y');");
    EXPECT_EQ(next.error, -911) << next.details;
    EXPECT_EQ(next.secondary, -12686) << next.details;
    const Run after = run("insert into t values (100, 1, 'x', 'y'); select count(*), max(id) from t; printall;");
    EXPECT_EQ(after.items, (Items{"6", "100"})) << after.details;
}

}  // namespace
}  // namespace qx::test
