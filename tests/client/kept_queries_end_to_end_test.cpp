// The data server's kept SELECTs seen from SQL sessions: a SELECT sent again on a
// connection, with the same or other host values, is served from its entry (with its
// projection pass's result where it has one) and answers as a fresh one does; definitions of another session (a column added, a
// table dropped and made again, a new index, a REVOKE) drop the entries before the
// next execution, which answers as the new definitions say; many different
// statements keep each connection within its bound, and a closed connection's
// entries are freed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/processes/process_table.h"
#include "tests/client/ddl_fixture.h"

namespace qx::test {
namespace {

class KeptQueries : public DdlSession {
  protected:
    void SetUp() override {
        DdlSession::SetUp();
        if (HasFatalFailure()) return;
        open_user_database("kept");
        if (HasFatalFailure()) return;
        ok("create table t (id integer not null, k integer not null, c char(8)); create index t_id on table t (id); "
           "create table Common.d (id integer); insert into d values (3); integer i; for (i = 0; i < 12; i++) { "
           "insert into t values (i, 11 - i, 'r'); }");
    }
    static uint64_t hits() { return all_kept_query_figures().hits; }
    static uint64_t projected_hits() { return all_kept_query_figures().projected_hits; }
};

// The same statement again: served from its entry with the same rows and its
// projection pass's result, every shape.
TEST_F(KeptQueries, RepeatedSelectsAnswerAlikeFromTheirEntries) {
    const char* shapes[] = {
        "select all k from t where id = 4 into r; printall r;",
        "select all id, c from t where k > 8 order by id into r; printall r;",
        "select count(*) from t where c = 'r' into r; printall r;",
        "select k from t where id < 6 into r; printall r;",
        "select c, count(*), sum(k) from t where id > 2 group by c into r; printall r;",
        "select all a.id from t a, t b where a.id = b.k and a.id < 3 order by 1 into r; printall r;",
    };
    for (const char* s : shapes) {
        const DalRun first = ok(s);
        ASSERT_FALSE(first.items.empty()) << s;
        const uint64_t before = hits();
        const uint64_t projected_before = projected_hits();
        EXPECT_EQ(ok(s).items, first.items) << s;
        EXPECT_EQ(ok(s).items, first.items) << s;
        EXPECT_EQ(hits() - before, 2u) << s;
        EXPECT_EQ(projected_hits() - projected_before, 2u) << s;
    }
}

// Lookups by a host value that changes at every execution: one entry serves them
// all (but the first executions, whose translation places the image anew), each
// with its own value.
TEST_F(KeptQueries, LookupsByChangingValuesAreServedWithTheirOwnValues) {
    const struct {
        const char* loop;
        int offset;  // the answer is 11 - (x + offset)
    } loops[] = {
        {"integer x; for (x = 0; x < 11; x++) { select all k from t where id = x into r; printall r; }", 0},
        {"integer x; for (x = 0; x < 11; x++) { select all id from t where k = x + 1 and c = 'r' into r; printall r; }", 1},
    };
    for (const auto& l : loops) {
        std::vector<std::string> expected;
        for (int x = 0; x < 11; ++x) expected.push_back(std::to_string(11 - x - l.offset));
        const uint64_t before = hits();
        const uint64_t projected_before = projected_hits();
        EXPECT_EQ(ok(l.loop).items, expected) << l.loop;
        EXPECT_GE(hits() - before, 10u) << l.loop;
        EXPECT_EQ(projected_hits() - projected_before, hits() - before) << l.loop;
    }
}

// A definition of another session between two executions: the entry is dropped (no
// hit) and the answer is the new definitions' one, or their error.
TEST_F(KeptQueries, DefinitionsOfAnotherSessionDropTheEntries) {
    ok("open database Master alias ma; use database ma; add user 'bob' password 'b1'; use database u; "
       "add user 'bob' password 'b1'; grant select on t to 'bob';");
    const int32_t other = open("system", password_);
    const int32_t bob = open("bob", "b1");
    ASSERT_NE(other, 0);
    ASSERT_NE(bob, 0) << errors(0).details;
    for (const int32_t h : {other, bob})
        ASSERT_EQ(run(h, "open database kept alias u; use database u; print 'open';").items,
                  std::vector<std::string>{"open"});
    const std::string star = "select all * from t where id = 4 into r; print $colcnt;";
    const std::string by_k = "select all id from t where k = 7 into r; printall r;";
    const std::string lookup = "select all k from t where id = 5 into r; printall r;";
    const std::string on_d = "select all id from d where id > 0 into r; printall r;";
    const struct {
        const char* definition;  // by the system user's other session
        bool bobs;               // the statement is bob's
        const std::string* statement;
        int32_t error;  // of the statement after the definition
        std::vector<std::string> items;
    } steps[] = {
        {"alter table t add column n integer;", false, &star, 0, {"4"}},
        {"create index t_k on table t (k);", false, &by_k, 0, {"4"}},
        {"drop index t_id;", false, &lookup, 0, {"6"}},
        {"revoke select on t from 'bob';", true, &lookup, -551, {}},
        {"drop table d;", false, &on_d, -12034, {}},
        {"create table Common.d (id integer); insert into d values (9);", false, &on_d, 0, {"9"}},
    };
    for (const auto& step : steps) {
        const int32_t h = step.bobs ? bob : h_;
        // The first translation places its image anew; the client's hits send one image.
        const DalRun first = run(h, *step.statement);
        run(h, *step.statement);
        uint64_t before = hits();
        const uint64_t projected_before = projected_hits();
        const DalRun again = run(h, *step.statement);
        EXPECT_EQ(again.items, first.items) << step.definition;
        EXPECT_EQ(again.error, first.error) << step.definition;
        if (first.error == 0) {
            EXPECT_EQ(hits() - before, 1u) << step.definition;
            EXPECT_EQ(projected_hits() - projected_before, 1u) << step.definition;
        }
        const DalRun defined = run(other, std::string(step.definition) + " print 'done';");
        ASSERT_EQ(defined.items, std::vector<std::string>{"done"}) << step.definition << ": " << defined.details;
        before = hits();
        const DalRun after = run(h, *step.statement);
        EXPECT_EQ(after.error, step.error) << step.definition << ": " << after.details;
        if (step.error == 0) {
            EXPECT_EQ(after.items, step.items) << step.definition;
        }
        EXPECT_EQ(hits(), before) << step.definition;
    }
}

// A soak of many different statements: no connection holds more than its bound, and
// a closed connection's entries go with it.
TEST_F(KeptQueries, ManyStatementsStayWithinTheBoundAndGoWithTheConnection) {
    const int32_t other = open("system", password_);
    ASSERT_NE(other, 0);
    ASSERT_EQ(run(other, "open database kept alias u; use database u; print 'open';").items,
              std::vector<std::string>{"open"});
    // What this session asks while the other one closes, kept before the soak.
    const std::string probe = "select all k from t where id = 1 into r;";
    ok(probe);
    ok(probe);
    const KeptQueryFigures before = all_kept_query_figures();
    // Statements of 1 to 30 columns: thirty different images, twice over.
    std::string soak = "integer n; for (n = 0; n < 2; n++) { ";
    std::string columns = "k";
    for (int i = 0; i < 30; ++i) {
        soak += "select all " + columns + " from t where id = 3 into r; ";
        columns += i % 2 == 0 ? ", id" : ", k";
    }
    soak += "} select all k from t where id = 3 into r; printall r;";
    const DalRun soaked_run = run(other, soak);
    ASSERT_EQ(soaked_run.error, 0) << soaked_run.details;
    EXPECT_EQ(soaked_run.items, std::vector<std::string>{"8"});
    const KeptQueryFigures soaked = all_kept_query_figures();
    EXPECT_EQ(soaked.most_entries, kKeptQueryCount);
    EXPECT_EQ(soaked.entries - before.entries, kKeptQueryCount);
    EXPECT_LE(soaked.bytes - before.bytes, kKeptQueryCount * (kKeptImageLimit + 3 * kKeptTreeLimit + 1024));
    _CLEnd(other);
    handles_.pop_back();
    // The server drops the connection in its passes, which this session's statements run.
    for (int i = 0; i < 20 && all_kept_query_figures().entries == soaked.entries; ++i)
        ok(probe);
    EXPECT_EQ(all_kept_query_figures().entries, soaked.entries - kKeptQueryCount);
}

}  // namespace
}  // namespace qx::test
