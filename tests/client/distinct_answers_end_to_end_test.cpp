// SELECTs typed into a session over small user tables whose answers were once wrong:
// DISTINCT kept equal rows (a column twice in the select list, a key read by a
// condition or a join but not delivered, an index side below a product), ORDER BY
// under an index range came back in the index's order, DISTINCT aggregates counted a
// value twice or made a SELECT ALL distinct, LIKE with ESCAPE over an indexed column
// found nothing, and INTEGER arithmetic wrapped at 32 bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/base/codes.h"
#include "tests/client/user_table_fixture.h"

namespace qx::test {
namespace {

using Items = SessionTest::Items;

class DistinctAnswers : public UserTableSession {
  protected:
    void SetUp() override {
        UserTableSession::SetUp();
        if (HasFatalFailure()) return;
        const Run made = run(
            "open database Sales alias s; use database s;"
            "create table t (k integer, a integer, b integer, s integer);"
            "create index t_a on table t (a);"
            "insert into t values (1, 25, 5, 2); insert into t values (1, 25, 7, 1);"
            "insert into t values (2, 25, 5, 1); insert into t values (2, 25, 7, 3);"
            "insert into t values (3, 22, 7, 0); insert into t values (4, 5, 5, 1);"
            "insert into t values (4, 8, 7, 3); insert into t values (5, 11, 7, 0);"
            "create table d (k integer not null); create primary key d_pk on d.k;"
            "create index d_k on table d (k);"
            "insert into d values (1); insert into d values (2); insert into d values (3);"
            "create table u (id integer not null, a integer); create primary key u_pk on u.id;"
            "create index u_id on table u (id);"
            "insert into u values (1, 5); insert into u values (2, 5); insert into u values (3, 6);"
            "create table t2 (k integer not null, c varchar(10)); create primary key t2_pk on t2.k;"
            "create index t2_k on table t2 (k); create index t2_c on table t2 (c);"
            "insert into t2 values (1, 'a%b'); insert into t2 values (2, 'a%b');"
            "insert into t2 values (4, 'x'); insert into t2 values (3, 'y');"
            "create table t3 (k integer, c varchar(10)); create index t3_k on table t3 (k);"
            "insert into t3 values (1, 'a'); insert into t3 values (1, 'a'); insert into t3 values (2, 'b');"
            "create table t1 (k integer not null, i integer, h smallint); create primary key t1_pk on t1.k;"
            "create index t1_k on table t1 (k);"
            "insert into t1 values (1, 10, 10); insert into t1 values (2, 2, 2); insert into t1 values (3, 10, 10);"
            "create table p1 (s integer, f integer);"
            "insert into p1 values (1, 4); insert into p1 values (2, 4); insert into p1 values (1, 4);"
            "create table w (id integer, name varchar(20)); create index w_name on table w (name);"
            "insert into w values (1, 'abx%'); insert into w values (2, 'abxy'); insert into w values (3, 'a_c');"
            "insert into w values (4, 'abc'); insert into w values (5, '%'); insert into w values (6, 'x%y');"
            "create table n (a integer, m smallint);"
            "insert into n values (2147483647, 32767); insert into n values (-5, -32768);"
            "print 'made';");
        ASSERT_EQ(made.items, Items{"made"}) << made.error << " " << made.details;
    }

    // The statement's rows, each its values joined by "|", sorted unless `ordered`.
    std::vector<std::string> rows(const std::string& select, size_t columns, bool ordered = false) {
        const Run r = run(select + "; printall;");
        std::vector<std::string> out;
        if (r.error == kEndOfRowset && r.items.empty()) return out;
        EXPECT_EQ(r.error, 0) << select << ": " << r.details;
        EXPECT_EQ(r.items.size() % columns, 0u) << select;
        for (size_t i = 0; i + columns <= r.items.size(); i += columns) {
            std::string row;
            for (size_t c = 0; c < columns; ++c) row += (c != 0 ? "|" : "") + r.items[i + c];
            out.push_back(row);
        }
        if (!ordered) std::sort(out.begin(), out.end());
        return out;
    }

    struct Case {
        const char* select;
        size_t columns;
        std::vector<std::string> rows;  // sorted, or in the statement's order when ordered
        bool ordered = false;
    };
    void expect(const std::vector<Case>& cases) {
        for (const Case& c : cases) EXPECT_EQ(rows(c.select, c.columns, c.ordered), c.rows) << c.select;
    }
};

TEST_F(DistinctAnswers, distinct_rows_come_once_and_in_the_order_asked) {
    expect({
        {"SELECT DISTINCT k, k FROM t", 2, {"1|1", "2|2", "3|3", "4|4", "5|5"}},
        // a range on the index of a, a the second item
        {"SELECT DISTINCT b, a FROM t WHERE a > 21", 2, {"5|25", "7|22", "7|25"}},
        // a join on both tables' keys delivering neither
        {"SELECT DISTINCT y.a FROM d x, u y WHERE x.k = y.id", 1, {"5", "6"}},
        // the key read only by the condition
        {"SELECT DISTINCT a.c FROM t2 a WHERE (a.k IN (1) OR a.c IN ('a%b'))", 1, {"a%b"}},
        // a column twice over a product whose side is read through its index
        {"SELECT DISTINCT b.k, b.k, a.c FROM t3 a, t3 b", 3, {"1|1|a", "1|1|b", "2|2|a", "2|2|b"}},
        // ORDER BY over an index range on another column
        {"SELECT ALL s, a FROM t WHERE a <= 11 ORDER BY s, a", 2, {"0|11", "1|5", "3|8"}, true},
        {"SELECT ALL s, a FROM t WHERE a > 21 ORDER BY s DESC, a", 2, {"3|25", "2|25", "1|25", "1|25", "0|22"}, true},
    });
}

TEST_F(DistinctAnswers, distinct_aggregates_count_each_value_once_and_keep_the_rows) {
    expect({
        {"SELECT ALL AVG(DISTINCT a.i), SUM(DISTINCT a.i), COUNT(DISTINCT a.i) FROM t1 a, t1 b WHERE a.k = b.k", 3,
         {"6.0|12|2"}},
        // a SMALLINT argument, converted for SUM and AVG, is still one argument
        {"SELECT ALL SUM(DISTINCT h), COUNT(DISTINCT h), AVG(DISTINCT h) FROM t1", 3, {"12|2|6.0"}},
        // two groups with equal results: two rows
        {"SELECT ALL AVG(DISTINCT b.f) FROM p1 a, p1 b GROUP BY a.s", 1, {"4.0", "4.0"}},
        {"SELECT ALL COUNT(DISTINCT b.f) FROM p1 a, p1 b GROUP BY a.s", 1, {"1", "1"}},
        {"SELECT ALL SUM(DISTINCT b.f), COUNT(*) FROM p1 a, p1 b GROUP BY a.s", 2, {"4|3", "4|6"}},
        // without ALL the session's SELECT is distinct
        {"SELECT SUM(DISTINCT b.f) FROM p1 a, p1 b GROUP BY a.s", 1, {"4"}},
    });
}

// An indexed column read by LIKE with ESCAPE; INTEGER results beyond 32 bits.
TEST_F(DistinctAnswers, an_indexed_like_with_escape_finds_its_rows_and_integers_do_not_wrap) {
    expect({
        {"SELECT ALL name FROM w WHERE name LIKE 'abx!%' ESCAPE '!'", 1, {"abx%"}},
        {"SELECT ALL name FROM w WHERE name LIKE 'a!_c' ESCAPE '!'", 1, {"a_c"}},
        {"SELECT ALL name FROM w WHERE name LIKE '%!%' ESCAPE '!'", 1, {"%", "abx%"}},
        {"SELECT ALL name FROM w WHERE NOT (name LIKE 'abx!%' ESCAPE '!')", 1, {"%", "a_c", "abc", "abxy", "x%y"}},
    });
    for (const char* select : {"SELECT ALL a + 1 FROM n", "SELECT ALL a * 2 FROM n", "SELECT ALL 0 - a - 2 FROM n",
                               "SELECT ALL -m FROM n WHERE m < 0", "SELECT ALL a FROM n WHERE a + 1 > 0"}) {
        const Run r = run(std::string(select) + "; printall;");
        EXPECT_EQ(r.error, kSizeOverflow) << select << ": " << r.details;
    }
    expect({
        // in range, whatever the folding of the constants
        {"SELECT ALL a + 2147483647 + 1, a - 1, m + m, m * m FROM n WHERE a < 0", 4,
         {"2147483643|-6|-65536|1073741824"}},
    });
}

}  // namespace
}  // namespace qx::test
