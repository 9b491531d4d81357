// SELECTs over joins typed into a session against the real data server of the test
// process over "mem": grouped joins with further restrictions, ON conditions of outer
// joins that compare nothing or compare a column with itself, outer joins (with or
// without an equality) beside an unnested subquery and indexed texts longer than an
// index key come back with the rows SQL gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/client/ddl_fixture.h"

namespace qx::test {
namespace {

using Rows = std::vector<std::string>;

struct Expected {
    const char* select;
    Rows rows;  // values without trailing blanks joined by "|", NULL as "$NULL"; compared as multisets
};

// Rows written one after another, separated by blanks.
Rows rows_of(const std::string& text) {
    Rows rows;
    std::istringstream words(text);
    for (std::string row; words >> row;) rows.push_back(row);
    return rows;
}

class JoinsEndToEnd : public DdlSession {
  protected:
    void SetUp() override {
        DdlSession::SetUp();
        if (HasFatalFailure()) return;
        open_user_database("sales");
    }

    // Each statement's rows against the expected ones (its width read from them).
    void expect(std::initializer_list<Expected> cases) {
        for (const Expected& c : cases) {
            const size_t width =
                c.rows.empty() ? 1 : static_cast<size_t>(std::count(c.rows[0].begin(), c.rows[0].end(), '|')) + 1;
            const DalRun r = run(h_, std::string(c.select) + "; printall;");
            // PRINTALL of no rows ends with the end of the rowset
            if (c.rows.empty() && r.error == 100 && r.items.empty()) continue;
            ASSERT_EQ(r.error, 0) << c.select << ": " << r.details;
            Rows got;
            for (size_t i = 0; i + width <= r.items.size(); i += width) {
                std::string row;
                for (size_t k = 0; k < width; ++k) {
                    std::string item = r.items[i + k];
                    item.erase(item.find_last_not_of(' ') + 1);  // CHAR's padding
                    row += (k != 0 ? "|" : "") + item;
                }
                got.push_back(row);
            }
            Rows want = c.rows;
            std::sort(got.begin(), got.end());
            std::sort(want.begin(), want.end());
            EXPECT_EQ(got, want) << c.select;
        }
    }
};

// The join trees are built at a grouped apply heading the query and once more at the
// root: the restricted input under its sort kept its key count only the first time,
// and the data server then joined the inputs as a cartesian product.
TEST_F(JoinsEndToEnd, a_grouped_join_with_a_restriction_keeps_its_join_condition) {
    ok("create table Common.j1 (k integer, v integer); create table Common.j2 (id integer, c integer);"
       "insert into j1 values (1, 0); insert into j1 values (2, 0); insert into j1 values (3, 0);"
       "insert into j2 values (1, 0); insert into j2 values (1, 0); insert into j2 values (5, 0);");
    expect({
        {"SELECT ALL j1.k, COUNT(*) FROM j1, j2 WHERE j1.k = j2.id AND j1.v <> 21 GROUP BY j1.k", {"1|2"}},
        {"SELECT ALL j1.k, COUNT(*) FROM j1, j2 WHERE j1.k = j2.id GROUP BY j1.k", {"1|2"}},
        {"SELECT ALL j2.id, SUM(j1.v) FROM j1, j2 WHERE j1.k = j2.id AND j2.c = 0 AND j1.v = 0 GROUP BY j2.id",
         {"1|0"}},
        {"SELECT ALL j1.k, COUNT(*) FROM j1 LEFT OUTER JOIN j2 ON j1.k = j2.id WHERE j1.v <> 21 GROUP BY j1.k",
         {"1|2", "2|1", "3|1"}},
        {"SELECT ALL j1.k, COUNT(*) FROM j1 LEFT OUTER JOIN j2 ON j1.k = j2.id AND j2.c = 0 WHERE j1.v = 0 "
         "GROUP BY j1.k HAVING COUNT(*) > 1",
         {"1|2"}},
    });
}

// A join condition whose columns are converted on both sides (an INTEGER key and a
// DECIMAL) is made of computed columns projected above each table; the project above a
// table read through an index and fetched by record id took that join's relation 0,
// so that, taken apart again at the root of a grouped query, the condition became a
// restriction of the one table: -12848 "column link error".
TEST_F(JoinsEndToEnd, a_grouped_join_on_computed_columns_of_an_index_read_table) {
    ok("create table Common.t (id integer not null, d decimal(7,2), v varchar(12), c char(8));"
       "create primary key t_pk on t.id; create index t_id on table t (id); create index t_c on table t (c);"
       "insert into t values (1, 2, 'ab', 'ab'); insert into t values (2, 1, 'b', 'b');"
       "insert into t values (3, 1.5, 'ab', 'ab');");
    expect({
        {"SELECT ALL c.id, COUNT(*) FROM t a, t b, t c WHERE a.id = b.d AND a.v = c.c AND b.id = 1 GROUP BY c.id",
         {"2|1"}},
        {"SELECT ALL c.id, COUNT(*) FROM t a, t b, t c WHERE a.id = b.d AND a.v = c.c AND b.id = 2 GROUP BY c.id",
         {"1|1", "3|1"}},
        {"SELECT ALL c.id FROM t a, t b, t c WHERE a.id = b.d AND a.v = c.c AND b.id = 1", {"2"}},
    });
}

class OnConditions : public JoinsEndToEnd {
  protected:
    void SetUp() override {
        JoinsEndToEnd::SetUp();
        if (HasFatalFailure()) return;
        // customer 3 has no order, order 4 no customer; NULLs on both sides
        ok("create table Common.c (id integer, v integer);"
           "create table Common.o (id integer, customer integer, amount integer);"
           "insert into c values (1, 10); insert into c values (2, NULL); insert into c values (3, 30);"
           "insert into o values (1, 1, 5); insert into o values (2, 1, NULL); insert into o values (3, 2, 7);"
           "insert into o values (4, 9, NULL);");
    }
};

// An IS NULL test, its NOT or OR, or a constant written in ON holds no comparison in
// ON form: it was applied as a WHERE condition (no row for a customer whose orders fail
// it) instead of deciding which rows the join pairs.
TEST_F(OnConditions, a_test_without_a_comparison_in_on_decides_the_pairs_of_its_join) {
    expect({
        {"SELECT ALL c.id, o.id FROM c LEFT OUTER JOIN o ON c.id = o.customer AND o.amount IS NULL",
         {"1|2", "2|$NULL", "3|$NULL"}},
        {"SELECT ALL c.id, o.id FROM c LEFT OUTER JOIN o ON c.id = o.customer AND o.amount IS NOT NULL",
         {"1|1", "2|3", "3|$NULL"}},
        {"SELECT ALL c.id, o.id FROM c LEFT OUTER JOIN o ON c.id = o.customer AND c.v IS NULL",
         {"1|$NULL", "2|3", "3|$NULL"}},
        {"SELECT ALL c.id, o.id FROM c LEFT OUTER JOIN o ON c.id = o.customer AND NOT (c.v IS NULL)",
         {"1|1", "1|2", "2|$NULL", "3|$NULL"}},
        {"SELECT ALL c.id, o.id FROM c LEFT OUTER JOIN o ON c.id = o.customer AND (c.v IS NULL OR o.amount IS NULL)",
         {"1|2", "2|3", "3|$NULL"}},
        {"SELECT ALL c.id, o.id FROM o RIGHT OUTER JOIN c ON c.id = o.customer AND o.amount IS NULL",
         {"1|2", "2|$NULL", "3|$NULL"}},
        {"SELECT ALL c.id, o.id FROM o RIGHT OUTER JOIN c ON c.id = o.customer AND c.v IS NULL",
         {"1|$NULL", "2|3", "3|$NULL"}},
        {"SELECT ALL c.id, o.id FROM c LEFT OUTER JOIN o ON c.id = o.customer AND c.id IS NULL",
         {"1|$NULL", "2|$NULL", "3|$NULL"}},
        {"SELECT ALL c.id, o.id FROM c LEFT OUTER JOIN o ON c.id = o.customer AND 1 = 0",
         {"1|$NULL", "2|$NULL", "3|$NULL"}},
        {"SELECT ALL c.id, o.id FROM c LEFT OUTER JOIN o ON c.id = o.customer AND 1 = 1",
         {"1|1", "1|2", "2|3", "3|$NULL"}},
        // beside WHERE conditions, a grouping and a subquery
        {"SELECT ALL c.id, o.id FROM c LEFT OUTER JOIN o ON c.id = o.customer AND o.amount IS NULL WHERE c.v > 5",
         {"1|2", "3|$NULL"}},
        {"SELECT ALL c.id, o.id FROM c LEFT OUTER JOIN o ON c.id = o.customer AND o.amount IS NULL "
         "WHERE o.id IS NULL",
         {"2|$NULL", "3|$NULL"}},
        {"SELECT ALL c.id, COUNT(*) FROM c LEFT OUTER JOIN o ON c.id = o.customer AND o.amount IS NULL GROUP BY c.id",
         {"1|1", "2|1", "3|1"}},
        {"SELECT ALL c.id, o.id FROM c LEFT OUTER JOIN o ON c.id = o.customer AND o.amount IS NULL "
         "WHERE c.id IN (SELECT x.customer FROM o x)",
         {"1|2", "2|$NULL"}},
        // an inner join reads it as the condition it is
        {"SELECT ALL c.id, o.id FROM c JOIN o ON c.id = o.customer AND o.amount IS NULL", {"1|2"}},
    });
}

// a.f < a.f in ON has an outer code and was folded to TRUE, which dropped it.
TEST_F(OnConditions, a_column_compared_with_itself_in_on_stays_a_condition_of_the_join) {
    expect({
        {"SELECT ALL c.id, o.id FROM c LEFT OUTER JOIN o ON c.id = o.customer AND c.v < c.v",
         {"1|$NULL", "2|$NULL", "3|$NULL"}},
        {"SELECT ALL c.id, o.id FROM c LEFT OUTER JOIN o ON c.id = o.customer AND c.v > c.v",
         {"1|$NULL", "2|$NULL", "3|$NULL"}},
        {"SELECT ALL c.id, o.id FROM c LEFT OUTER JOIN o ON c.id = o.customer AND c.v >= c.v",
         {"1|1", "1|2", "2|$NULL", "3|$NULL"}},
        {"SELECT ALL c.id, o.id FROM c LEFT OUTER JOIN o ON c.id = o.customer AND o.amount < o.amount",
         {"1|$NULL", "2|$NULL", "3|$NULL"}},
        {"SELECT ALL c.id, o.id FROM c LEFT OUTER JOIN o ON c.id = o.customer AND o.amount <= o.amount",
         {"1|1", "2|3", "3|$NULL"}},
        {"SELECT ALL c.id, o.id FROM o RIGHT OUTER JOIN c ON c.id = o.customer AND c.v < c.v",
         {"1|$NULL", "2|$NULL", "3|$NULL"}},
    });
}

// a LEFT JOIN (b LEFT or RIGHT JOIN c ON ...) ON ...: the outer join with a
// null-extends c as well as b. A WHERE condition on b or c was applied as soon as b and
// c were joined, below the join with a, so a's unmatched rows passed it; c was not
// marked null-extended, so c.id IS NULL of a NOT NULL id folded to FALSE; and WHERE
// c.v = 'b' kept the join with a outer although it rejects every row it extends.
TEST_F(JoinsEndToEnd, a_where_condition_on_a_nested_outer_join_sees_the_rows_every_join_extends) {
    ok("create table Common.x (id integer not null, v varchar(4), i integer);"
       "insert into x values (1, 'a', 1); insert into x values (2, NULL, 2); insert into x values (3, 'b', NULL);"
       "insert into x values (4, 'b', 4); insert into x values (5, 'c', 7);");
    const std::string left_right = "SELECT ALL a.id, b.id, c.id FROM x a LEFT OUTER JOIN x b RIGHT OUTER JOIN x c "
                                   "ON b.id = c.i ON a.id = b.i ";
    const std::string left_left = "SELECT ALL a.id, b.id, c.id FROM x a LEFT OUTER JOIN x b LEFT OUTER JOIN x c "
                                  "ON b.id = c.i ON a.id = b.i ";
    const std::string on_v = "SELECT ALL a.id, b.id, c.id FROM x a LEFT OUTER JOIN x b LEFT OUTER JOIN x c "
                             "ON b.v = c.v ON a.id = b.i ";
    const std::string cases[][2] = {
        {left_right + "WHERE c.v = 'b'", "4|4|4"},
        {left_right + "WHERE c.id IS NULL", "3|$NULL|$NULL 5|$NULL|$NULL"},
        {left_left + "WHERE c.v IS NULL", "2|2|2 3|$NULL|$NULL 5|$NULL|$NULL"},
        {left_left + "WHERE c.v = 'b'", "4|4|4"},
        {left_left + ", x d WHERE c.i = d.id", "1|1|1 2|2|2 4|4|4"},
        {on_v + "WHERE b.id IN (3, 2)", "2|2|$NULL"},
        {on_v + "WHERE NOT (c.v = b.v)", ""},
        {on_v + "WHERE c.id = 4 OR b.id IS NULL", "3|$NULL|$NULL 4|4|4 5|$NULL|$NULL"},
        {"SELECT ALL a.id, b.id, c.id FROM x a RIGHT OUTER JOIN x b LEFT OUTER JOIN x c ON b.id = c.i ON a.id = b.i "
         "WHERE c.v IS NULL",
         "2|2|2 $NULL|3|$NULL $NULL|5|$NULL"},
    };
    for (const auto& c : cases) expect({{c[0].c_str(), rows_of(c[1])}});
}

// a LEFT JOIN b ON ... LEFT JOIN c ON b.f = c.k: the later ON names b, joined before
// it, which only a and c could supply (-206). An ON that compares b with c (by an
// equality or another comparison, also only under an OR) is b's outer join with c over
// the join with a, whose rows it keeps once each; so is one that names b beside a
// without an equality of either with c (they were refused). A table inside another
// join's right side stays out of reach, and the error says which tables an ON names.
TEST_F(JoinsEndToEnd, a_later_on_names_a_table_joined_before_it) {
    ok("create table Common.x (id integer not null, v varchar(4), i integer);"
       "insert into x values (1, 'a', 1); insert into x values (2, NULL, 2); insert into x values (3, 'b', NULL);"
       "insert into x values (4, 'b', 4); insert into x values (5, 'c', 7);");
    const std::string cases[][2] = {
        {"SELECT ALL a.id, b.id, c.id FROM x a LEFT OUTER JOIN x b ON a.id = b.i + 1 "
         "LEFT OUTER JOIN x c ON b.id = c.i AND c.id > 1",
         "1|$NULL|$NULL 2|1|$NULL 3|2|2 4|$NULL|$NULL 5|4|4"},
        {"SELECT ALL a.id, b.id, c.id FROM x a LEFT JOIN x b ON a.id = b.i LEFT JOIN x c ON c.v = b.v AND c.id > 3",
         "1|1|$NULL 2|2|$NULL 3|$NULL|$NULL 4|4|4 5|$NULL|$NULL"},
        {"SELECT ALL a.id, b.id, c.id FROM x a JOIN x b ON a.id = b.i LEFT OUTER JOIN x c ON b.id + 1 = c.id",
         "1|1|2 2|2|3 4|4|5"},
        {"SELECT ALL a.id, b.id, c.id FROM x a RIGHT OUTER JOIN x b ON a.v = b.v "
         "LEFT OUTER JOIN x c ON c.i = b.id AND c.id < 4",
         "1|1|1 3|3|$NULL 3|4|$NULL 4|3|$NULL 4|4|$NULL 5|5|$NULL $NULL|2|2"},
        {"SELECT ALL a.id, b.id, c.id FROM x a OUTER JOIN x b ON a.v = b.v LEFT OUTER JOIN x c ON c.i = b.id",
         "1|1|1 2|$NULL|$NULL 3|3|$NULL 3|4|4 4|3|$NULL 4|4|4 5|5|$NULL $NULL|2|2"},
        {"SELECT ALL a.id, b.id, c.id FROM x a LEFT OUTER JOIN x b ON a.id = b.i + 1 "
         "LEFT OUTER JOIN x c ON b.v = c.v WHERE c.id IS NULL",
         "1|$NULL|$NULL 3|2|$NULL 4|$NULL|$NULL"},
        {"SELECT ALL a.id, b.id, c.id, d.id FROM x a LEFT OUTER JOIN x b ON a.id = b.i "
         "LEFT OUTER JOIN x c ON b.v = c.v LEFT OUTER JOIN x d ON c.i = d.id",
         "1|1|1|1 2|2|$NULL|$NULL 3|$NULL|$NULL|$NULL 4|4|3|$NULL 4|4|4|4 5|$NULL|$NULL|$NULL"},
        {"SELECT ALL a.id, b.id, c.id FROM x a LEFT OUTER JOIN x b ON a.id = b.i LEFT OUTER JOIN x c ON b.id < c.i",
         "1|1|2 1|1|4 1|1|5 2|2|4 2|2|5 3|$NULL|$NULL 4|4|5 5|$NULL|$NULL"},
    };
    for (const auto& c : cases) expect({{c[0].c_str(), rows_of(c[1])}});
    const std::string chain =
        "SELECT ALL a.id, b.id, c.id FROM x a LEFT OUTER JOIN x b ON a.id = b.i LEFT OUTER JOIN x c ON ";
    const std::string named[][2] = {
        {"b.id <= c.i AND a.id < c.id", "1|1|2 1|1|4 1|1|5 2|2|4 2|2|5 3|$NULL|$NULL 4|4|5 5|$NULL|$NULL"},
        {"b.id = c.i OR c.id = 1", "1|1|1 2|2|1 2|2|2 3|$NULL|1 4|4|1 4|4|4 5|$NULL|1"},
    };
    for (const auto& c : named) expect({{(chain + c[0]).c_str(), rows_of(c[1])}});
    const DalRun hidden =
        run(h_, "SELECT ALL a.id FROM x a LEFT OUTER JOIN x b LEFT OUTER JOIN x c ON b.id = c.i ON a.id = c.i; printall;");
    EXPECT_EQ(hidden.error, -206) << hidden.details;
    EXPECT_NE(hidden.details.find("joined before it"), std::string::npos) << hidden.details;
}

// An ON that reads a table joined before its join besides the two it joins (a.id = c.id
// and a.i > 1 in the join of c with b) decides only which rows of c match each row of
// the join before it: it removes none of those rows, whose NULL-extended b's take no c;
// in a RIGHT or full join it leaves c's rows NULL-extended where it fails. It was
// refused (-12455).
TEST_F(JoinsEndToEnd, an_on_may_filter_a_table_joined_before_its_join) {
    ok("create table Common.x (id integer not null, v varchar(4), i integer);"
       "insert into x values (1, 'a', 1); insert into x values (2, NULL, 2); insert into x values (3, 'b', NULL);"
       "insert into x values (4, 'b', 4); insert into x values (5, 'c', 7);");
    const std::string cases[][2] = {
        {"SELECT ALL a.id, b.id, c.id FROM x a LEFT JOIN x b ON a.id = b.i LEFT JOIN x c ON b.id = c.i AND a.id = c.id",
         "1|1|1 2|2|2 3|$NULL|$NULL 4|4|4 5|$NULL|$NULL"},
        {"SELECT ALL a.id, b.id, c.id FROM x a LEFT JOIN x b ON a.id = b.i LEFT JOIN x c ON c.v = b.v AND a.i > 1",
         "1|1|$NULL 2|2|$NULL 3|$NULL|$NULL 4|4|3 4|4|4 5|$NULL|$NULL"},
        // the join of c with a, the first table, filtering b
        {"SELECT ALL a.id, b.id, c.id FROM x a LEFT JOIN x b ON a.id = b.i + 1 "
         "LEFT JOIN x c ON c.id = a.id AND b.v IS NULL",
         "1|$NULL|1 2|1|$NULL 3|2|3 4|$NULL|4 5|4|$NULL"},
        {"SELECT ALL a.id, b.id, c.id FROM x a LEFT JOIN x b ON a.id = b.i "
         "RIGHT JOIN x c ON c.i = b.id AND a.v IS NOT NULL",
         "1|1|1 4|4|4 $NULL|$NULL|2 $NULL|$NULL|3 $NULL|$NULL|5"},
        {"SELECT ALL a.id, b.id, c.id FROM x a LEFT JOIN x b ON a.id = b.i OUTER JOIN x c ON c.i = b.id AND a.i < 4",
         "1|1|1 2|2|2 3|$NULL|$NULL 4|4|$NULL 5|$NULL|$NULL $NULL|$NULL|3 $NULL|$NULL|4 $NULL|$NULL|5"},
    };
    for (const auto& c : cases) expect({{c[0].c_str(), rows_of(c[1])}});
    // a fourth table's join filtering the third: answered where the join trees build it
    // over the part that holds the third; d's join with b is built before c's with a,
    // and its filter of c would find no c there: refused
    expect({{"SELECT ALL a.id, d.id FROM x a LEFT JOIN x b ON a.id = b.i LEFT JOIN x c ON c.i = b.id "
             "LEFT JOIN x d ON d.id = a.id AND c.v IS NULL",
             rows_of("1|$NULL 2|2 3|3 4|$NULL 5|5")}});
    const DalRun early = run(h_, "SELECT ALL a.id, d.id FROM x a LEFT JOIN x b ON a.id = b.i LEFT JOIN x c ON c.i = a.id "
                                 "LEFT JOIN x d ON d.id = b.id AND c.v IS NULL; printall;");
    EXPECT_EQ(early.error, -12455) << early.details;
}

// An outer join inside a set operation's operand or a derived table is a query of its
// own: its pairs were refused (-12455) with every nested query. A merged view's column
// in the ON of an outer join with the view was not taken for the view's, so the
// comparison kept the view's rows instead of the other table's.
TEST_F(JoinsEndToEnd, outer_joins_inside_nested_queries_and_views_keep_their_rows) {
    ok("create table Common.d (k integer, v integer); create table Common.c (k integer, w integer);"
       "create table Common.e (k integer);"
       "insert into d values (1, 10); insert into d values (2, 20); insert into d values (3, NULL);"
       "insert into c values (1, 5); insert into c values (4, 6);"
       "insert into e values (7); insert into e values (1); insert into e values (2);"
       "create view Common.dv (k, w) as SELECT ALL x.k, y.w FROM d x LEFT OUTER JOIN c y ON x.k = y.k;");
    const std::string cases[][2] = {
        {"SELECT x.k FROM d x LEFT OUTER JOIN c y ON x.k = y.k WHERE y.w IS NULL UNION SELECT k FROM e", "2 3 7 1"},
        {"SELECT ALL x.k, y.w FROM d x LEFT JOIN c y ON x.k = y.k UNION ALL SELECT k, k FROM e",
         "1|5 2|$NULL 3|$NULL 7|7 1|1 2|2"},
        {"SELECT ALL y.k, x.k FROM d x OUTER JOIN c y ON x.k = y.k MINUS SELECT k, k FROM e",
         "$NULL|2 $NULL|3 4|$NULL"},
        {"SELECT k FROM e INTERSECT SELECT y.k FROM c y RIGHT OUTER JOIN d x ON x.k = y.k", "1"},
        {"SELECT ALL z.k, z.w FROM (SELECT ALL x.k AS k, y.w AS w FROM d x OUTER JOIN c y ON x.k = y.k) z",
         "1|5 2|$NULL 3|$NULL $NULL|6"},
        {"SELECT ALL z.k, e.k FROM (SELECT ALL x.k AS k, y.w AS w FROM d x LEFT OUTER JOIN c y ON x.k = y.k) z, e "
         "WHERE z.k = e.k AND z.w IS NULL",
         "2|2"},
        {"SELECT ALL k, w FROM (dv) WHERE w IS NULL", "2|$NULL 3|$NULL"},
        {"SELECT ALL dv.k, dv.w, e.k FROM e LEFT OUTER JOIN dv ON dv.k = e.k", "1|5|1 2|$NULL|2 $NULL|$NULL|7"},
        {"SELECT ALL dv.k, dv.w, e.k FROM dv RIGHT OUTER JOIN e ON e.k = dv.k", "1|5|1 2|$NULL|2 $NULL|$NULL|7"},
        {"SELECT ALL dv.k, dv.w, e.k FROM dv OUTER JOIN e ON dv.k = e.k",
         "1|5|1 2|$NULL|2 3|$NULL|$NULL $NULL|$NULL|7"},
        // a nested query as a side of an outer join (it was refused): its NULL-extended
        // row of c kept once, without a match in e
        {"SELECT ALL z.k, e.k FROM (SELECT ALL x.k AS k FROM d x OUTER JOIN c y ON x.k = y.k) z "
         "LEFT OUTER JOIN e ON z.k = e.k",
         "1|1 2|2 3|$NULL $NULL|$NULL"},
    };
    for (const auto& c : cases) expect({{c[0].c_str(), rows_of(c[1])}});
}

// A plain test inside an OR that holds comparisons in ON form: the rules took it out as
// a condition of its own (the common factor of the OR's branches, or what absorption
// leaves) and it was applied as a WHERE condition.
TEST_F(OnConditions, a_plain_part_of_an_or_in_on_stays_with_its_join) {
    expect({
        {"SELECT ALL c.id, o.id FROM c LEFT OUTER JOIN o ON c.id = o.customer"
         " AND ((o.id < 2 AND o.amount IS NOT NULL) OR (o.id > 2 AND o.amount IS NOT NULL))",
         {"1|1", "2|3", "3|$NULL"}},
        {"SELECT ALL c.id, o.id FROM c LEFT OUTER JOIN o ON c.id = o.customer"
         " AND ((o.id < 2 AND c.v IS NOT NULL) OR (o.id > 2 AND c.v IS NOT NULL))",
         {"1|1", "2|$NULL", "3|$NULL"}},
        {"SELECT ALL c.id, o.id FROM c LEFT OUTER JOIN o ON c.id = o.customer"
         " AND (o.amount IS NULL OR (o.amount IS NULL AND o.id > 1))",
         {"1|2", "2|$NULL", "3|$NULL"}},
        {"SELECT ALL c.id, o.id FROM c LEFT OUTER JOIN o ON c.id = o.customer AND NOT (o.id > 1 AND o.amount IS NULL)",
         {"1|1", "2|3", "3|$NULL"}},
        // the test of o inside the OR is of the inner join's ON, though o is of both joins
        {"SELECT ALL c.id, o.id, d.id FROM c LEFT OUTER JOIN o LEFT OUTER JOIN c d"
         " ON o.customer = d.id AND (d.v > 10 OR o.amount IS NULL) ON c.id = o.customer WHERE o.id > 0",
         {"1|1|$NULL", "1|2|1", "2|3|$NULL"}},
    });
}

// An ON condition that folds to a constant is its join's: c.v - c.v = 1 in a RIGHT
// join's ON (code 5) became a plain comparison of two literals, FALSE, and emptied the
// query. NOT IN () holds for every row, but sent in ON it was unknown where the value
// is NULL; NOT IN (NULL) holds for none (unknown whatever the value).
TEST_F(OnConditions, on_conditions_that_fold_to_constants_stay_with_their_join) {
    expect({
        {"SELECT ALL c.id, o.id FROM o RIGHT OUTER JOIN c ON c.id = o.customer AND c.v - c.v = 1",
         {"1|$NULL", "2|$NULL", "3|$NULL"}},
        // c.v - c.v is NULL where c.v is: customer 2 matches no order
        {"SELECT ALL c.id, o.id FROM o RIGHT OUTER JOIN c ON c.id = o.customer AND c.v - c.v = 0",
         {"1|1", "1|2", "2|$NULL", "3|$NULL"}},
        {"SELECT ALL c.id, o.id FROM c LEFT OUTER JOIN o ON c.id = o.customer AND c.v NOT IN (NULL)",
         {"1|$NULL", "2|$NULL", "3|$NULL"}},
        {"SELECT ALL c.id, o.id FROM c LEFT OUTER JOIN o ON c.id = o.customer AND o.amount NOT IN (NULL)",
         {"1|$NULL", "2|$NULL", "3|$NULL"}},
        {"SELECT ALL c.id, o.id FROM c LEFT OUTER JOIN o ON c.id = o.customer AND o.amount IN (NULL)",
         {"1|$NULL", "2|$NULL", "3|$NULL"}},
    });
}

// A constant in a full join's ON decides which pairs join: FALSE keeps every row of
// both sides NULL-extended (it was refused). A comparison over constants took the
// join's outer code, which holds where an operand is NULL: NULL = NULL paired every key.
TEST_F(OnConditions, constants_in_a_full_join_decide_only_which_pairs_join) {
    const std::vector<std::string> unpaired = {"1|$NULL", "2|$NULL", "3|$NULL", "$NULL|1", "$NULL|2", "$NULL|3", "$NULL|4"};
    expect({
        {"SELECT ALL c.id, o.id FROM c OUTER JOIN o ON c.id = o.customer AND 1 = 0", unpaired},
        {"SELECT ALL c.id, o.id FROM c OUTER JOIN o ON c.id = o.customer AND NULL = NULL", unpaired},
        {"SELECT ALL c.id, o.id FROM c OUTER JOIN o ON c.id = o.customer AND 1 < NULL", unpaired},
        {"SELECT ALL c.id, o.id FROM c OUTER JOIN o ON c.id = o.customer AND 2 > 1",
         {"1|1", "1|2", "2|3", "3|$NULL", "$NULL|4"}},
        {"SELECT ALL c.id, o.id FROM c LEFT OUTER JOIN o ON c.id = o.customer AND NULL = 1",
         {"1|$NULL", "2|$NULL", "3|$NULL"}},
    });
}

// The unnesting builds a user's outer join beside an unnested subquery as a nested loop
// with its ON conditions made plain; the join trees took that FROM part apart again and
// joined inner, losing b's rows when e3 is empty (they kept it outer only where a stale
// flag happened to sit on the node under a sort).
TEST_F(JoinsEndToEnd, an_outer_join_beside_an_unnested_subquery_keeps_its_unmatched_rows) {
    ok("create table Common.e1 (k integer not null, i integer, c integer); create primary key Common.e1_pk on e1.k;"
       "create index Common.e1_ix on table e1 (k);"
       "create table Common.e3 (k integer not null, i integer, c integer); create primary key Common.e3_pk on e3.k;"
       "insert into e1 values (3, 5, 0); insert into e1 values (4, 3, 0);");
    expect({
        {"SELECT ALL b.k FROM e3 a RIGHT OUTER JOIN e1 b ON a.i = b.k WHERE b.i IN (SELECT x.k FROM e1 x)", {"4"}},
        {"SELECT ALL b.k FROM e3 a RIGHT OUTER JOIN e1 b ON a.k = b.k WHERE b.i IN (SELECT x.k FROM e1 x)", {"4"}},
        {"SELECT ALL b.k, a.i FROM e1 b LEFT OUTER JOIN e3 a ON a.k = b.k WHERE b.i IN (SELECT x.k FROM e1 x)",
         {"4|$NULL"}},
        {"SELECT ALL b.k, a.i FROM e1 b LEFT OUTER JOIN e3 a ON a.i = b.i WHERE b.i IN (SELECT x.k FROM e1 x)",
         {"4|$NULL"}},
        {"SELECT ALL b.k FROM e3 a RIGHT OUTER JOIN e1 b ON a.k = b.k WHERE b.i IN (SELECT x.i FROM e1 x)",
         {"3", "4"}},
        {"SELECT ALL b.k FROM e3 a RIGHT OUTER JOIN e1 b ON a.k = b.k WHERE b.i NOT IN (SELECT x.k FROM e1 x)",
         {"3"}},
    });
}

// An outer join without an equality between its tables beside an unnested subquery was
// refused (-12455): the unnesting builds only outer joins that have one. Its FROM part
// is now joined alone and the subquery's relations above it, over keyed and empty tables.
TEST_F(JoinsEndToEnd, an_outer_join_without_an_equality_beside_an_unnested_subquery) {
    ok("create table Common.h1 (k integer not null, i integer); create primary key Common.h1_pk on h1.k;"
       "create index Common.h1_ix on table h1 (k);"
       "create table Common.h2 (k integer not null, i integer); create primary key Common.h2_pk on h2.k;"
       "create table Common.h3 (k integer not null, i integer);"
       "insert into h1 values (1, 5); insert into h1 values (2, NULL); insert into h1 values (3, 2);"
       "insert into h1 values (4, 7);"
       "insert into h2 values (1, 3); insert into h2 values (2, 6); insert into h2 values (5, NULL);");
    expect({
        {"SELECT ALL a.k, b.k FROM h1 a LEFT OUTER JOIN h2 b ON a.i < b.i WHERE a.k IN (SELECT x.k FROM h2 x)",
         {"1|2", "2|$NULL"}},
        {"SELECT ALL a.k, b.k FROM h1 a LEFT OUTER JOIN h2 b ON a.i < b.i WHERE b.k IN (SELECT x.k FROM h1 x)",
         {"1|2", "3|1", "3|2"}},
        {"SELECT ALL a.k, b.k FROM h1 a RIGHT OUTER JOIN h2 b ON a.i >= b.i"
         " WHERE EXISTS (SELECT x.k FROM h1 x WHERE x.k = b.k)",
         {"1|1", "4|1", "4|2"}},
        {"SELECT ALL a.k, b.k FROM h1 a LEFT OUTER JOIN h2 b ON a.i <> b.i WHERE a.k NOT IN (SELECT x.k FROM h2 x)",
         {"3|1", "3|2", "4|1", "4|2"}},
        {"SELECT ALL a.k, c.k FROM h1 a LEFT OUTER JOIN h3 c ON a.i > c.i WHERE a.k IN (SELECT x.k FROM h2 x)",
         {"1|$NULL", "2|$NULL"}},
        {"SELECT ALL a.k, c.k FROM h3 c RIGHT OUTER JOIN h1 a ON a.i > c.i WHERE a.k IN (SELECT x.k FROM h3 x)", {}},
    });
}

// An index keeps a CHAR or VARCHAR longer than 243 bytes as a VARCHAR(245) prefix: a
// projection or a MIN read from the index alone asked the data server for the column
// as it is, which it refused with -12848.
TEST_F(JoinsEndToEnd, a_long_indexed_text_is_read_from_its_table) {
    ok("create table Common.w (a varchar(244)); create index Common.w_ix on table w (a); insert into w values ('b');"
       "create table Common.w2 (a varchar(244));"
       "create table Common.w3 (a varchar(243)); create index Common.w3_ix on table w3 (a);"
       "insert into w3 values ('c');"
       "create table Common.w4 (i integer, a char(300)); create index Common.w4_ix on table w4 (i, a);"
       "insert into w4 values (1, 'd'); insert into w4 values (2, 'e');"
       "insert into w2 select * from w;");
    expect({
        {"SELECT ALL a FROM w", {"b"}},
        {"SELECT ALL * FROM w", {"b"}},
        {"SELECT ALL MIN(a) FROM w", {"b"}},
        {"SELECT ALL MAX(a) FROM w", {"b"}},
        {"SELECT ALL a FROM w2", {"b"}},
        {"SELECT ALL a FROM w3", {"c"}},
        {"SELECT ALL MIN(a) FROM w3", {"c"}},
        {"SELECT ALL i, a FROM w4", {"1|d", "2|e"}},
        {"SELECT ALL a FROM w4 WHERE i = 2", {"e"}},
        {"SELECT ALL MIN(i) FROM w4", {"1"}},
    });
}

}  // namespace
}  // namespace qx::test
