// SELECTs typed into a session over a user table: the rows come back through the
// cursor in the order asked, with every column of the select list.
#include <gtest/gtest.h>

#include <string>

#include "tests/client/user_table_fixture.h"

namespace qx::test {
namespace {

using Items = SessionTest::Items;

class UserTableCursor : public UserTableSession {
  protected:
    void SetUp() override {
        UserTableSession::SetUp();
        if (HasFatalFailure()) return;
        const int32_t t = define("t", {{"id"}, {"name", dic::kSourceBuiltIn, make_type_word(kTypeVarchar, 0, 14)}});
        ASSERT_GT(t, 0);
        fill(t, {{int_value(1), text_value("one")}, {int_value(2), text_value("two")}, {int_value(3), text_value("three")}});
        const Run opened = run("open database Sales alias s; use database s; print 'open';");
        ASSERT_EQ(opened.items, Items{"open"}) << opened.error << " " << opened.details;
    }
};

TEST_F(UserTableCursor, two_columns_come_back_in_descending_order_and_then_the_end) {
    const Run r = run("INTEGER lim = 1; SELECT id, name FROM t WHERE id > :lim ORDER BY id DESC INTO c; "
                      "FOR EACH c PRINT c->id, c->name; FETCH NEXT OF c; PRINT $sqlcode;");
    EXPECT_EQ(r.items, (Items{"3", "three", "2", "two", "100"})) << r.details;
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
