// INSERT, UPDATE and DELETE typed into a session over "mem" against the real data
// server of the test process: tables made in a user database by the system client's CREATE
// TABLE records in a user database, rows inserted, changed and deleted by DAL text and read back by
// SELECT, with $rowsaffected after each statement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base/result_code.h"
#include "common/base/server_answer.h"
#include "common/base/statement_header.h"
#include "datadic/access/system_rows.h"
#include "tests/client/session_fixture.h"
#include "tests/datadic/ddl/definition_statements.h"
#include "tests/server/user_database_fixture.h"

namespace qx::test {
namespace {

namespace sa = server_answer;
namespace sh = statement_header;

class DmlEndToEnd : public SessionTest {
  protected:
    static constexpr int32_t kShop = 3;

    void SetUp() override {
        SessionTest::SetUp();
        if (HasFatalFailure()) return;
        make_user_database(install_, kShop, "Shop", as_server_statement);
        if (HasFatalFailure()) return;
        // Its row in the Master, which OPEN DATABASE finds it by.
        ASSERT_EQ(as_server_statement([] {
                      Result32 error = 0;
                      dd::SystemTableAccessor* a = dd::init_sysdatabases(5, &error);
                      if (a == nullptr) return error;
                      error = dd::new_sysdatabase(a, kShop, "Shop", true, 1, "system");
                      dd::exit_sysdatabases(a);
                      return error;
                  }),
                  0);
        system_ = &system_client();
        open_database(*system_, "Shop", kShop);
    }
    // A table of the Master made by the system client; its id.
    int32_t make_table(const char* name, const std::vector<Def>& columns) {
        return define(create_table(kShop, name, columns));
    }
    // A definition the system client sends; the new object's id, 0 when refused.
    int32_t define(std::vector<uint8_t> image) {
        TestClient& system = *system_;
        store_le32(image.data() + sh::kTimeLimit, 60);
        correct_reserve_for_sending(image.data());
        EXPECT_TRUE(system.request(image));
        const Result32 error = static_cast<Result32>(load_le32(system.answer.data() + sa::kError));
        EXPECT_EQ(error, 0);
        return error == 0 ? static_cast<int32_t>(load_le32(system.answer.data() + 24)) : 0;
    }
    TestClient* system_ = nullptr;
    void open_shop() {
        const Run opened = run("open database Shop alias s; use database s; print 'open';");
        ASSERT_EQ(opened.items, Items{"open"}) << opened.details;
    }
};

TEST_F(DmlEndToEnd, inserted_rows_come_back_from_select) {
    ASSERT_GT(make_table("t", {{"a"}, {"b", dic::kSourceBuiltIn, kText12}}), 0);
    open_shop();
    const Run inserted = run("insert into t values (1, 'one'); print $rowsaffected; "
                             "insert into t (b, a) values ('two', 2); print $rowsaffected;");
    EXPECT_EQ(inserted.items, (Items{"1", "1"})) << inserted.details;
    const Run read = run("select a, b from t order by a; printall;");
    EXPECT_EQ(read.items, (Items{"1", "one", "2", "two"})) << read.details;
}

TEST_F(DmlEndToEnd, update_and_delete_change_the_rows_they_name) {
    ASSERT_GT(make_table("t", {{"a"}, {"b", dic::kSourceBuiltIn, kText12}}), 0);
    open_shop();
    ASSERT_EQ(run("insert into t values (1, 'one'); insert into t values (2, 'two'); "
                  "insert into t values (3, 'three'); print 'ok';").items, Items{"ok"});
    const Run by_key = run("update t set b = 'deux' where a = 2; print $rowsaffected;");
    EXPECT_EQ(by_key.items, Items{"1"}) << by_key.details;
    const Run every = run("update t set a = a + 10; print $rowsaffected;");
    EXPECT_EQ(every.items, Items{"3"}) << every.details;
    EXPECT_EQ(run("select a, b from t order by a; printall;").items,
              (Items{"11", "one", "12", "deux", "13", "three"}));
    const Run one = run("delete from t where a = 11; print $rowsaffected;");
    EXPECT_EQ(one.items, Items{"1"}) << one.details;
    EXPECT_EQ(run("select a from t order by a; printall;").items, (Items{"12", "13"}));
    const Run all = run("delete from t; print $rowsaffected;");
    EXPECT_EQ(all.items, Items{"2"}) << all.details;
    EXPECT_EQ(run("select a from t; printall; print $rowcnt;").items, Items{"0"});
}

TEST_F(DmlEndToEnd, insert_select_copies_and_converts_rows) {
    ASSERT_GT(make_table("t", {{"a"}, {"b", dic::kSourceBuiltIn, kText12}}), 0);
    ASSERT_GT(make_table("u", {{"x", dic::kSourceBuiltIn, make_type_word(kTypeInt, 0, 2)}, {"y", dic::kSourceBuiltIn, kText12}}), 0);
    open_shop();
    ASSERT_EQ(run("insert into t values (1, 'one'); insert into t values (2, 'two'); print 'ok';").items, Items{"ok"});
    // The target read by its own query: the rows it makes are not read again.
    const Run doubled = run("insert into t select a + 10, b from t; print $rowsaffected;");
    EXPECT_EQ(doubled.items, Items{"2"}) << doubled.details;
    EXPECT_EQ(run("select a, b from t order by a; printall;").items,
              (Items{"1", "one", "2", "two", "11", "one", "12", "two"}));
    const Run copied = run("insert into t select * from t; print $rowsaffected; delete from t; print $rowsaffected;");
    EXPECT_EQ(copied.items, (Items{"4", "8"})) << copied.details;
    // INTEGER into SMALLINT through a conversion; the targets in another order.
    ASSERT_EQ(run("insert into t values (2, 'two'); print 'ok';").items, Items{"ok"});
    const Run converted = run("insert into u (y, x) select b, a + 5 from t; print $rowsaffected;");
    EXPECT_EQ(converted.items, Items{"1"}) << converted.details;
    EXPECT_EQ(run("select x, y from u; printall;").items, (Items{"7", "two"}));
}

TEST_F(DmlEndToEnd, returning_fills_a_cursor_with_the_new_row) {
    ASSERT_GT(make_table("t", {{"a"}, {"b", dic::kSourceBuiltIn, kText12}}), 0);
    open_shop();
    const Run named = run("insert into t values (5, 'five') returning (b) into r; print $colcnt; printall r;");
    EXPECT_EQ(named.items, (Items{"1", "five"})) << named.details;
    const Run all = run("insert into t (a) values (6) returning; print $colcnt; printall;");
    EXPECT_EQ(all.items, (Items{"2", "6", "$NULL"})) << all.details;
}

// A table with a primary key on a, so that cursors may be selected FOR UPDATE.
class PositionedDml : public DmlEndToEnd {
  protected:
    void SetUp() override {
        DmlEndToEnd::SetUp();
        if (HasFatalFailure()) return;
        const int32_t t = make_table("t", {{"a", dic::kSourceBuiltIn, kInt4, 0}, {"b", dic::kSourceBuiltIn, kText12}});
        ASSERT_GT(t, 0);
        ASSERT_GT(make_table("u", {{"x", dic::kSourceBuiltIn, kInt4, 0}}), 0);
        ASSERT_GT(define(create_key(kShop, "t_pk", t, 1, 0)), 0);
        open_shop();
        ASSERT_EQ(run("insert into t values (1, 'one'); insert into t values (2, 'two'); "
                      "insert into t values (3, 'three'); print 'ok';").items,
                  Items{"ok"});
    }
};

TEST_F(PositionedDml, update_and_delete_where_current_of_change_the_cursors_row) {
    const Run updated = run("select a, b from t where a >= 2 order by a for update into c; fetch next of c; "
                            "update set b = 'deux' where current of c; print $rowsaffected; "
                            "fetch next of c; delete where current of c; print $rowsaffected;");
    EXPECT_EQ(updated.items, (Items{"1", "1"})) << updated.details;
    EXPECT_EQ(run("select a, b from t order by a; printall;").items, (Items{"1", "one", "2", "deux"}));
}

// Each refused statement leaves its error and nothing changed.
TEST_F(PositionedDml, refusals_name_what_is_wrong) {
    struct Case {
        const char* text;
        int32_t error;
    };
    const std::vector<Case> cases = {
        {"insert into t values (9);", kWrongValueCount},
        {"insert into t values (9, 'x', 3);", kWrongValueCount},
        {"insert into t (a) select a, b from t;", kInsertColumnCount},
        {"update t set b = 'x', b = 'y';", kUpdateColumnRepeated},
        {"update t set b = 'x' where 1 = 1;", kNoWhereColumn},
        {"update t set a = a + 1 where a + 1;", kBooleanSearchRequired},
        {"update t set nosuch = 1;", kUnknownColumn},
        {"select a from t into c; fetch next of c; update set b = 'x' where current of c;", kCursorNotForUpdate},
        {"select a, b from t for update into c; update set b = 'x' where current of c;", kCurrentRowInvalid},
        {"select a, b from t for update of b into c; fetch next of c; update set a = 7 where current of c;",
         kColumnNotForUpdate},
        {"select a, b from t for update of b into c; fetch next of c; delete where current of c;", kColumnNotForUpdate},
        {"select a, b from t for update into c; fetch next of c; update u set x = 1 where current of c;",
         kUpdateTableMismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Run r = run(c.text);
        EXPECT_EQ(r.error, c.error) << r.details;
    }
    EXPECT_EQ(run("select a, b from t order by a; printall;").items, (Items{"1", "one", "2", "two", "3", "three"}));
}

}  // namespace
}  // namespace qx::test
