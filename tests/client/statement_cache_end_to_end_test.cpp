// The statement cache against the uncached way: SELECTs with DAL values run in loops
// over values that change the plan (equal, ordered either way, NULL), with the cache
// off, verifying every hit against the uncached image, and on; and entries dropped by a
// definition of another session, by a change of $selectdistinct and by a variable that
// comes into view under a column's name.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/requests/client_session.h"
#include "client/select/statement_cache.h"
#include "dal/process/process_table.h"
#include "tests/client/ddl_fixture.h"

namespace qx::test {
namespace {

using client::StatementCacheMode;

class StatementCacheEndToEnd : public DdlSession {
  protected:
    void SetUp() override {
        DdlSession::SetUp();
        if (HasFatalFailure()) return;
        open_user_database("cached");
        if (HasFatalFailure()) return;
        ok("create table t (id integer not null, k integer not null, s smallint, c char(8)); "
           "create primary key t_pk on t.id; create index t_id on table t (id); create index t_k on table t (k); "
           "create table v (id integer not null, w integer); create index v_id on table v (id); "
           "integer i; varchar[8] z; for (i = 0; i < 12; i++) { z = 'a'; if (i % 3 == 1) z = 'b'; if (i % 3 == 2) z = 'c'; "
           "insert into t values (i, 11 - i, i % 3, z); "
           "if (i % 2 == 0) insert into v values (i, i * 10); }");
    }
    void TearDown() override {
        client::set_statement_cache_mode(StatementCacheMode::kOn);
        DdlSession::TearDown();
    }

    // The loop of the statement over 12 pairs of values of x and y, each twice in a
    // row: equal, either larger, out of range, and NULL in x every fifth pair.
    static std::string loop(const std::string& select) {
        return "integer i; integer j; integer x; integer y; varchar[8] z; for (i = 0; i < 24; i++) { j = i / 2; "
               "x = (j * 7) % 17 - 3; y = (j * 5) % 13 - 1; z = 'a'; if (j % 4 == 1) z = 'b'; if (j % 4 == 2) z = 'c%'; "
               "if (j % 5 == 4) x = null; " +
               select + " into r; print '#'; printall r; }";
    }

    // The same texts in a session with the cache off and in one with it on (the
    // verify mode comparing each hit's image): the same items, and hits in the second.
    void expect_same_answers(const std::vector<std::string>& texts) {
        const std::string use = "open database cached alias u; use database u; print 'open';";
        const int32_t plain = open("system", password_);
        ASSERT_NE(plain, 0);
        ASSERT_EQ(run(plain, use).items, std::vector<std::string>{"open"});
        std::vector<std::vector<std::string>> off;
        client::set_statement_cache_mode(StatementCacheMode::kOff);
        for (const std::string& text : texts) off.push_back(run(plain, text).items);
        client::set_statement_cache_mode(StatementCacheMode::kVerify);
        client::reset_statement_cache_counts();
        const int32_t cached = open("system", password_);
        ASSERT_NE(cached, 0);
        ASSERT_EQ(run(cached, use).items, std::vector<std::string>{"open"});
        for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(run(cached, texts[i]).items, off[i]) << texts[i];
        const client::StatementCacheCounts c = client::statement_cache_counts();
        EXPECT_GT(c.verified, 0u);
        EXPECT_EQ(c.mismatches, 0u);
    }
};

// Every shape answers alike with the cache off, verified hit by hit, and on; the plain
// comparisons are patched, and a hit sends the very image the uncached way makes.
TEST_F(StatementCacheEndToEnd, CachedImagesAndAnswersEqualTheUncached) {
    // Whether the values are patched (else they key the entries).
    const struct {
        const char* select;
        bool patched;
    } shapes[] = {
        {"select all k from t where id = x", true},
        {"select all id from t where k = x", true},
        {"select all id, k from t where id > x and k < y", true},
        {"select all id from t where k = y and id = x", true},
        {"select all id from t where id = i", true},
        {"select all count(*) from t where id <> x", true},
        {"select all id from t where id < x order by k", true},
        {"select all id from t where id = x and id = y", false},
        {"select all id from t where id > x and id < y", false},
        {"select all id from t where id >= x and id <= 7", false},
        {"select all id from t where id = x or id = y", false},
        {"select all id from t where id between x and y", false},
        {"select all id from t where id in (x, y, 3)", false},
        {"select all id from t where id = x + 1", false},
        {"select all id from t where x = id", false},
        {"select all t.id, v.w from t, v where t.id = v.id and t.id = x", false},
        {"select all id from t where s = x", false},
        {"select all id from t where exists (select * from v where v.id = t.id and v.w > x)", false},
        {"select all id, x from t where id = x", false},
        {"select all id from t where c = z", false},
        {"select all id from t where c like z", false},
        // x made SMALLINT for s (its literal given back, where y's may come): y alone patched.
        {"select all count(*), min(s) from t having min(s) = x and count(*) = y", true},
        {"select all id from t where s = x and k = y", true},
    };
    for (const auto& [shape, patched] : shapes) {
        const std::string text = loop(shape);
        client::set_statement_cache_mode(StatementCacheMode::kOff);
        const DalRun off = run(h_, text);
        client::set_statement_cache_mode(StatementCacheMode::kVerify);
        client::reset_statement_cache_counts();
        const DalRun verified = run(h_, text);
        const client::StatementCacheCounts v = client::statement_cache_counts();
        client::set_statement_cache_mode(StatementCacheMode::kOn);
        client::reset_statement_cache_counts();
        const DalRun on = run(h_, text);
        const client::StatementCacheCounts c = client::statement_cache_counts();
        EXPECT_TRUE(off.error == 0 || off.error == 100) << shape << ": " << off.details;  // 100: the last rowset empty
        EXPECT_EQ(off.items.size() >= 24, true) << shape;
        EXPECT_EQ(verified.items, off.items) << shape;
        EXPECT_EQ(on.items, off.items) << shape;
        EXPECT_EQ(on.error, off.error) << shape;
        EXPECT_EQ(v.mismatches, 0u) << shape;
        EXPECT_GT(v.verified, 0u) << shape;
        EXPECT_GT(c.hits, 0u) << shape;
        EXPECT_EQ(v.patched + c.patched > 0, patched) << shape;
    }
}

TEST_F(StatementCacheEndToEnd, PatchedEntryServesEveryValue) {
    client::reset_statement_cache_counts();
    const DalRun r = ok("integer i; integer x; integer n; n = 0; for (i = 0; i < 40; i++) { x = i % 12; "
                        "select all k from t where id = x into r; fetch next of r; n = n + r->k; } print n;");
    const client::StatementCacheCounts c = client::statement_cache_counts();
    int sum = 0;
    for (int i = 0; i < 40; ++i) sum += 11 - i % 12;
    EXPECT_EQ(r.items, std::vector<std::string>{std::to_string(sum)});
    EXPECT_EQ(c.fills, 1u);
    EXPECT_EQ(c.patched, 1u);
    EXPECT_EQ(c.hits, 39u);
}

// A program value in an inner ON under a RIGHT or full join decides at translation
// whether the group is empty: an image kept for one value answers for that value only.
TEST_F(StatementCacheEndToEnd, ProgramValueInAGroupedInnerOnKeysTheEntry) {
    const char* const selects[] = {
        "select all t.id, v.w, u.k from t join v on t.id = v.id and x = 1 right outer join t u on v.id = u.k",
        "select all v.w, u.id from t join v on x = 1 right outer join t u on v.id = u.id and t.id = u.id",
        "select all t.id, v.w, u.k from t join v on t.id = v.id and x = 1 outer join t u on v.id = u.k",
        "select all t.id, u.k from t join v on t.id = v.id and x + 1 > 1 right outer join t u on v.id = u.k",
        "select all t.id, u.k from t join v on 1 = x and t.id = v.id right outer join t u on v.id = u.k where u.id < y",
        "select all t.id, u.k from t join v on t.id = v.id and x is not null right outer join t u on v.id = u.k",
    };
    // TRUE, FALSE, TRUE again, unknown, then TRUE
    const char* const values[] = {"1", "0", "1", "1", "null", "0", "1"};
    for (const char* select : selects) {
        std::vector<std::string> texts;
        for (const char* value : values)
            texts.push_back(std::string("integer x; integer y; y = 9; x = ") + value + "; " + select + " into r; print '#'; printall r;");
        texts.push_back(std::string("integer i; integer x; integer y; for (i = 0; i < 7; i++) { x = 1; y = 9 - i; "
                                    "if (i % 3 == 1) x = 0; if (i == 5) x = null; ") +
                        select + " into r; print '#'; printall r; }");
        client::set_statement_cache_mode(StatementCacheMode::kOff);
        std::vector<DalRun> off;
        for (const std::string& text : texts) off.push_back(run(h_, text));
        for (const DalRun& r : off) ASSERT_EQ(r.error, 0) << select << ": " << r.details;
        // the values change the answer
        ASSERT_TRUE(std::any_of(off.begin(), off.end(), [&](const DalRun& r) { return r.items != off[0].items; }))
            << select;
        for (const StatementCacheMode mode : {StatementCacheMode::kOn, StatementCacheMode::kVerify}) {
            client::set_statement_cache_mode(mode);
            client::reset_statement_cache_counts();
            for (size_t i = 0; i < texts.size(); ++i) {
                const DalRun on = run(h_, texts[i]);
                EXPECT_EQ(on.error, off[i].error) << texts[i] << ": " << on.details;
                EXPECT_EQ(on.items, off[i].items) << texts[i];
            }
            const client::StatementCacheCounts c = client::statement_cache_counts();
            EXPECT_GT(mode == StatementCacheMode::kOn ? c.hits : c.verified, 0u) << select;
            EXPECT_EQ(c.mismatches, 0u) << select;
        }
    }
}

// A definition by another session raises the dictionary's stamp: the next execution
// is translated again and sees the new column.
TEST_F(StatementCacheEndToEnd, DefinitionOfAnotherSessionDropsTheEntry) {
    const std::string select = "integer x; x = 2; select all * from t where id = x into r; print $colcnt;";
    EXPECT_EQ(ok(select).items, std::vector<std::string>{"4"});
    client::reset_statement_cache_counts();
    EXPECT_EQ(ok(select).items, std::vector<std::string>{"4"});
    EXPECT_EQ(client::statement_cache_counts().hits, 1u);
    const int32_t other = open("system", password_);
    ASSERT_NE(other, 0);
    const DalRun altered = run(other, "open database cached alias u; use database u; alter table t add column n integer; print 'done';");
    ASSERT_EQ(altered.items, std::vector<std::string>{"done"}) << altered.details;
    client::reset_statement_cache_counts();
    EXPECT_EQ(ok(select).items, std::vector<std::string>{"5"});
    EXPECT_EQ(client::statement_cache_counts().hits, 0u);
    EXPECT_EQ(ok(select).items, std::vector<std::string>{"5"});
    EXPECT_EQ(client::statement_cache_counts().hits, 1u);
}

// Definitions by another session between two executions of a cached statement: each
// one drops the entry, and the next execution answers as the new definitions say (an
// image kept across them would read a dropped index, miss a column, or pass a right
// that is gone).
TEST_F(StatementCacheEndToEnd, DefinitionsOfAnotherSessionDropTheEntries) {
    ok("open database Master alias ma; use database ma; add user 'bob' password 'b1'; use database u; "
       "add user 'bob' password 'b1'; grant select on t to 'bob'; "
       "create table Common.d (id integer); insert into d values (3);");
    const int32_t other = open("system", password_);
    const int32_t bob = open("bob", "b1");
    ASSERT_NE(other, 0);
    ASSERT_NE(bob, 0) << errors(0).details;
    for (const int32_t h : {other, bob})
        ASSERT_EQ(run(h, "open database cached alias u; use database u; print 'open';").items, std::vector<std::string>{"open"});
    const std::string lookup = "integer x; x = 4; select all k, c from t where id = x into r; printall r; print $colcnt;";
    const std::string by_k = "integer x; x = 7; select all id from t where k = x into r; printall r;";
    const std::string on_d = "integer x; x = 3; select all id from d where id = x into r; printall r;";
    const std::string star = "integer x; x = 4; select all * from t where id = x into r; print $colcnt;";
    const std::vector<std::string> four{"7", "b       ", "2"};
    const struct {
        const char* definition;  // by the system user's other session
        int32_t session;         // 0: the system user's, 1: bob's statement
        const std::string* statement;
        int32_t error;  // of the statement after the definition
        std::vector<std::string> items;
    } steps[] = {
        {"create index t_kc on table t (k, c);", 0, &by_k, 0, {"4"}},
        {"drop index t_id;", 0, &lookup, 0, four},
        {"drop index t_k; drop index t_kc;", 0, &by_k, 0, {"4"}},
        {"alter table t add column n integer;", 0, &star, 0, {"5"}},
        {"revoke select on t from 'bob';", 1, &lookup, -551, {}},
        {"drop table d;", 0, &on_d, -12034, {}},
    };
    for (const auto& step : steps) {
        const int32_t h = step.session == 0 ? h_ : bob;
        const DalRun first = run(h, *step.statement);
        client::reset_statement_cache_counts();
        const DalRun again = run(h, *step.statement);
        EXPECT_EQ(again.items, first.items) << step.definition;
        EXPECT_EQ(client::statement_cache_counts().hits, first.error == 0 ? 1u : 0u) << step.definition;
        const DalRun defined = run(other, std::string(step.definition) + " print 'done';");
        ASSERT_EQ(defined.items, std::vector<std::string>{"done"}) << step.definition << ": " << defined.details;
        client::reset_statement_cache_counts();
        const DalRun after = run(h, *step.statement);
        EXPECT_EQ(after.error, step.error) << step.definition << ": " << after.details;
        if (step.error == 0) {
            EXPECT_EQ(after.items, step.items) << step.definition;
        }
        EXPECT_EQ(client::statement_cache_counts().hits, 0u) << step.definition;
    }
}

// What the translation reads beside the values: $selectdistinct, and a variable that
// comes into view, or goes, under the name of a column.
TEST_F(StatementCacheEndToEnd, SettingsAndVisibleNamesKeyTheEntry) {
    const std::string select = "select k % 3 from t where id < 9 into r; printall r;";
    const std::string by_name = "select all id from t where k = 6 into r; printall r;";
    expect_same_answers({select, select, "$selectdistinct = $false; " + select, select,
                         "$selectdistinct = $true; " + select, select, by_name, by_name,
                         "integer k; k = 6; " + by_name, by_name, "k = 7; " + by_name, by_name});
}

// Programs run in turn in one session, each compiled where the one before may have
// stood: a statement met again at an address is matched by its own bytes, whatever
// list was there before (shorter, longer or of the same length).
TEST_F(StatementCacheEndToEnd, StatementAtTheAddressOfAnotherAnswersAsItself) {
    const std::string by_id = "integer x; x = 4; select all k from t where id = x into r; printall r;";
    const std::string by_k = "integer x; x = 4; select all id from t where k = x into r; printall r;";
    const std::string above = "integer x; x = 4; select all id from t where k > x into r; printall r;";
    const std::string longer = "integer x; x = 4; select all id, k from t where k > x and id < 9 into r; printall r;";
    expect_same_answers({by_id, by_id, by_k, by_k, by_id, above, above, by_k, longer, longer, by_id, above, longer,
                         by_k, by_id});
    EXPECT_GE(client::statement_cache_counts().verified, 10u);  // every text met before
}

// Bounded: a statement text keeps few entries, however many values are compared.
TEST_F(StatementCacheEndToEnd, EntriesStayWithinTheirBounds) {
    ok("integer i; varchar[80] z; z = ''; for (i = 0; i < 60; i++) { z = z + 'c'; select all id from t where c = z into r; }");
    ok("integer i; for (i = 0; i < 200; i++) { select all id from t where id = i + 1000 into r; }");
    size_t most = 0;
    for (int slot = 0; process != nullptr && slot < maximum_processes; ++slot) {
        const ClientSession* session = process[slot] != nullptr ? client::find_client_session(process[slot]) : nullptr;
        most = std::max(most, client::statement_cache_entries(session));
        EXPECT_LE(client::statement_cache_bytes(session), client::kStatementCacheBytes);
    }
    EXPECT_GT(most, 0u);
    EXPECT_LE(most, 2 * client::kStatementCacheVariants);
}

}  // namespace
}  // namespace qx::test
