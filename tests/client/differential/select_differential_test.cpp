// SELECTs typed into a session over "mem" compared with SQLite (seed printed;
// QX_CLIENT_DIFF_SEED repeats one): three generated tables of the user database
// (INTEGER, SMALLINT, REAL, DECIMAL, VARCHAR; one value in five NULL, many duplicates,
// up to 2000 rows so that results span several pages; random single- and two-column
// indexes, printed, that the optimiser may read) loaded into both, and generated
// SELECTs (WHERE with comparisons, AND/OR/NOT, IS NULL, IN, BETWEEN and LIKE with % and
// _; joins of two and three tables in FROM and WHERE and with [LEFT | RIGHT OUTER] JOIN
// ... ON; GROUP BY
// with COUNT, MIN, MAX and HAVING; DISTINCT; UNION, UNION ALL, INTERSECT, MINUS; ORDER
// BY the unique id) read with PRINTALL through the call-level API: the same multiset of
// rows, and the same order under ORDER BY. Select lists hold the INTEGER, SMALLINT and
// VARCHAR columns, whose texts are alike in both; REAL and DECIMAL columns are compared
// in the conditions. The session's $selectdistinct is FALSE, so that SELECT keeps
// duplicates as SQLite's does.
#include <cstring>

#include "tests/client/differential/differential_fixture.h"

namespace qx::test {
namespace {

class ClientDifferential : public DifferentialTables {
  protected:
    void SetUp() override {
        DifferentialTables::SetUp();
        if (HasFatalFailure()) return;
        make_indexes();
    }

    // Shapes 0-6; `without_set_operations` leaves out 5.
    Statement generate(bool without_set_operations = false) {
        Statement st;
        const std::string a = kTables[0];
        const std::string b = kTables[1];
        int shape = pick(7);
        if (without_set_operations && shape == 5) shape = 6;
        switch (shape) {
            case 0: {  // one table, DISTINCT or not
                const auto cols = columns("x");
                st.columns = static_cast<int>(cols.size());
                st.ours = std::string("SELECT ") + (chance(3) ? "DISTINCT " : "") + joined(cols) + " FROM " + a +
                          " x WHERE " + condition("x");
                break;
            }
            case 1: {  // two tables in FROM and WHERE
                auto cols = columns("x");
                for (const auto& c : columns("y")) cols.push_back(c);
                st.columns = static_cast<int>(cols.size());
                st.ours = "SELECT " + joined(cols) + " FROM " + a + " x, " + b + " y WHERE x.i = y.i AND " +
                          condition(chance(2) ? "x" : "y", 1);
                break;
            }
            case 2: {  // JOIN ... ON, inner or outer, the equality in either order, a filter
                auto cols = columns("y");
                cols.push_back("x.id");
                st.columns = static_cast<int>(cols.size());
                const char* const kJoins[] = {" JOIN ", " LEFT OUTER JOIN ", " RIGHT OUTER JOIN "};
                std::string on = chance(2) ? "x.s = y.s" : "y.s = x.s";
                // a filter of either side: comparisons, IS NULL, BETWEEN, IN, LIKE and
                // their AND, OR and NOT
                if (chance(2)) on += " AND " + condition(chance(2) ? "x" : "y", 1);
                st.ours = "SELECT " + joined(cols) + " FROM " + b + " y" + kJoins[pick(3)] + a + " x ON " + on +
                          " WHERE " + condition("y", 1);
                break;
            }
            case 3: {  // three tables
                st.columns = 3;
                st.ours = "SELECT y.id, z.id, z.v FROM " + b + " y, " + kTables[2] + " z, " + kTables[2] +
                          " w WHERE y.s = z.s AND z.i = w.i AND " + condition("w", 1);
                break;
            }
            case 4: {  // GROUP BY
                st.columns = 4;
                st.ours = std::string("SELECT x.i, COUNT(*), MIN(x.v), MAX(x.s) FROM ") + a + " x" +
                          (chance(2) ? " WHERE " + condition("x", 1) : std::string()) + " GROUP BY x.i" +
                          (chance(2) ? " HAVING COUNT(*) > " + std::to_string(pick(20)) : std::string());
                break;
            }
            case 5: {  // set operations
                const auto& op = kSetOps[pick(4)];
                st.columns = 2;
                const std::string left = "SELECT x.i, x.v FROM " + a + " x WHERE " + condition("x", 1);
                const std::string right = "SELECT y.i, y.v FROM " + b + " y WHERE " + condition("y", 1);
                st.ours = left + " " + op[0] + " " + right;
                st.reference = left + " " + op[1] + " " + right;
                break;
            }
            default: {  // ORDER BY the unique id
                st.columns = 2;
                st.ordered = true;
                st.ours = "SELECT x.id, x.v FROM " + a + " x WHERE " + condition("x") + " ORDER BY x.id" +
                          (chance(2) ? " DESC" : "");
                break;
            }
        }
        if (st.reference.empty()) st.reference = st.ours;
        return st;
    }

    // A written statement: no error on either side and the same multiset of rows.
    void compare_written(const std::string& sql, const std::string& reference_sql) {
        const int columns = static_cast<int>(std::count(sql.begin(), sql.begin() + static_cast<long>(sql.find(" FROM ")), ',')) + 1;
        Statement st{sql, reference_sql, columns, false};
        std::string our_error, reference_error;
        Rows a = ours(st, &our_error);
        Rows b = reference(st, &reference_error);
        ASSERT_TRUE(reference_error.empty()) << st.reference << ": " << reference_error;
        EXPECT_TRUE(our_error.empty()) << sql << ": " << our_error;
        if (!our_error.empty()) return;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_TRUE(a == b) << "seed " << seed_ << ": " << sql << "\nonly ours:\n" << missing(a, b) << "only sqlite's:\n"
                            << missing(b, a) << explained(sql);
    }
};

TEST_F(ClientDifferential, generated_selects_return_the_rows_sqlite_returns) {
    constexpr int kStatements = 60;
    size_t largest = 0;
    for (int n = 0; n < kStatements; ++n) {
        const Statement st = generate();
        size_t rows = 0;
        ASSERT_NO_FATAL_FAILURE(compare_in_session(st, n, &rows));
        largest = std::max(largest, rows);
    }
    std::printf("largest result: %zu rows\n", largest);
}

// Key conditions and joins written out: index reads, merge joins on one and two
// tables' keys, restrictions copied across equalities.
TEST_F(ClientDifferential, written_joins_return_the_rows_sqlite_returns) {
    const std::vector<std::pair<std::string, int>> statements = {
        {"SELECT x.id, y.id FROM t1 x, t2 y WHERE x.id = y.id", 2},
        {"SELECT x.id, y.id FROM t1 x, t2 y WHERE x.s = y.s", 2},
        {"SELECT y.i, y.s, x.id FROM t2 y JOIN t1 x ON x.s = y.s WHERE y.i > 1", 3},
        {"SELECT x.i, x.v FROM t1 x WHERE x.i BETWEEN 0 AND 3", 2},
        {"SELECT x.i, x.s FROM t1 x WHERE x.i BETWEEN 0 AND 3", 2},
        {"SELECT x.i, x.v FROM t1 x WHERE x.i = 2", 2},
        {"SELECT x.id, x.v FROM t1 x WHERE x.s = 2", 2},
        {"SELECT x.i, y.id FROM t1 x, t2 y WHERE x.i = y.i", 2},
        {"SELECT x.i, y.id FROM t1 x, t2 y WHERE x.i = y.i AND y.i > 0", 2},
        {"SELECT x.i, y.id FROM t1 x, t2 y WHERE x.i = y.i AND y.i IN (2, 3)", 2},
        {"SELECT x.i, y.id FROM t1 x, t2 y WHERE x.i = y.i AND NOT (y.i IN (2, 3))", 2},
        {"SELECT z.v FROM t1 x, t2 y, t3 z WHERE x.i BETWEEN 0 AND 1 AND y.i = x.s AND z.i = y.s", 1},
        {"SELECT x.id, z.id FROM t3 z, t2 y, t1 x WHERE z.id BETWEEN 3 AND 12 AND y.id = z.i AND x.id = y.s", 2},
        {"SELECT x.id, y.id, z.id FROM t1 x, t2 y, t3 z WHERE x.id = y.id AND y.i = z.i AND x.s < z.s", 3},
        {"SELECT y.id, z.id FROM t2 y, t3 z WHERE y.s = z.s AND y.i = z.i AND y.id > 3", 2},
        {"SELECT x.id, d.g FROM t1 x, (SELECT y.i AS g FROM t2 y WHERE y.s > 1) AS d WHERE x.i = d.g AND x.id < 50", 2},
        // computed join operands: projected from their table and joined on
        {"SELECT x.id, y.id FROM t1 x, t2 y WHERE x.i + 1 = y.i", 2},
        {"SELECT x.id, y.id FROM t1 x, t2 y WHERE y.i = x.i * 2 - 1 AND x.id < 40", 2},
        {"SELECT x.id, y.id FROM t1 x, t2 y WHERE x.i + y.s = 3 AND x.s = y.s", 2},
        {"SELECT x.id, y.id, z.id FROM t1 x, t2 y, t3 z WHERE x.i + 1 = y.i AND z.i = y.i - x.i AND z.s = y.s", 3},
        {"SELECT x.id, y.id FROM t1 x, t2 y WHERE x.i + 1 = y.i + 2 AND x.v <> y.v AND y.s > 0", 2},
        {"SELECT x.id, y.i FROM t1 x, t2 y WHERE -x.i = y.i", 2},
        {"SELECT y.id, z.id FROM t2 y LEFT OUTER JOIN t3 z ON y.i + 1 = z.i", 2},
        {"SELECT y.id, z.id FROM t3 z RIGHT OUTER JOIN t2 y ON z.i = y.i - 1 AND z.s > 0", 2},
        // derived tables and set operation sides rebuilt, index reads inside
        {"SELECT x.id, d.g FROM t1 x, (SELECT y.i AS g, y.id AS h FROM t2 y WHERE y.i BETWEEN 0 AND 2) AS d "
         "WHERE x.s = d.g AND x.id < 80", 2},
        {"SELECT d.h, z.id FROM (SELECT y.id AS h, y.s AS g FROM t2 y, t1 x WHERE y.i = x.i AND x.id < 30) AS d, "
         "t3 z WHERE z.s = d.g", 2},
        {"SELECT x.i, x.v FROM t1 x WHERE x.i BETWEEN 0 AND 3 UNION SELECT y.i, y.v FROM t2 y, t3 z WHERE y.i = z.i", 2},
        {"SELECT x.i, x.s FROM t1 x WHERE x.i = 2 INTERSECT SELECT y.i, y.s FROM t2 y WHERE y.s > 0", 2},
        // a restriction that folds to FALSE empties the joins built after it
        {"SELECT x.id, y.id FROM t1 x, t2 y WHERE x.i = y.i AND y.s > 5 AND y.s < 2", 2},
        {"SELECT x.id, y.id, z.id FROM t1 x, t2 y, t3 z WHERE x.i = y.i AND z.s = 1 AND z.s = 2", 3},
        // SQLite spells MINUS as EXCEPT
        {"SELECT x.i, x.v FROM t1 x WHERE x.i BETWEEN 0 AND 3 MINUS SELECT y.i, y.v FROM t2 y", 2},
    };
    for (const auto& [sql, columns] : statements) {
        std::string reference_sql = sql;
        if (const size_t minus = reference_sql.find(" MINUS "); minus != std::string::npos)
            reference_sql.replace(minus, 7, " EXCEPT ");
        Statement st{sql, reference_sql, columns, false};
        std::string our_error, reference_error;
        Rows a = ours(st, &our_error);
        Rows b = reference(st, &reference_error);
        ASSERT_TRUE(our_error.empty()) << sql << ": " << our_error;
        ASSERT_TRUE(reference_error.empty()) << st.reference << ": " << reference_error;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_TRUE(a == b) << "seed " << seed_ << ": " << sql << "\nonly ours:\n" << missing(a, b) << "only sqlite's:\n"
                            << missing(b, a) << explained(sql);
    }
}

// Outer joins that stay outer, over t2 (up to 60 rows) and t3 (up to 25): ON
// equalities in either operand order, ON residuals and filters on either side, WHERE
// conditions on either side, the two-sided join and a chain.
TEST_F(ClientDifferential, outer_joins_return_the_rows_sqlite_returns) {
    struct Case {
        const char* ours;
        const char* sqlite;  // when SQLite spells it otherwise
    };
    const Case cases[] = {
        {"SELECT y.id, z.id FROM t2 y LEFT OUTER JOIN t3 z ON y.i = z.i", nullptr},
        {"SELECT y.id, z.id FROM t2 y LEFT OUTER JOIN t3 z ON z.i = y.i", nullptr},
        {"SELECT y.id, z.id FROM t3 z RIGHT OUTER JOIN t2 y ON z.i = y.i", nullptr},
        {"SELECT y.id, z.id FROM t3 z RIGHT OUTER JOIN t2 y ON y.i = z.i", nullptr},
        {"SELECT y.id, z.id FROM t2 y LEFT OUTER JOIN t3 z ON y.i = z.i AND y.s < z.s", nullptr},
        // a computed operand of the preserved table written second (first for RIGHT)
        {"SELECT y.id, z.id FROM t2 y LEFT OUTER JOIN t3 z ON z.i = y.i + 1", nullptr},
        {"SELECT y.id, z.id FROM t3 z RIGHT OUTER JOIN t2 y ON y.i - 1 = z.i", nullptr},
        {"SELECT y.id, z.id FROM t2 y LEFT OUTER JOIN t3 z ON y.i = z.i AND z.s > y.s AND y.v <> z.v", nullptr},
        {"SELECT y.id, z.id FROM t2 y LEFT OUTER JOIN t3 z ON y.i = z.i AND y.s = 2", nullptr},
        {"SELECT y.id, z.id FROM t2 y LEFT OUTER JOIN t3 z ON y.i = z.i AND z.s > 1", nullptr},
        {"SELECT y.id, z.id FROM t2 y LEFT OUTER JOIN t3 z ON y.i = z.i AND z.v LIKE 'a%'", nullptr},
        {"SELECT y.id, z.id FROM t2 y LEFT OUTER JOIN t3 z ON y.i = z.i AND z.s > 1 AND z.s < 0", nullptr},
        {"SELECT y.id, z.id FROM t2 y LEFT OUTER JOIN t3 z ON y.i = z.i AND z.s = 1 AND z.s = 2", nullptr},
        {"SELECT y.id, z.id FROM t2 y LEFT OUTER JOIN t3 z ON y.i = z.i AND z.s = 1 AND z.s = 2 WHERE y.s < 3", nullptr},
        {"SELECT y.id, z.id FROM t2 y LEFT OUTER JOIN t3 z ON y.i = z.i AND z.s = NULL", nullptr},
        {"SELECT y.id, z.id FROM t2 y LEFT OUTER JOIN t3 z ON y.i = z.i AND y.s = z.s", nullptr},
        {"SELECT y.id, z.id FROM t2 y LEFT OUTER JOIN t3 z ON y.i = z.i WHERE z.s > 1", nullptr},
        {"SELECT y.id, z.id FROM t2 y LEFT OUTER JOIN t3 z ON y.i = z.i WHERE z.id IS NULL", nullptr},
        {"SELECT y.id, z.id FROM t2 y LEFT OUTER JOIN t3 z ON y.i = z.i WHERE z.v IS NULL OR z.s = 1", nullptr},
        {"SELECT y.id, z.id FROM t2 y LEFT OUTER JOIN t3 z ON y.i = z.i WHERE y.s = 2 AND y.i > 0", nullptr},
        {"SELECT y.id, z.id FROM t2 y LEFT OUTER JOIN t3 z ON y.i = z.i AND z.s = 1 WHERE y.s IS NOT NULL", nullptr},
        {"SELECT y.id, z.id FROM t2 y OUTER JOIN t3 z ON y.i = z.i", "SELECT y.id, z.id FROM t2 y FULL OUTER JOIN t3 z ON y.i = z.i"},
        {"SELECT y.id, z.id FROM t2 y OUTER JOIN t3 z ON y.i = z.i AND y.s = z.s",
         "SELECT y.id, z.id FROM t2 y FULL OUTER JOIN t3 z ON y.i = z.i AND y.s = z.s"},
        // without an equality, or a full join with a residual or a filter: a nested loop
        {"SELECT y.id, z.id FROM t2 y OUTER JOIN t3 z ON y.i = z.i AND y.s < z.s",
         "SELECT y.id, z.id FROM t2 y FULL OUTER JOIN t3 z ON y.i = z.i AND y.s < z.s"},
        {"SELECT y.id, z.id FROM t2 y OUTER JOIN t3 z ON y.i = z.i AND z.s = 1",
         "SELECT y.id, z.id FROM t2 y FULL OUTER JOIN t3 z ON y.i = z.i AND z.s = 1"},
        {"SELECT y.id, z.id FROM t2 y LEFT OUTER JOIN t3 z ON y.s < z.s", nullptr},
        {"SELECT y.id, z.id FROM t3 z RIGHT OUTER JOIN t2 y ON z.s >= y.s", nullptr},
        {"SELECT y.id, z.id FROM t2 y LEFT OUTER JOIN t3 z ON y.v <> z.v", nullptr},
        // an ON that compares the two tables in nothing: filters of one side, and after
        // another outer join (kept to a few rows of z: a join of every row is past printall's items)
        {"SELECT y.id, z.id FROM t2 y LEFT OUTER JOIN t3 z ON z.s = 1", nullptr},
        {"SELECT y.id, z.id FROM t2 y LEFT OUTER JOIN t3 z ON y.s + z.s > 2 OR y.v IS NULL", nullptr},
        {"SELECT x.id, y.id, z.id FROM t1 x RIGHT OUTER JOIN t2 y ON x.i = y.i LEFT OUTER JOIN t3 z ON z.s = 1 AND z.id < 4",
         nullptr},
        {"SELECT x.id, y.id, x.v FROM t1 x LEFT OUTER JOIN t2 y ON x.i = y.i AND x.s = y.s WHERE x.id < 90", nullptr},
        {"SELECT x.id, y.id FROM t2 y RIGHT OUTER JOIN t1 x ON y.s = x.s AND y.v = x.v WHERE x.i BETWEEN 0 AND 1",
         nullptr},
        {"SELECT x.id, y.id, z.id FROM t1 x, t2 y LEFT OUTER JOIN t3 z ON y.i = z.i WHERE x.s = y.s AND x.id < 30", nullptr},
        {"SELECT x.id, y.id, z.id FROM t2 y LEFT OUTER JOIN t3 z ON y.i = z.i, t1 x WHERE z.s = x.s AND x.id < 30", nullptr},
        // a RIGHT or full join after another outer join NULL-extends the whole join before it
        {"SELECT y.id, z.id, x.id FROM t2 y LEFT OUTER JOIN t3 z ON y.i = z.i RIGHT OUTER JOIN t1 x ON z.s = x.s", nullptr},
        {"SELECT y.id, z.id, x.id FROM t2 y LEFT OUTER JOIN t3 z ON y.i = z.i OUTER JOIN t1 x ON y.s = x.s AND x.i > 0",
         "SELECT y.id, z.id, x.id FROM t2 y LEFT OUTER JOIN t3 z ON y.i = z.i FULL OUTER JOIN t1 x ON y.s = x.s AND x.i > 0"},
        // a RIGHT join right after an inner join keeps its rows over the inner pairs
        {"SELECT y.id, z.id, x.id FROM t2 y JOIN t3 z ON y.i = z.i RIGHT OUTER JOIN t1 x ON z.s = x.s", nullptr},
        {"SELECT y.id, z.id, x.id FROM t2 y JOIN t3 z ON y.i = z.i RIGHT OUTER JOIN t1 x ON z.s = x.s WHERE x.id < 40",
         nullptr},
        // a full join after an inner join: the inner pairs one side of it
        {"SELECT y.id, z.id, x.id FROM t2 y JOIN t3 z ON y.i = z.i OUTER JOIN t1 x ON y.s = x.s",
         "SELECT y.id, z.id, x.id FROM (t2 y JOIN t3 z ON y.i = z.i) FULL OUTER JOIN t1 x ON y.s = x.s"},
        // an ON filtering a table that another outer join has as a side too: the filter
        // decides the matches of its own join only
        {"SELECT y.id, z.id, x.id FROM t2 y LEFT OUTER JOIN t3 z ON y.i = z.i AND z.s > 1 LEFT OUTER JOIN t1 x ON "
         "z.s = x.s AND z.v IS NULL AND x.id < 40",
         nullptr},
        {"SELECT y.id, z.id, x.id FROM t2 y LEFT OUTER JOIN t3 z ON y.i = z.i AND y.s < 3 LEFT OUTER JOIN t1 x ON "
         "y.s = x.s AND y.v IS NOT NULL AND x.id < 40",
         nullptr},
        {"SELECT y.id, z.id, x.id FROM t2 y LEFT OUTER JOIN t3 z ON y.i = z.i RIGHT OUTER JOIN t1 x ON z.s = x.s AND "
         "z.s > 1 WHERE x.id < 40",
         nullptr},
        // a constant decides only which pairs join; over a NULL it is unknown
        {"SELECT y.id, z.id FROM t2 y OUTER JOIN t3 z ON y.i = z.i AND 1 = 0",
         "SELECT y.id, z.id FROM t2 y FULL OUTER JOIN t3 z ON y.i = z.i AND 1 = 0"},
        {"SELECT y.id, z.id FROM t2 y OUTER JOIN t3 z ON y.i = z.i AND NULL = NULL",
         "SELECT y.id, z.id FROM t2 y FULL OUTER JOIN t3 z ON y.i = z.i AND NULL = NULL"},
        {"SELECT y.id, z.id FROM t2 y LEFT OUTER JOIN t3 z ON y.i = z.i AND NULL = 1", nullptr},
        // one the translation leaves is tested as the join runs; beside another outer
        // join each is its own join's
        {"SELECT y.id, z.id FROM t2 y OUTER JOIN t3 z ON y.i = z.i AND 2 BETWEEN 1 AND 3",
         "SELECT y.id, z.id FROM t2 y FULL OUTER JOIN t3 z ON y.i = z.i AND 2 BETWEEN 1 AND 3"},
        {"SELECT y.id, z.id FROM t2 y OUTER JOIN t3 z ON y.i = z.i AND NOT (2 BETWEEN 1 AND NULL)",
         "SELECT y.id, z.id FROM t2 y FULL OUTER JOIN t3 z ON y.i = z.i AND NOT (2 BETWEEN 1 AND NULL)"},
        {"SELECT y.id, z.id, x.id FROM t2 y LEFT OUTER JOIN t3 z ON y.i = z.i AND 1 = 0 LEFT OUTER JOIN t1 x ON "
         "y.s = x.s AND 2 BETWEEN 1 AND 3",
         nullptr},
        {"SELECT y.id, z.id, x.id FROM t2 y LEFT OUTER JOIN t3 z ON y.i = z.i RIGHT OUTER JOIN t1 x ON z.s = x.s AND "
         "NULL = 1 WHERE x.id < 40",
         nullptr},
        {"SELECT y.id, z.id, x.id FROM t2 y OUTER JOIN t3 z ON y.i = z.i AND 'a' LIKE NULL OUTER JOIN t1 x ON "
         "y.s = x.s WHERE x.id < 40 OR x.id IS NULL",
         "SELECT y.id, z.id, x.id FROM t2 y FULL OUTER JOIN t3 z ON y.i = z.i AND 'a' LIKE NULL FULL OUTER JOIN t1 x "
         "ON y.s = x.s WHERE x.id < 40 OR x.id IS NULL"},
        // an ON reading a table joined before its join besides its own two decides only
        // which rows of the new table match each row of the join before it
        {"SELECT y.id, z.id, x.id FROM t2 y LEFT OUTER JOIN t3 z ON y.i = z.i RIGHT OUTER JOIN t1 x ON y.s = x.s AND "
         "z.s > 1",
         nullptr},
        {"SELECT y.id, z.id, x.id FROM t2 y LEFT OUTER JOIN t3 z ON y.i = z.i LEFT OUTER JOIN t1 x ON z.s = x.s AND "
         "y.v < x.v AND x.id < 40",
         nullptr},
        {"SELECT y.id, z.id, x.id FROM t2 y LEFT OUTER JOIN t3 z ON y.i = z.i OUTER JOIN t1 x ON y.s = x.s AND "
         "z.i IS NULL",
         "SELECT y.id, z.id, x.id FROM t2 y LEFT OUTER JOIN t3 z ON y.i = z.i FULL OUTER JOIN t1 x ON y.s = x.s AND "
         "z.i IS NULL"},
        // without an equality of the new table with one before it: the whole join before
        // it is one operand
        {"SELECT y.id, z.id, x.id FROM t2 y LEFT OUTER JOIN t3 z ON y.i = z.i RIGHT OUTER JOIN t1 x ON y.s < x.s AND "
         "z.s > 1",
         nullptr},
        {"SELECT y.id, z.id, x.id FROM t2 y LEFT OUTER JOIN t3 z ON y.i = z.i OUTER JOIN t1 x ON y.s < x.s AND "
         "z.s > 1",
         "SELECT y.id, z.id, x.id FROM t2 y LEFT OUTER JOIN t3 z ON y.i = z.i FULL OUTER JOIN t1 x ON y.s < x.s AND "
         "z.s > 1"},
    };
    for (const Case& c : cases) ASSERT_NO_FATAL_FAILURE(compare_written(c.ours, c.sqlite != nullptr ? c.sqlite : c.ours));
}

// Tables keyed on id with an index on it: a side read to one row through its key
// joins the other side unsorted (the equalities tested per row); a side whose join
// columns hold its key has one row per join key.
TEST_F(ClientDifferential, joins_over_keyed_tables_return_the_rows_sqlite_returns) {
    std::string script;
    for (const char* t : kTables) {
        // an index is unique when made over a key: a random one on id goes first
        if (indexes_.find(std::string(t) + "(id) ") != std::string::npos) script += std::string("drop index ") + t + "_x0; ";
        script += std::string("create primary key ") + t + "_pk on " + t + ".id; create index " + t + "_id on table " +
                  t + " (id); ";
    }
    const Run keyed = run(script + "print 'keyed';");
    ASSERT_EQ(keyed.items, Items{"keyed"}) << keyed.details;
    for (const char* sql : {
             "SELECT x.id, y.id, y.v FROM t1 x, t2 y WHERE x.id = 5 AND x.i = y.i",
             "SELECT x.id, y.id FROM t2 y, t1 x WHERE x.id = 7 AND y.s = x.s AND y.i > 0",
             "SELECT x.id, y.id FROM t1 x, t2 y WHERE x.id = 3 AND y.id = x.s",
             "SELECT x.id, y.id FROM t1 x, t2 y WHERE x.id = 100000 AND x.i = y.i",
             "SELECT x.id, y.id FROM t1 x, t2 y WHERE x.id = 6 AND x.i = y.i AND x.s = y.s AND y.v <> x.v",
             "SELECT x.id, y.id, z.id FROM t1 x, t2 y, t3 z WHERE x.id = 4 AND y.i = x.i AND z.s = y.s",
             "SELECT x.id, y.id, z.id FROM t3 z, t2 y, t1 x WHERE z.id = 2 AND y.s = z.s AND x.i = y.i",
             "SELECT x.id, y.v FROM t1 x, t2 y WHERE x.id = y.s",
             "SELECT x.id, y.id FROM t1 x, t2 y WHERE x.id = y.id",
             "SELECT x.id, y.id FROM t1 x, t2 y WHERE y.id = x.i AND x.s = y.s",
             "SELECT y.id, x.v FROM t2 y LEFT OUTER JOIN t1 x ON x.id = y.i",
             "SELECT y.id, x.v FROM t1 x RIGHT OUTER JOIN t2 y ON y.i = x.id",
             "SELECT y.id, z.id FROM t2 y LEFT OUTER JOIN t3 z ON y.id = z.id AND z.s > 1",
         })
        ASSERT_NO_FATAL_FAILURE(compare_written(sql, sql));
}

// The outer joins no join tree places answer -12455 and send nothing.
TEST_F(ClientDifferential, outer_joins_of_unplaceable_shapes_are_refused) {
    for (const char* sql : {
             // a RIGHT join reading a table before it besides its own two without an equality
             // of either with the new table, a derived table among them
             "SELECT y.id, z.id FROM t2 y LEFT OUTER JOIN (SELECT ALL i, s FROM t3) z ON y.i = z.i "
             "RIGHT OUTER JOIN t1 x ON y.s < x.s AND z.s > 1",
         }) {
        const Run r = run(std::string(sql) + "; printall;");
        EXPECT_EQ(r.error, kOptimizerNotImplemented) << sql << ": " << r.details;
    }
}

// A subset in a client process over TCP.
TEST_F(ClientDifferential, generated_selects_over_tcp_return_the_rows_sqlite_returns) {
    constexpr int kStatements = 12;
    std::vector<Statement> statements;
    for (int n = 0; n < kStatements; ++n) statements.push_back(generate(true));
    compare_over_tcp(statements);
}

}  // namespace
}  // namespace qx::test
