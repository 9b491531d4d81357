// SELECTs typed into a session over a user table: the rows come back through the
// cursor in the order asked, with every column of the select list.
#include <gtest/gtest.h>

#include <string>

#include "common/base/statement_codes.h"
#include "datadic/connections/privilege_words.h"
#include "tests/client/dalrun_process.h"
#include "tests/client/user_table_fixture.h"

namespace qx::test {
namespace {

using Items = SessionTest::Items;

class UserTableCursor : public UserTableSession {
  protected:
    void SetUp() override {
        UserTableSession::SetUp();
        if (HasFatalFailure()) return;
        t = define("t", {{"id"}, {"name", dic::kSourceBuiltIn, make_type_word(kTypeVarchar, 0, 14)}});
        ASSERT_GT(t, 0);
        fill(t, {{int_value(1), text_value("one")}, {int_value(2), text_value("two")}, {int_value(3), text_value("three")}});
        const Run opened = run("open database Sales alias s; use database s; print 'open';");
        ASSERT_EQ(opened.items, Items{"open"}) << opened.error << " " << opened.details;
    }

    int32_t t = 0;
};

TEST_F(UserTableCursor, two_columns_come_back_in_descending_order_and_then_the_end) {
    const Run r = run("INTEGER lim = 1; SELECT id, name FROM t WHERE id > :lim ORDER BY id DESC INTO c; "
                      "FOR EACH c PRINT c->id, c->name; FETCH NEXT OF c; PRINT $sqlcode;");
    EXPECT_EQ(r.items, (Items{"3", "three", "2", "two", "100"})) << r.details;
}

// The same statement in a client process over TCP, as a user allowed to read t.
TEST_F(UserTableCursor, the_statement_runs_in_a_client_process_over_tcp) {
    ASSERT_TRUE(system_->request(user_request(kStmtCreateUser, kSales, {{"alice", "Alice", "wonder"}})));
    ASSERT_EQ(system_->error(), 0);
    ASSERT_TRUE(system_->request(
        grant_request(kStmtGrant, kSales, dd::kPrivSelect, dic::object_word(dic::kKindTable, static_cast<uint32_t>(t)),
                      "alice")));
    ASSERT_EQ(system_->error(), 0);
    const DalrunResult r = run_dalrun(
        install_, "open '" + server_name_ +
                      "' dbms user 'alice' password 'wonder' option '\\ptcp';\n"
                      "open database Sales alias s; use database s;\n"
                      "INTEGER lim = 1; SELECT id, name FROM t WHERE id > :lim ORDER BY id DESC INTO c;\n"
                      "FOR EACH c PRINT c->id, c->name; FETCH NEXT OF c; PRINT $sqlcode;\n");
    ASSERT_TRUE(r.ended) << "the client process did not end";
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.out << r.err;
    EXPECT_EQ(r.out, "3 three\n2 two\n100\n") << r.err;
}

// The order keys placed anywhere in the select list, or not in it at all.
TEST_F(UserTableCursor, every_column_reaches_the_cursor_whatever_the_order_keys) {
    const struct {
        const char* text;
        Items items;
    } cases[] = {
        {"SELECT name, id FROM t ORDER BY id; PRINTALL;", {"one", "1", "two", "2", "three", "3"}},
        {"SELECT id, name FROM t ORDER BY name; PRINTALL;", {"1", "one", "3", "three", "2", "two"}},
        {"SELECT name FROM t WHERE id < 3 ORDER BY id DESC; PRINTALL;", {"two", "one"}},
        {"SELECT id, name, id + 10 FROM t ORDER BY name DESC, id; PRINTALL;",
         {"2", "two", "12", "3", "three", "13", "1", "one", "11"}},
    };
    for (const auto& c : cases) {
        const Run r = run(c.text);
        EXPECT_EQ(r.items, c.items) << c.text << ": " << r.details;
    }
}

}  // namespace
}  // namespace qx::test
namespace qx::test {
namespace {

// The items of an IN list keep their signs (a sign is a token of its own).
TEST_F(UserTableCursor, in_lists_keep_the_signs_of_their_items) {
    const struct {
        const char* text;
        Items items;
    } cases[] = {
        {"SELECT id FROM t WHERE id - 2 IN (-1, 1) ORDER BY id; PRINTALL;", {"1", "3"}},
        {"SELECT id FROM t WHERE id - 2 IN (-1) ORDER BY id; PRINTALL;", {"1"}},
        {"SELECT id FROM t WHERE 0 - id IN (-3, +1, -2) ORDER BY id; PRINTALL;", {"2", "3"}},
        {"SELECT id FROM t WHERE id - 2 NOT IN (-1, 0) ORDER BY id; PRINTALL;", {"3"}},
    };
    for (const auto& c : cases) {
        const Run r = run(c.text);
        EXPECT_EQ(r.items, c.items) << c.text << ": " << r.details;
    }
}

}  // namespace
}  // namespace qx::test
