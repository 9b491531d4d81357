// Rules and defaults made by definition statements typed into a session against the
// real data server of the test process over "mem": rows completed by their defaults,
// refused by a domain's and the table's rules; the database closed and opened again
// (its dictionary loaded from the system tables) answers the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "datadic/memory/open_dictionaries.h"
#include "tests/client/ddl_fixture.h"

namespace qx::test {
namespace {

using RulesDefaultsEndToEnd = DdlSession;

using Items = std::vector<std::string>;

int open_dictionaries() {
    int n = 0;
    for (int32_t id = 1; id <= 64; ++id) n += dd::find_memory_dd(id) != nullptr ? 1 : 0;
    return n;
}

// Ids, the domain's columns, the user's name and number, the note and the cap of the
// rows in id order; made (today by the time default) is checked to be at's date.
Items stored_rows(const DalRun& r) {
    EXPECT_EQ(r.items.size() % 9, 0u) << r.details;
    Items kept;
    for (size_t at = 0; at + 9 <= r.items.size(); at += 9) {
        const Items row(r.items.begin() + static_cast<std::ptrdiff_t>(at),
                        r.items.begin() + static_cast<std::ptrdiff_t>(at + 9));
        EXPECT_EQ(row[6].substr(0, 10), row[5]) << "a DATE column takes the date only";
        kept.insert(kept.end(), row.begin(), row.begin() + 5);
        kept.insert(kept.end(), row.begin() + 7, row.end());
    }
    return kept;
}

TEST_F(RulesDefaultsEndToEnd, rows_are_completed_and_checked_before_and_after_a_reopen) {
    open_user_database("depot");
    ok("create domain Common.qty integer;"
       "create rule Common.rq on domain qty as qty > 0 and qty < 1000;"
       "create default Common.dq on domain qty as 5;"
       "create table Common.stock (id integer not null, q qty not null, spare qty, who char(8), uno integer,"
       " made date, at timestamp, note varchar(10) not null, cap integer);"
       "create counter integer Common.cnt;"
       "create default Common.did on stock.id as serial cnt;"
       "create default Common.dwho on stock.who as user;"
       "create default Common.duno on stock.uno as user;"
       "create default Common.dmade on stock.made as now;"
       "create default Common.dat on stock.at as now;"
       "create default Common.dnote on stock.note as 'none';"
       "create rule Common.rs on table stock as cap is null or q <= cap;");
    struct Step {
        const char* text;
        int32_t code;
    };
    const Step steps[] = {
        {"insert into stock (cap) values (10);", 0},
        {"insert into stock (q, cap) values (20, 10);", -12060},  // the table's rule
        {"insert into stock (q) values (0);", -12060},            // the domain's rule on q
        {"insert into stock (spare) values (1000);", -12060},     // and on spare
        {"insert into stock (spare, cap) values (null, 6);", 0},  // unknown holds
        {"insert into stock (q) values (null);", -407},
        {"insert into stock (note) values (null);", -407},
        {"insert into stock (id, q, note) values (100, 3, 'x');", 0},
        {"begin; insert into stock (cap) values (9); rollback;", 0},
        {"update stock set q = 2000;", -12060},
        {"update stock set cap = 1 where cap = 10;", -12060},
        {"update stock set note = null;", -407},
        {"update stock set id = null where id = 100;", -407},
        {"update stock set q = 7 where cap = 10;", 0},
    };
    const char* select = "select * from stock order by id; printall;";
    const auto run_steps = [&](const char* when) {
        for (const Step& step : steps) {
            const DalRun r = run(h_, step.text);
            EXPECT_EQ(r.error, step.code) << when << step.text << ": " << r.details;
        }
    };
    run_steps("created: ");
    // A refused or rolled-back INSERT keeps the serial value it drew: the draws are
    // committed apart from the statement's transaction. The user's number is the
    // system user's.
    const auto row = [](const char* id, const char* q, const char* spare, const char* cap) {
        return Items{id, q, spare, "system  ", "1", "none", cap};
    };
    const Items given{"100", "3", "5", "system  ", "1", "x", "$NULL"};
    Items first = row("1", "7", "5", "10");
    for (const Items& more : {row("5", "5", "$NULL", "6"), given}) first.insert(first.end(), more.begin(), more.end());
    EXPECT_EQ(stored_rows(ok(select)), first);

    // The last session to close it frees the dictionary: the open loads it again.
    const int held = open_dictionaries();
    ok("close database u;");
    EXPECT_EQ(open_dictionaries(), held - 1);
    ok("open database depot alias u; use database u;");
    run_steps("reopened: ");
    Items both(first.begin(), first.end() - 7);
    for (const Items& more : {row("9", "7", "5", "10"), row("13", "5", "$NULL", "6"), given, given})
        both.insert(both.end(), more.begin(), more.end());
    // Every stored row with SELECT ALL. The two rows given id 100 differ only in `at`
    // (TIMESTAMP, to the hundredth), which may fall in one hundredth: under the
    // distinct default the plain SELECT lists them once then, else twice.
    const DalRun all = ok("select all * from stock order by id; printall;");
    EXPECT_EQ(stored_rows(all), both);
    ASSERT_EQ(all.items.size(), 6u * 9);
    const bool same = std::equal(all.items.end() - 18, all.items.end() - 9, all.items.end() - 9);
    const DalRun distinct = ok(select);
    EXPECT_EQ(distinct.items.size(), (same ? 5u : 6u) * 9);
    EXPECT_EQ(stored_rows(distinct), Items(both.begin(), both.end() - (same ? 7 : 0)));
}

// Two sessions inserting into one table with open transactions: each draw is committed
// apart, so neither waits for the other's commit, the values are distinct and rising,
// and a rolled-back INSERT leaves its value unused.
TEST_F(RulesDefaultsEndToEnd, serial_values_of_two_open_transactions_are_distinct_and_not_given_back) {
    open_user_database("depot");
    ok("create table Common.s (id integer not null, a integer); create counter integer Common.cnt;"
       "create default Common.did on s.id as serial cnt; insert into s (a) values (0);");
    const int32_t other = open("system", password_);
    ASSERT_NE(other, 0) << errors(0).details;
    ASSERT_EQ(run(other, "open database depot alias u; use database u; print 'open';").items, Items{"open"});
    const struct {
        bool first;  // the fixture's session, else the other
        const char* text;
    } steps[] = {
        {true, "begin; insert into s (a) values (1);"},
        {false, "begin; insert into s (a) values (2);"},
        {true, "insert into s (a) values (3);"},
        {false, "commit;"},
        {true, "rollback;"},
        {true, "insert into s (a) values (4);"},
    };
    for (const auto& step : steps) {
        const DalRun r = run(step.first ? h_ : other, step.text);
        EXPECT_EQ(r.error, 0) << step.text << ": " << r.details;
    }
    EXPECT_EQ(ok("select id, a from s order by id; printall;").items, (Items{"1", "0", "3", "2", "5", "4"}));
}

}  // namespace
}  // namespace qx::test
