// Kept INSERTs against the uncached way: loops of INSERT ... VALUES with changing
// values (NULLs, conversions to the column's type, column lists, no value under either
// compatibility setting) store the same rows with the cache off, verifying every hit's
// image against the uncached one, and on; a value that does not convert fails as it
// did; a definition of another session, a new layout of the table and a trigger
// defined later are met by the next execution.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/dml/insert_cache.h"
#include "client/requests/client_session.h"
#include "client/select/statement_cache.h"
#include "dal/process/process_table.h"
#include "tests/client/ddl_fixture.h"

namespace qx::test {
namespace {

using client::StatementCacheMode;
using Items = std::vector<std::string>;

class InsertCacheEndToEnd : public DdlSession {
  protected:
    void SetUp() override {
        DdlSession::SetUp();
        if (HasFatalFailure()) return;
        open_user_database("kept");
        if (HasFatalFailure()) return;
        ok("create table r (id integer not null, s smallint, c char(6), v varchar(10), f float, d decimal(7,2), "
           "w integer); create index r_id on table r (id);");
    }
    void TearDown() override {
        client::set_statement_cache_mode(StatementCacheMode::kOn);
        DdlSession::TearDown();
    }

    // 20 rows of the statement: x and z change each row, x NULL every fourth, z empty
    // every fifth.
    static std::string loop(const std::string& insert) {
        return "integer i; integer x; varchar[10] z; for (i = 0; i < 20; i++) { x = i * 37 - 200; "
               "if (i % 4 == 3) x = null; z = 'a'; if (i % 3 == 1) z = 'bb'; if (i % 3 == 2) z = 'ccc'; "
               "if (i % 5 == 4) z = ''; " +
               insert + "; }";
    }
    static std::string table_rows() { return "select all * from r order by id; printall;"; }

    struct Outcome {
        DalRun run;
        Items rows;
    };
    Outcome run_in(StatementCacheMode mode, const std::string& text) {
        client::set_statement_cache_mode(mode);
        client::reset_insert_cache_counts();
        Outcome out;
        out.run = run(h_, text);
        client::set_statement_cache_mode(StatementCacheMode::kOff);
        out.rows = run(h_, table_rows() + " delete from r;").items;
        return out;
    }
};

// Each shape stores the same rows with the cache off, verified hit by hit, and on.
TEST_F(InsertCacheEndToEnd, KeptInsertsStoreWhatTheUncachedWayStores) {
    const char* const shapes[] = {
        "insert into r values (i, x, z, z, x, x, i * 2)",
        "insert into r values (i, null, 'abc', z, null, 12, x)",
        "insert into r (w, id, v) values (x, i, z)",
        "insert into r (id, c) values (i, z)",
        "QXCTL 1 = 1; insert into r (w, id, v) values (x, i, z)",
        "QXCTL 1 = 0; insert into r (id, s, d) values (i, x, x / 3)",
    };
    for (const char* shape : shapes) {
        const std::string text = loop(shape);
        const Outcome off = run_in(StatementCacheMode::kOff, text);
        const Outcome verified = run_in(StatementCacheMode::kVerify, text);
        const client::InsertCacheCounts v = client::insert_cache_counts();
        const Outcome on = run_in(StatementCacheMode::kOn, text);
        const client::InsertCacheCounts c = client::insert_cache_counts();
        EXPECT_EQ(off.run.error, 0) << shape << ": " << off.run.details;
        EXPECT_EQ(off.rows.size() % 20, 0u) << shape;
        EXPECT_GE(off.rows.size(), 20u) << shape;
        EXPECT_EQ(verified.rows, off.rows) << shape;
        EXPECT_EQ(on.rows, off.rows) << shape;
        EXPECT_EQ(on.run.error, off.run.error) << shape;
        EXPECT_EQ(v.mismatches, 0u) << shape;
        EXPECT_EQ(v.verified, 19u) << shape;
        EXPECT_EQ(c.hits, 20u) << shape;  // the entry of the verifying run serves the first
    }
    // A compatibility setting changed between executions: the cached and uncached
    // rows agree whichever setting the entry was made under.
    const std::string flips = loop("QXCTL 1 = (i / 3) % 2; insert into r (w, id) values (x, i)");
    const Outcome off = run_in(StatementCacheMode::kOff, flips);
    const Outcome on = run_in(StatementCacheMode::kOn, flips);
    EXPECT_EQ(on.rows, off.rows);
    EXPECT_GT(client::insert_cache_counts().hits, 0u);
    EXPECT_GT(client::insert_cache_counts().fills, 1u);
}

// A value that does not convert to its column's type fails the execution as the
// uncached way does: the same error, the rows before it stored.
TEST_F(InsertCacheEndToEnd, ValueThatDoesNotConvertFailsAsBefore) {
    const char* const shapes[] = {
        "insert into r (id, s) values (i, i * 4000)",              // SMALLINT overflows at i = 9
        "insert into r (id, d) values (i, i * 20000 + 7)",         // DECIMAL(7,2) at i = 5
    };
    for (const char* shape : shapes) {
        const std::string text =
            std::string("integer i; for (i = 0; i < 20; i++) { ") + shape + "; print i; }";
        const Outcome off = run_in(StatementCacheMode::kOff, text);
        const Outcome on = run_in(StatementCacheMode::kOn, text);
        ASSERT_NE(off.run.error, 0) << shape;
        EXPECT_GE(off.run.items.size(), 2u) << shape;
        EXPECT_EQ(on.run.error, off.run.error) << shape;
        EXPECT_EQ(on.run.secondary, off.run.secondary) << shape;
        EXPECT_EQ(on.run.details, off.run.details) << shape;
        EXPECT_EQ(on.run.items, off.run.items) << shape;
        EXPECT_EQ(on.rows, off.rows) << shape;
        EXPECT_GT(client::insert_cache_counts().hits, 0u) << shape;
    }
}

// Definitions between executions: a new column by another session, then one by the
// session itself. Each next execution is translated again and stores its values where
// the new definition says.
TEST_F(InsertCacheEndToEnd, DefinitionOfAnotherSessionDropsTheEntry) {
    const int32_t other = open("system", password_);
    ASSERT_NE(other, 0);
    ASSERT_EQ(run(other, "open database kept alias u; use database u; print 'open';").items, Items{"open"});
    const std::string insert = "integer i; for (i = 0; i < 3; i++) insert into r (id, c) values (i, 'cc');";
    client::reset_insert_cache_counts();
    ok(insert);
    EXPECT_EQ(client::insert_cache_counts().hits, 2u);
    const struct {
        const char* definition;
        bool own;  // by the session that inserts
        const char* rows;
        Items expected;
    } steps[] = {
        {"alter table r add column n integer;", false, "select all id, c, n from r where id = 1; printall;",
         {"1", "cc    ", "$NULL"}},
        {"alter table r add column m char(4);", true, "select all c, m, n, id from r where id = 2; printall;",
         {"cc    ", "$NULL", "$NULL", "2"}},
    };
    for (const auto& step : steps) {
        const DalRun defined = run(step.own ? h_ : other, std::string(step.definition) + " print 'done';");
        ASSERT_EQ(defined.items, Items{"done"}) << step.definition << ": " << defined.details;
        client::reset_insert_cache_counts();
        ok("delete from r; " + insert);
        EXPECT_EQ(client::insert_cache_counts().fills, 1u) << step.definition;
        EXPECT_EQ(client::insert_cache_counts().hits, 2u) << step.definition;
        EXPECT_EQ(ok(step.rows).items, step.expected) << step.definition;
    }
}

// An INSERT trigger defined after the entry was made is fired by the next execution.
TEST_F(InsertCacheEndToEnd, TriggerDefinedLaterIsFired) {
    const std::string insert = "integer i; for (i = 0; i < 2; i++) insert into r (id, w) values (i, 5);";
    ok(insert);
    client::reset_insert_cache_counts();
    ok("delete from r; " + insert);
    EXPECT_EQ(client::insert_cache_counts().hits, 2u);
    const DalRun defined = ok("PROCEDURE on##insert#r(x, y) { PRINT 'fired'; } print 'defined';");
    ASSERT_EQ(defined.items, Items{"defined"});
    client::reset_insert_cache_counts();
    EXPECT_EQ(ok("delete from r; " + insert).items, (Items{"fired", "fired"}));
    EXPECT_EQ(client::insert_cache_counts().hits, 0u);
}

// The trigger is asked again whenever the globals changed: defined, undeclared,
// defined by another session (its own, fired there only) and defined again, each met
// by the next execution; between changes the entry is kept.
TEST_F(InsertCacheEndToEnd, TriggerComingAndGoingIsMetByTheNextExecution) {
    const int32_t other = open("system", password_);
    ASSERT_NE(other, 0);
    ASSERT_EQ(run(other, "open database kept alias u; use database u; print 'open';").items, Items{"open"});
    const std::string insert = "integer i; for (i = 0; i < 2; i++) insert into r (id, w) values (i, 5);";
    ok(insert);
    const std::string define = "PROCEDURE on##insert#r(x, y) { PRINT 'fired'; } print 'defined';";
    const struct {
        const char* what;
        int32_t session;  // 0: the inserting session
        std::string change;
        Items change_items;
        Items fired;
        uint64_t hits;
    } steps[] = {
        {"defined", 0, define, {"defined"}, {"fired", "fired"}, 0},
        {"undeclared", 0, "UNDECLARE on##insert#r; print 'gone';", {"gone"}, {}, 2},
        {"defined by another session", other, define, {"defined"}, {}, 2},
        {"defined again", 0, define, {"defined"}, {"fired", "fired"}, 0},
    };
    for (const auto& step : steps) {
        const DalRun changed = run(step.session != 0 ? step.session : h_, step.change);
        ASSERT_EQ(changed.items, step.change_items) << step.what << ": " << changed.details;
        client::reset_insert_cache_counts();
        EXPECT_EQ(ok("delete from r; " + insert).items, step.fired) << step.what;
        EXPECT_EQ(client::insert_cache_counts().hits, step.hits) << step.what;
        EXPECT_EQ(ok("select all count(*) from r; printall;").items, Items{"2"}) << step.what;
    }
    // The other session's own INSERT fires its trigger.
    EXPECT_EQ(run(other, "delete from r; " + insert).items, (Items{"fired", "fired"}));
}

// Bounded: 40 INSERT texts (each its own column list) keep at most
// kInsertCacheEntries entries.
TEST_F(InsertCacheEndToEnd, EntriesStayWithinTheirBound) {
    const char* const columns[] = {"s", "c", "v", "f", "d", "w"};
    std::string text = "integer i; for (i = 0; i < 2; i++) {";
    for (int k = 1; k <= 40; ++k) {
        std::string list = "id";
        std::string values = "i";
        for (int b = 0; b < 6; ++b) {
            if ((k & (1 << b)) == 0) continue;
            list += std::string(", ") + columns[b];
            values += ", null";
        }
        text += " insert into r (" + list + ") values (" + values + ");";
    }
    ok(text + " }");
    size_t most = 0;
    for (int slot = 0; process != nullptr && slot < maximum_processes; ++slot) {
        const ClientSession* session = process[slot] != nullptr ? client::find_client_session(process[slot]) : nullptr;
        most = std::max(most, client::insert_cache_entries(session));
    }
    EXPECT_EQ(most, client::kInsertCacheEntries);
}

}  // namespace
}  // namespace qx::test
