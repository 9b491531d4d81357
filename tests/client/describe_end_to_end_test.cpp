// DESCRIBE typed into a session over "mem" against the real data server of the test
// process: the result cursors read through FOR EACH and the cursor functions, with
// $rowcnt and $colcnt set after each.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/connections/dbms_connection.h"
#include "common/base/result_code.h"
#include "common/base/statement_codes.h"
#include "dal/names/database_alias.h"
#include "datadic/catalogue/catalogue.h"
#include "trans/files/file_descriptor.h"
#include "trans/files/location_manager.h"
#include "tests/client/session_fixture.h"

namespace qx::test {
namespace {

using Items = SessionTest::Items;

class DescribeEndToEnd : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        if (HasFatalFailure()) return;
        // The alias m stays open for the whole test, so it counts as a row wherever open databases
        // are listed.
        ASSERT_EQ(run("open database Master alias m; use database m; print 'open';").items, Items{"open"});
    }
    // Looks for an exact match at any position, for lists whose other rows the test does not fix.
    static bool has(const Items& items, const std::string& item) {
        return std::find(items.begin(), items.end(), item) != items.end();
    }
};

TEST_F(DescribeEndToEnd, databases_follow_the_column_setting_and_come_from_the_server) {
    struct Case {
        int setting;
        std::string print;
        Items first;  // the Master's row
    };
    // The setting works as bits: 1 adds the id in front of the name and 2 adds the access behind
    // it. Setting 3 therefore gives three columns, and the script prints "3", "1", "Master",
    // "DBA".
    const Case cases[] = {
        {0, "d->name", {"Master"}},
        {1, "d->id, d->name", {"1", "Master"}},
        {2, "d->name, d->access", {"Master", "DBA"}},
        {3, "d->id, d->name, d->access", {"1", "Master", "DBA"}},
    };
    for (const Case& c : cases) {
        const Run r = run("QXCTL 1 = " + std::to_string(c.setting) +
                          "; describe databases into d; print $colcnt; fetch next of d; print " + c.print + ";");
        // Keeps the iterator range below inside the list when the script ended early and printed
        // less.
        ASSERT_GE(r.items.size(), 1 + c.first.size()) << c.setting << ": " << r.details;
        EXPECT_EQ(r.items[0], std::to_string(c.first.size())) << c.setting;
        EXPECT_EQ(Items(r.items.begin() + 1, r.items.begin() + 1 + static_cast<long>(c.first.size())), c.first)
            << c.setting << ": " << r.details;
    }
    // The location is one this test never creates, and the Master is listed all the same.
    const Run located = run("QXCTL 1 = 0; describe databases in location 'anywhere' into d; "
                            "for each d print d->name;");
    EXPECT_TRUE(has(located.items, "Master")) << located.details;
}

TEST_F(DescribeEndToEnd, open_databases_list_the_default_alias_first) {
    const Run r = run("QXCTL 1 = 0; open database Master alias a; open database Master alias b; use database b; "
                      "describe open databases into o; print $rowcnt, $colcnt; "
                      "for each o print o->order, o->alias, o->shrmode, o->updmode;");
    // Two counts and three rows of four values. The rows are the aliases m from SetUp, a and b,
    // all of the same Master.
    ASSERT_GE(r.items.size(), 14u) << r.details;
    EXPECT_EQ(r.items[0], "3");
    EXPECT_EQ(r.items[1], "6");
    // The default b has order 0 although it was opened last; a then comes ahead of m, which was
    // opened first.
    EXPECT_EQ(Items(r.items.begin() + 2, r.items.begin() + 6), (Items{"0", "b", "2", "2"}));
    EXPECT_EQ(Items(r.items.begin() + 6, r.items.begin() + 10), (Items{"1", "a", "2", "2"}));
    EXPECT_EQ(Items(r.items.begin() + 10, r.items.begin() + 14), (Items{"2", "m", "2", "2"}));

    // Setting 8 adds one column to the six above. The first row is still b, as the default
    // database carries over from the previous run.
    const Run named = run("QXCTL 1 = 8; describe open databases into o; print $colcnt; fetch next of o; "
                          "print o->name, o->owner;");
    EXPECT_EQ(named.items, (Items{"7", "Master", ""})) << named.details;
}

// An alias whose connection is gone (closing a DBMS drops its aliases, so the test
// takes it away itself) is listed with "<< Not Connected >>" for its brand.
TEST_F(DescribeEndToEnd, open_databases_show_an_alias_without_connection) {
    ASSERT_EQ(run("open database Master alias b; use database m; print 'open';").items, Items{"open"});
    // Walks the process's linked list of aliases to the one just opened; the assertion below
    // catches reaching the end without finding it.
    DatabaseAlias* b = process_->aliases;
    while (b != nullptr && std::string(b->alias) != "b") b = b->next;
    ASSERT_NE(b, nullptr);
    DbmsConnection* kept = b->connection;
    b->connection = nullptr;
    const Run r = run("QXCTL 1 = 0; describe open databases into o; for each o print o->alias, o->brand;");
    // Put back before the first assertion, since a failed ASSERT returns at once and would leave
    // the alias without its connection for the teardown.
    b->connection = kept;
    ASSERT_EQ(r.items.size(), 4u) << r.details;
    EXPECT_EQ(r.items[0], "m");
    EXPECT_NE(r.items[1], "<< Not Connected >>");
    // The row is still produced, with the text in place of the brand; m, the default, comes first
    // and keeps its real brand.
    EXPECT_EQ(Items(r.items.begin() + 2, r.items.end()), (Items{"b", "<< Not Connected >>"}));
}

// A DESCRIBE DATABASES that cannot be sent (the connection's network link is gone; the
// test takes it away itself) leaves its cursor variable reset: a FETCH finds it inactive
// instead of reading the empty Cursor made for the answer.
TEST_F(DescribeEndToEnd, databases_reset_the_cursor_variable_when_the_request_is_not_sent) {
    // Shows that d works and holds a row before the failure, so the inactive cursor found later is
    // the result of the failed DESCRIBE.
    ASSERT_EQ(run("QXCTL 1 = 0; cursor d; describe databases into d; fetch next of d; print d->name;").items,
              Items{"Master"});
    DbmsConnection* connection = process_->current_connection;
    ASSERT_NE(connection, nullptr);
    const int32_t kept = connection->net_index;
    // An index that leads to no link, so the request fails before it is sent. The connection
    // object itself stays in place, and the real index is restored right after the run, ahead of
    // the checks.
    connection->net_index = 999;
    // With errorctl 1 = 1 the script goes on past the error, so it can print $sqlcode; without it
    // the run would end at the DESCRIBE.
    const Run failed = run("errorctl 1 = 1; describe databases into d; print $sqlcode < 0; errorctl 0;");
    connection->net_index = kept;
    EXPECT_EQ(failed.items, Items{"$TRUE"}) << failed.details;
    const Run after = run("errorctl 1 = 1; fetch next of d; print $sqlcode; errorctl 0;");
    EXPECT_EQ(after.items, (Items{std::to_string(kCursorInactive)})) << after.details;
    // The connection still serves.
    EXPECT_EQ(run("describe databases into d; fetch next of d; print d->name;").items, Items{"Master"});
}

TEST_F(DescribeEndToEnd, tables_show_the_system_objects_only_under_bit_2) {
    // The test creates no tables in the Master, so without the system objects the answer is empty,
    // and that is not an error.
    const Run plain = run("QXCTL 1 = 0; describe tables into t; print $rowcnt;");
    EXPECT_EQ(plain.items, Items{"0"}) << plain.details;
    // The value 4 is bit 2 of the setting. This form also names the database by its alias instead
    // of relying on the default.
    const Run all = run("QXCTL 1 = 4; describe tables of m into t; print $colcnt; for each t print t->name;");
    ASSERT_FALSE(all.items.empty()) << all.details;
    EXPECT_EQ(all.items[0], "10");
    EXPECT_TRUE(has(all.items, "SysObjects")) << all.details << ::testing::PrintToString(all.items);
}

TEST_F(DescribeEndToEnd, columns_of_a_table_in_dictionary_order) {
    // The row count is checked as more than 2, so the test does not depend on how many columns
    // SysObjects has. The fetched row is the first column, number 1; its empty title prints as an
    // empty string, not as $NULL.
    const Run r = run("describe columns of SysObjects into c; print $colcnt, $rowcnt > 2; fetch next of c; "
                      "print c->colnr, c->level, c->name, c->groupcol, c->updtok, c->title, c->occurs;");
    EXPECT_EQ(r.items, (Items{"14", "$TRUE", "1", "0", "ObjectType", "$FALSE", "$TRUE", "", "0"})) << r.details;
    // Neither OF nor INTO is given here. The exact code is left open; what matters is that an
    // unknown table is an error and not an empty result.
    const Run unknown = run("describe columns nothing_here;");
    EXPECT_NE(unknown.error, 0);
}

TEST_F(DescribeEndToEnd, linksets_end_at_once_with_four_columns) {
    // The fetch finds no row and sets 100, the SQL code for no data. It does not stop the script
    // as an error would, so the print after it still runs without errorctl.
    const Run r = run("describe linksets into l; print $colcnt, $rowcnt; fetch next of l; print $sqlcode;");
    EXPECT_EQ(r.items, (Items{"4", "0", "100"})) << r.details;
}

TEST_F(DescribeEndToEnd, privileges_of_the_database_and_of_a_table) {
    // Checks the shape of the two results, seven columns and four. Their rows are checked with a
    // user who holds granted privileges, in the last test.
    const Run r = run("describe privileges into p; print $colcnt;");
    EXPECT_EQ(r.items, Items{"7"}) << r.details;
    const Run c = run("describe column privileges of SysObjects into q; print $colcnt;");
    EXPECT_EQ(c.items, Items{"4"}) << c.details;
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

// The Master as "system": what the client sends reaches the server, which answers for
// what it refuses or does not serve; what the client refuses never leaves it.
TEST_F(DescribeEndToEnd, comment_and_table_statements_reach_the_server) {
    struct Case {
        std::string text;
        int32_t error;
    };
    // Two cases show which check comes first: renaming Name to itself gives kColumnExists, and
    // adding a NOT NULL column gives kNewColumnNotNullable, although any other ADD or RENAME on
    // this table ends in kOperationNotAllowed. The last text has 121 characters, more than a
    // comment may have.
    const Case cases[] = {
        {"comment on table SysObjects is 'objects';", 0},
        {"comment on column SysObjects.Name is 'the name';", 0},
        {"alter table SysObjects add q integer;", kOperationNotAllowed},
        {"alter table SysObjects drop column Name;", kOperationNotAllowed},
        {"alter table SysObjects rename Name to Nom;", kOperationNotAllowed},
        {"alter table SysObjects rename Name to Name;", kColumnExists},
        {"alter table SysObjects add q integer not null;", kNewColumnNotNullable},
        {"check table SysObjects;", kOperationNotImplemented},
        {"open table SysObjects;", 0},
        {"close table SysObjects;", 0},
        {"comment on table SysObjects is '" + std::string(121, 'x') + "';", kCommentTooLong},
    };
    for (const Case& c : cases) {
        // The trailing print shows whether the script went on: an error ends the run, so 'after'
        // is expected exactly where the error is 0.
        const Run r = run(c.text + " print 'after';");
        EXPECT_EQ(r.error, c.error) << c.text << ": " << r.details;
        EXPECT_EQ(r.items, c.error == 0 ? Items{"after"} : Items{}) << c.text;
    }
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

// The model database: a table created, altered, described and selected.
TEST_F(DescribeEndToEnd, a_created_table_is_altered_described_and_selected) {
    // USE makes the model the default database for the later runs too, so they name tt without a
    // database.
    const Run made = run("open database model alias u; use database u; "
                         "create table Common.tt (a integer, b char(10)); "
                         "print 'made';");
    ASSERT_EQ(made.items, Items{"made"}) << made.details;

    const Run tables = run("QXCTL 1 = 0; describe tables into t; for each t print t->name;");
    EXPECT_EQ(tables.items, Items{"tt"}) << tables.details;
    const Run columns = run("describe columns tt into cols; print $rowcnt; for each cols print cols->name, "
                            "cols->type, cols->len, cols->nullsok;");
    // After the row count come four values a column: the integer a has type 3 and length 4, and b
    // has type 9 and its declared length 10. Both accept nulls because neither was declared NOT
    // NULL.
    EXPECT_EQ(columns.items, (Items{"2", "a", "3", "4", "$TRUE", "b", "9", "10", "$TRUE"})) << columns.details;

    // Everything runs in one script, so the DESCRIBE and the SELECT must already see the new
    // column and the new name. The added c comes last, and the select list resolves bb, which did
    // not exist when the table was created.
    const Run altered = run("alter table tt add column c smallint; alter table tt rename column b to bb; "
                            "describe columns of tt into cc; for each cc print cc->name; "
                            "select a, bb, c from tt into s; print $colcnt;");
    EXPECT_EQ(altered.items, (Items{"a", "bb", "c", "3"})) << altered.details;

    const Run blob = run("create table Common.lt (l longchar, s smallint); describe columns lt into lc; "
                         "for each lc print lc->name, lc->len;");
    EXPECT_EQ(blob.items, (Items{"l", "$NULL", "s", "2"})) << "no length for a blob: " << blob.details;

    struct Case {
        std::string text;
        int32_t error;
    };
    // These rely on the alterations above: adding c fails because the table already has it. DROP
    // COLUMN is answered with kOperationNotImplemented here, while on a system table it is
    // kOperationNotAllowed.
    const Case cases[] = {
        {"comment on table tt is 'the table';", 0},
        {"comment on column tt.a is 'first';", 0},
        {"alter table tt add column c integer;", kColumnExists},
        {"alter table tt drop column c;", kOperationNotImplemented},
        {"alter table tt rename column nothing to x;", kUnknownColumn},
        {"check table tt;", kOperationNotImplemented},
        {"close table tt;", 0},
    };
    for (const Case& c : cases) {
        const Run r = run(c.text + " print 'after';");
        EXPECT_EQ(r.error, c.error) << c.text << ": " << r.details;
    }
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

// Another user of the Master: the system's tables are the system's alone to alter or
// comment on (-12291 naming them); the server refuses OPEN TABLE FOR UPDATE of them in a
// transaction (SA only) but opens them shared and read-only, and refuses BACKUP TABLE.
TEST_F(DescribeEndToEnd, the_system_tables_are_refused_to_other_users) {
    TestClient& local = system_client();
    // The user has to exist on the server before a session can be opened in that name, so the
    // system's client creates it first.
    ASSERT_TRUE(local.request(user_request(kStmtCreateUser, kMasterDatabaseId, {{"alice", "Alice", "wonder"}})));
    ASSERT_EQ(local.error(), 0);
    int32_t h = 0;
    ASSERT_EQ(_CLInit(&h, server_name_.c_str(), "alice", "wonder", ""), 0);
    const int32_t system = handle_;
    // run works on handle_, so switching it makes the scripts below run as alice. The system's
    // handle is put back once her session has ended.
    handle_ = h;
    ASSERT_EQ(run("open database Master alias m; use database m; print 'open';").items, Items{"open"});
    struct Case {
        const char* text;
        int32_t error;
    };
    // The order matters. The first OPEN TABLE FOR UPDATE runs before any BEGIN and succeeds. The
    // next one is refused inside a transaction, and as the error ends the script, that transaction
    // stays open; the following case therefore starts with a ROLLBACK.
    const Case cases[] = {
        {"alter table SysObjects add q integer;", kSystemOwnedObject},
        {"alter table SysObjects rename Name to Nom;", kSystemOwnedObject},
        {"comment on table SysObjects is 'x';", kSystemOwnedObject},
        {"comment on column SysObjects.Name is 'x';", kSystemOwnedObject},
        {"open table SysObjects for update;", 0},  // no transaction: nothing to lock
        {"begin; open table SysObjects for update;", kCommandPrivilegeViolation},
        {"rollback; begin; open table SysObjects for shared readonly; commit;", 0},
        {"backup table SysObjects;", kCommandPrivilegeViolation},
    };
    for (const Case& c : cases) {
        const Run r = run(c.text);
        EXPECT_EQ(r.error, c.error) << c.text << ": " << r.details;
        if (c.error == kSystemOwnedObject) {
            // The message has to give the table's full name, with database and creator, although
            // the statement said just SysObjects.
            EXPECT_NE(r.details.find("Master!System.SysObjects"), std::string::npos) << r.details;
        }
    }
    _CLEnd(h);
    handle_ = system;
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

// Privileges granted in a database of the session, described and asked for by their
// holder, a user who is no DBA there.
TEST_F(DescribeEndToEnd, granted_privileges_are_described_and_asked_for) {
    // CREATE DATABASE below names no location, so there must be one for future databases first:
    // one each for data, indexes and blobs.
    for (int type : {kFileData, kFileIndex, kFileBlob})
        ASSERT_EQ(add_location(0, 0, kFutureStorage, type, 1, 0, kAllocAutomatic), 0);
    TestClient& local = system_client();
    ASSERT_TRUE(local.request(user_request(kStmtCreateUser, kMasterDatabaseId, {{"bob", "Bob", "builder"}})));
    ASSERT_EQ(local.error(), 0);
    // Bob already exists in the Master, but needs ADD USER in sales as well before he can be
    // granted anything there. He gets UPDATE on the whole table and no SELECT, which the refusals
    // below build on.
    const Run made = run("create database sales; open database sales alias s; use database s; "
                         "create table Common.pt (a integer, b char(4)); "
                         "add user 'bob' password 'builder'; grant update on pt to 'bob'; print 'made';");
    ASSERT_EQ(made.items, Items{"made"}) << made.details;

    const int32_t system = handle_;
    int32_t bob = 0;
    ASSERT_EQ(_CLInit(&bob, server_name_.c_str(), "bob", "builder", ""), 0);
    // Switches to the given session for a single run and back again, so a plain run in between is
    // always the system's.
    auto as = [&](int32_t h, const std::string& text) {
        handle_ = h;
        Run r = run(text);
        handle_ = system;
        return r;
    };
    ASSERT_EQ(as(bob, "open database sales alias s; use database s; print 'open';").items, Items{"open"});
    // The single grant gives a single row, which names the table.
    const Run privileges = as(bob, "describe privileges into p; print $rowcnt; for each p print p->object;");
    EXPECT_EQ(privileges.items, (Items{"1", "pt"})) << privileges.details;

    struct Case {
        const char* text;
        int32_t error;
    };
    // Bob's UPDATE lets him open the table for update, even in a transaction, but not for reading,
    // which needs SELECT. The refused exclusive open leaves its transaction active, and the last
    // case rolls it back.
    const Case refusals[] = {
        {"open table pt for readonly;", kObjectPrivilegeViolation},
        {"alter table pt drop a;", kCommandPrivilegeViolation},
        {"comment on pt is 'x';", kCommandPrivilegeViolation},
        {"backup table pt;", kObjectPrivilegeViolation},
        {"check table pt;", kObjectPrivilegeViolation},
        {"open table pt for update;", 0},  // outside a transaction: nothing to lock
        {"begin; open table pt for update; rollback;", 0},
        {"begin; open table pt for exclusive update;",
         kCommandPrivilegeViolation},  // creator or DBA
        {"rollback;", 0},
    };
    for (const Case& c : refusals) {
        const Run r = as(bob, c.text);
        EXPECT_EQ(r.error, c.error) << c.text << ": " << r.details;
    }

    // SELECT is granted on column a alone, on top of the UPDATE on the whole table. So a shows Y
    // for both, while b is listed with N for SELECT and Y for UPDATE.
    ASSERT_EQ(run("grant select on pt (a) to 'bob'; print 'granted';").items, Items{"granted"});
    const Run columns = as(bob, "describe column privileges of pt into q; print $rowcnt; "
                                "for each q print q->object, q->select_priv, q->update_priv;");
    EXPECT_EQ(columns.items, (Items{"2", "a", "Y", "Y", "b", "N", "Y"})) << columns.details;
    // The same kind of open was refused above, before the grant; SELECT on one of the two columns
    // now suffices for the whole table.
    EXPECT_EQ(as(bob, "begin; open table pt for readonly; rollback;").error, 0)
        << "SELECT on a column is enough";
    // Ends the session opened with _CLInit. handle_ needs no restoring here, since as put the
    // system's handle back after each run.
    _CLEnd(bob);
}

}  // namespace
}  // namespace qx::test
