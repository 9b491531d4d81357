// INSERT, UPDATE and DELETE typed into a session over "mem" against SQLite: generated
// sequences of INSERT ... VALUES (NULLs and duplicates), INSERT ... SELECT (also of a
// table into itself), UPDATE with expressions and conditions and DELETE over three
// tables run on both; t3 has a primary key on a with its index (unique), so duplicate
// and NULL keys are refused, by both, and UPDATE and DELETE by key are among the
// statements. After each statement both refused it or neither did, $rowsaffected
// equals SQLite's changes(), and every table holds the same rows as multisets; an
// UPDATE or DELETE of t3 by its key reads through the index (positioned index reads on
// the data server). Several
// sequences a run, each from its own seed; the first is printed and QX_DML_SEED
// repeats it. Conditions may hold a subquery as a conjunct (IN, EXISTS, a scalar
// aggregate), also over the table being changed.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "query/index/index_access.h"
#include "tests/client/dml_fixture.h"

namespace qx::test {
namespace {

class DmlDifferential : public DmlEndToEnd {
  protected:
    void SetUp() override {
        DmlEndToEnd::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        for (const char* t : {"t1", "t2"}) {
            ASSERT_GT(make_table(t, {{"a"}, {"b"}}), 0);
            ASSERT_EQ(sqlite3_exec(db_, (std::string("CREATE TABLE ") + t + " (a INTEGER, b INTEGER)").c_str(),
                                   nullptr, nullptr, nullptr),
                      SQLITE_OK);
        }
        open_shop();
        const Run keyed = run("create table t3 (a integer not null, b integer); create primary key t3_pk on t3.a; "
                              "create index t3_a on table t3 (a); print 'made';");
        ASSERT_EQ(keyed.items, Items{"made"}) << keyed.details;
        ASSERT_EQ(sqlite3_exec(db_, "CREATE TABLE t3 (a INTEGER NOT NULL, b INTEGER); CREATE UNIQUE INDEX t3_a ON t3 (a)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    void TearDown() override {
        sqlite3_close(db_);
        DmlEndToEnd::TearDown();
    }

    // The rows of a table as sorted "a|b|count" lines, NULL as "N".
    static std::string sorted(std::vector<std::string> lines) {
        std::sort(lines.begin(), lines.end());
        std::string out;
        for (const std::string& l : lines) out += l + "\n";
        return out;
    }
    std::string sqlite_rows(const std::string& table) {
        std::vector<std::string> lines;
        sqlite3_stmt* s = nullptr;
        const std::string q = "SELECT a, b, count(*) FROM " + table + " GROUP BY a, b";
        EXPECT_EQ(sqlite3_prepare_v2(db_, q.c_str(), -1, &s, nullptr), SQLITE_OK);
        while (sqlite3_step(s) == SQLITE_ROW) {
            std::string line;
            for (int c = 0; c < 3; ++c) {
                line += sqlite3_column_type(s, c) == SQLITE_NULL ? "N" : std::to_string(sqlite3_column_int(s, c));
                if (c < 2) line += "|";
            }
            lines.push_back(line);
        }
        sqlite3_finalize(s);
        return sorted(lines);
    }
    std::string our_rows(const std::string& table) {
        const Run r = run("select a, b, count(*) from " + table + " group by a, b; printall;");
        EXPECT_TRUE(r.error == 0 || r.error == kEndOfRowset) << r.details;
        std::vector<std::string> lines;
        for (size_t i = 0; i + 2 < r.items.size(); i += 3) {
            std::string line;
            for (size_t c = 0; c < 3; ++c) {
                line += r.items[i + c] == "$NULL" ? "N" : r.items[i + c];
                if (c < 2) line += "|";
            }
            lines.push_back(line);
        }
        return sorted(lines);
    }

    sqlite3* db_ = nullptr;
};

// The generator of statements.
class Statements {
  public:
    explicit Statements(uint32_t seed) : random_(seed) {}

    std::string next() {
        const std::string t = table();
        switch (pick(7)) {
            case 0:
            case 1: return "insert into " + t + " values (" + value() + ", " + value() + ")";
            case 2: {
                const std::string from = table();
                // ALL: a SELECT block is DISTINCT unless $selectdistinct is off.
                return "insert into " + t + " select all " + expression() + ", b from " + from + where();
            }
            case 3:
            case 4:
                // Both check a unique key row by row, in orders of their own: the key
                // of t3 changes one row at a time.
                if (t == "t3" && pick(2) == 0) return "update t3 set a = " + value() + " where a = " + number();
                return "update " + t + " set " + (t == "t3" ? "b = " + expression() : assignments()) + where();
            case 5: return t == "t3" ? "update t3 set b = " + expression() + " where a = " + number() : "delete from " + t + where();
            default: return t == "t3" && pick(3) == 0 ? "delete from t3 where a = " + number() : "delete from " + t + where();
        }
    }

  private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    std::string table() { return "t" + std::to_string(1 + pick(3)); }
    std::string number() { return std::to_string(pick(8)); }
    std::string value() { return pick(5) == 0 ? "null" : number(); }
    std::string column() { return pick(2) == 0 ? "a" : "b"; }
    std::string expression() {
        switch (pick(5)) {
            case 0: return column() + " + " + number();
            case 1: return column() + " * 2";
            case 2: return "a - b";
            case 3: return number();
            default: return column();
        }
    }
    std::string assignments() {
        if (pick(3) == 0) return "a = " + expression() + ", b = " + (pick(4) == 0 ? "null" : expression());
        return column() + " = " + (pick(5) == 0 ? "null" : expression());
    }
    std::string predicate() {
        switch (pick(7)) {
            case 0: return column() + " < " + number();
            case 1: return column() + " = " + number();
            case 2: return column() + " is null";
            case 3: return column() + " is not null";
            case 4: {
                // Bounds in order: the data server accepts them either way round.
                const int low = pick(8);
                return column() + " between " + std::to_string(low) + " and " + std::to_string(low + pick(4));
            }
            case 5: return column() + " in (" + number() + ", " + number() + ")";
            default: return "a <> b";
        }
    }
    std::string condition() {
        switch (pick(4)) {
            case 0: return predicate() + " and " + predicate();
            case 1: return predicate() + " or " + predicate();
            case 2: return "not (" + predicate() + ")";
            default: return predicate();
        }
    }
    // A subquery only as a conjunct of its own (under OR or NOT it is refused).
    std::string subquery() {
        const std::string inner = table();
        switch (pick(3)) {
            case 0: return column() + " in (select b from " + inner + ")";
            case 1: return "exists (select * from " + inner + " where " + inner + ".a = " + number() + ")";
            default: return column() + " > (select min(a) from " + inner + ")";
        }
    }
    std::string where() {
        switch (pick(6)) {
            case 0: return "";
            case 1: return " where " + subquery() + " and " + predicate();
            default: return " where " + condition();
        }
    }

    std::mt19937 random_;
};

// An UPDATE or DELETE of t3 whose whole condition is its key equal to a number.
bool by_key(const std::string& sql) {
    constexpr char kKey[] = " where a = ";
    const size_t at = sql.find(" where ");
    const size_t digits = at + sizeof kKey - 1;
    return (sql.rfind("update t3 ", 0) == 0 || sql.rfind("delete from t3 ", 0) == 0) && at != std::string::npos &&
           sql.compare(at, sizeof kKey - 1, kKey) == 0 && digits < sql.size() &&
           sql.find_first_not_of("0123456789", digits) == std::string::npos;
}

TEST_F(DmlDifferential, generated_statements_change_the_same_rows_as_sqlite) {
    constexpr int kSequences = 4;
    constexpr int kStatements = 50;
    uint32_t seed = std::random_device{}();
    if (const char* fixed = std::getenv("QX_DML_SEED")) seed = static_cast<uint32_t>(std::strtoul(fixed, nullptr, 10));
    std::printf("QX_DML_SEED=%u\n", seed);
    const std::vector<std::string> tables = {"t1", "t2", "t3"};
    int keyed = 0;
    for (int sequence = 0; sequence < kSequences; ++sequence) {
        SCOPED_TRACE("sequence of seed " + std::to_string(seed + sequence));
        Statements statements(seed + static_cast<uint32_t>(sequence));
        for (int i = 0; i < kStatements; ++i) {
            const std::string sql = statements.next();
            SCOPED_TRACE(sql);
            const int theirs = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
            ASSERT_TRUE(theirs == SQLITE_OK || theirs == SQLITE_CONSTRAINT) << sqlite3_errmsg(db_);
            const uint64_t index_reads = index_positioned_reads();
            const Run ours = run(sql + "; print $rowsaffected;");
            if (by_key(sql)) {
                ++keyed;
                EXPECT_GT(index_positioned_reads() - index_reads, 0u) << "the key's index was not read";
            }
            if (theirs == SQLITE_CONSTRAINT) {
                EXPECT_NE(ours.error, 0) << "refused by SQLite only: " << sqlite3_errmsg(db_);
            } else {
                ASSERT_EQ(ours.items, Items{std::to_string(sqlite3_changes(db_))}) << ours.details;
            }
            for (const std::string& t : tables) ASSERT_EQ(our_rows(t), sqlite_rows(t)) << t;
        }
        for (const std::string& t : tables) {
            ASSERT_EQ(sqlite3_exec(db_, ("DELETE FROM " + t).c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
            ASSERT_EQ(run("delete from " + t + "; print 'empty';").items, Items{"empty"});
        }
    }
    EXPECT_GT(keyed, 0) << "no statement by key was generated";
}

// Transactions of generated statements, each ended by COMMIT or ROLLBACK on both (half
// the sequences with the session's row locking off): after every statement and every
// end the tables are equal. A statement without error handling asks for no
// sub-transaction, so a refusal inside a transaction rolls back our whole transaction;
// SQLite's is rolled back with it.
TEST_F(DmlDifferential, generated_transactions_commit_and_roll_back_as_sqlite) {
    constexpr int kSequences = 4;
    constexpr int kTransactions = 12;
    uint32_t seed = std::random_device{}();
    if (const char* fixed = std::getenv("QX_DML_SEED")) seed = static_cast<uint32_t>(std::strtoul(fixed, nullptr, 10));
    std::printf("QX_DML_SEED=%u\n", seed);
    const std::vector<std::string> tables = {"t1", "t2", "t3"};
    const auto same_rows = [&] {
        for (const std::string& t : tables) EXPECT_EQ(our_rows(t), sqlite_rows(t)) << t;
        return !HasFailure();
    };
    for (int sequence = 0; sequence < kSequences; ++sequence) {
        const bool row_locks = sequence % 2 == 0;
        SCOPED_TRACE("sequence of seed " + std::to_string(seed + sequence) + (row_locks ? "" : ", row locking off"));
        ASSERT_EQ(run(std::string("$rowlocking = ") + (row_locks ? "$true" : "$false") + "; print 'set';").items,
                  Items{"set"});
        Statements statements(seed + static_cast<uint32_t>(sequence));
        std::mt19937 random(seed + static_cast<uint32_t>(sequence));
        for (int t = 0; t < kTransactions; ++t) {
            ASSERT_EQ(sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
            ASSERT_EQ(run("begin; print 'begun';").items, Items{"begun"});
            bool open = true;
            const int n = 1 + static_cast<int>(random() % 6);
            for (int i = 0; i < n && open; ++i) {
                const std::string sql = statements.next();
                SCOPED_TRACE(sql);
                const int theirs = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
                ASSERT_TRUE(theirs == SQLITE_OK || theirs == SQLITE_CONSTRAINT) << sqlite3_errmsg(db_);
                const Run ours = run(sql + "; print $rowsaffected;");
                if (theirs == SQLITE_CONSTRAINT) {
                    ASSERT_NE(ours.error, 0) << "refused by SQLite only: " << sqlite3_errmsg(db_);
                    ASSERT_EQ(sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
                    open = false;
                } else {
                    ASSERT_EQ(ours.items, Items{std::to_string(sqlite3_changes(db_))}) << ours.details;
                }
                ASSERT_TRUE(same_rows());
            }
            if (!open) continue;
            const bool commit = random() % 3 != 0;
            SCOPED_TRACE(commit ? "commit" : "rollback");
            ASSERT_EQ(sqlite3_exec(db_, commit ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
            const Run ended = run(std::string(commit ? "commit" : "rollback") + "; print 'ended';");
            ASSERT_EQ(ended.items, Items{"ended"}) << ended.error << " " << ended.details;
            ASSERT_TRUE(same_rows());
        }
        for (const std::string& t : tables) {
            ASSERT_EQ(sqlite3_exec(db_, ("DELETE FROM " + t).c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
            ASSERT_EQ(run("delete from " + t + "; print 'empty';").items, Items{"empty"});
        }
    }
}

// Transactions kept as fixed cases: rows committed first, then the statements of one
// transaction and ROLLBACK, on both; the tables equal after every step (a SELECT after
// each statement, so a table also opens between a statement and the rollback).
TEST_F(DmlDifferential, fixed_transactions_roll_back_as_sqlite) {
    struct Case {
        bool row_locks;
        std::vector<std::string> committed;
        std::vector<std::string> statements;
    };
    const std::vector<Case> cases = {
        // A row inserted, then every row of its table deleted (the table's files made
        // again), then rows of other tables: the undo deletes the inserted row from
        // the files the rollback brought back (QX_DML_SEED=2936993482).
        {true,
         {},
         {"insert into t1 values (7, null)", "delete from t1", "insert into t3 values (7, 4)",
          "insert into t2 values (7, 5)", "insert into t2 values (4, null)", "insert into t2 values (null, 2)"}},
        // Committed rows, a row inserted, every row deleted.
        {true, {"insert into t1 values (1, 2)", "insert into t1 values (3, null)"},
         {"insert into t1 values (5, 6)", "delete from t1"}},
        {false, {"insert into t2 values (1, 2)"}, {"delete from t2", "insert into t2 values (5, 6)"}},
        {true, {"insert into t3 values (1, 2)"}, {"delete from t3", "insert into t3 values (1, 6)"}},
    };
    const std::vector<std::string> tables = {"t1", "t2", "t3"};
    const auto same_rows = [&] {
        for (const std::string& t : tables) EXPECT_EQ(our_rows(t), sqlite_rows(t)) << t;
        return !HasFailure();
    };
    const auto both = [&](const std::string& sql) {
        SCOPED_TRACE(sql);
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
        const Run ours = run(sql + "; print $rowsaffected;");
        ASSERT_EQ(ours.items, Items{std::to_string(sqlite3_changes(db_))}) << ours.details;
        ASSERT_TRUE(same_rows());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statements.front() + (c.row_locks ? "" : ", row locking off"));
        ASSERT_EQ(run(std::string("$rowlocking = ") + (c.row_locks ? "$true" : "$false") + "; print 'set';").items,
                  Items{"set"});
        for (const std::string& sql : c.committed) ASSERT_NO_FATAL_FAILURE(both(sql));
        ASSERT_EQ(sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
        ASSERT_EQ(run("begin; print 'begun';").items, Items{"begun"});
        for (const std::string& sql : c.statements) ASSERT_NO_FATAL_FAILURE(both(sql));
        ASSERT_EQ(sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
        const Run ended = run("rollback; print 'ended';");
        ASSERT_EQ(ended.items, Items{"ended"}) << ended.error << " " << ended.details;
        ASSERT_TRUE(same_rows());
        for (const std::string& t : tables) ASSERT_NO_FATAL_FAILURE(both("delete from " + t));
    }
}

}  // namespace
}  // namespace qx::test
