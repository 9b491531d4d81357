// Aggregates and subqueries typed into a session over "mem" (and a subset over TCP)
// compared with SQLite over the generated tables and their random indexes: COUNT(*),
// COUNT(DISTINCT x), SUM, MIN and MAX with and without GROUP BY and HAVING (AVG
// compared in HAVING and in scalar subqueries, correlated or not: SQLite's reference
// holds the dialect's AVG of integers, truncated toward zero), GROUP BY without aggregates,
// DISTINCT; uncorrelated IN, = ANY, EXISTS and NOT EXISTS, scalar aggregates, = with a
// one-column subquery, the ordering ANY and ALL forms, = ALL and <> ANY in WHERE and
// HAVING; two and three levels; EXISTS, IN and MAX, MIN and SUM correlated by one or
// two equalities; the anti-joins (NOT EXISTS correlated by equalities or by a theta
// condition, NOT IN and <> ALL with and without correlation) and the outer joins of
// a correlated COUNT and of the correlated quantified forms. SQLite
// has no ANY or ALL: their references are written with MIN, MAX and EXISTS of the
// non-NULL values, the dialect's rule.
#include "tests/client/differential/differential_fixture.h"

namespace qx::test {
namespace {

class SubqueryDifferential : public DifferentialTables {
  protected:
    void SetUp() override {
        DifferentialTables::SetUp();
        if (HasFatalFailure()) return;
        make_indexes();
    }
    // A subquery's SELECT over t2 (alias y) or t3 (alias z) of one column.
    struct Source {
        std::string from;    // "t2 y WHERE ..." or "t3 z"
        std::string column;  // "y.i"
    };
    Source source() {
        const bool second = chance(2);
        const std::string alias = second ? "y" : "z";
        Source s;
        s.column = alias + "." + (chance(2) ? "i" : "s");
        s.from = std::string(second ? kTables[1] : kTables[2]) + " " + alias;
        if (chance(2)) s.from += " WHERE " + condition(alias, 1);
        return s;
    }
    // The dialect's AVG of integers is a DECIMAL of scale 0: the sum divided by the count,
    // truncated toward zero, which is SQLite's integer division.
    static std::string integer_average(const std::string& column) {
        return "SUM(" + column + ") / COUNT(" + column + ")";
    }
    // AVG of the group's x.i (now and then DISTINCT), x.d (DECIMAL of scale 2: cut after
    // two places, compared in hundredths on SQLite's side) or x.r (REAL), and a literal
    // to compare it with, in both forms. No AVG(DISTINCT x.i) beside COUNT(DISTINCT x.i):
    // AVG's argument is converted to DECIMAL, another DISTINCT argument (-12826).
    struct Average {
        std::string ours, reference, literal, reference_literal;
    };
    Average average(bool beside_count_distinct) {
        const int k = pick(3) - 1;
        switch (beside_count_distinct ? 1 + pick(3) : pick(4)) {
            case 0:
                return {"AVG(DISTINCT x.i)", "SUM(DISTINCT x.i) / COUNT(DISTINCT x.i)", std::to_string(k),
                        std::to_string(k)};
            case 1: {
                const int hundredths = 25 * (pick(9) - 4);
                char literal[16];
                std::snprintf(literal, sizeof literal, "%.2f", hundredths / 100.0);
                return {"AVG(x.d)", "CAST(SUM(x.d) * 100 AS INTEGER) / COUNT(x.d)", literal, std::to_string(hundredths)};
            }
            case 2: return {"AVG(x.r)", "AVG(x.r)", std::to_string(k), std::to_string(k)};
            default: return {"AVG(x.i)", integer_average("x.i"), std::to_string(k), std::to_string(k)};
        }
    }
    std::string non_null(const Source& s) {
        return s.from + (s.from.find(" WHERE ") == std::string::npos ? " WHERE " : " AND ") + s.column +
               " IS NOT NULL";
    }

    // A subquery predicate on x.i or x.s; *reference gets SQLite's form.
    std::string predicate(std::string* reference) {
        const std::string x = chance(2) ? "x.i" : "x.s";
        const Source s = source();
        const std::string sub = "(SELECT " + s.column + " FROM " + s.from + ")";
        const std::string min = "(SELECT MIN(" + s.column + ") FROM " + s.from + ")";
        const std::string max = "(SELECT MAX(" + s.column + ") FROM " + s.from + ")";
        const std::string none = "NOT EXISTS (SELECT 1 FROM " + non_null(s) + ")";
        const char* const ordering[] = {"<", "<=", ">", ">="};
        std::string ours;
        // correlation by one or two equalities with x
        const std::string alias = s.column.substr(0, 1);
        const std::string table = s.from.substr(0, s.from.find(' ') + 2);
        std::string correlated = table + " WHERE " + alias + ".i = x.i";
        if (chance(3)) correlated += " AND " + alias + ".s = x.s";
        if (chance(2)) correlated += " AND " + condition(alias, 1);
        const std::string ours_x = chance(6) ? std::to_string(pick(5) - 2) : x;  // a literal x now and then
        switch (pick(20)) {
            case 0: ours = *reference = x + " IN " + sub; break;
            case 1:
                ours = x + " = ANY " + sub;
                *reference = x + " IN " + sub;
                break;
            case 2: ours = *reference = (chance(2) ? "NOT " : "") + std::string("EXISTS (SELECT * FROM ") + s.from + ")"; break;
            case 3: {
                const char* agg[] = {"COUNT(*)", "MAX(", "MIN(", "SUM(", "COUNT(DISTINCT ", "AVG("};
                const int k = pick(6);
                const std::string item = k == 0 ? agg[0] : std::string(agg[k]) + s.column + ")";
                const std::string op = kOps[pick(6)];
                ours = x + " " + op + " (SELECT " + item + " FROM " + s.from + ")";
                *reference = x + " " + op + " (SELECT " + (k == 5 ? integer_average(s.column) : item) + " FROM " +
                             s.from + ")";
                break;
            }
            case 4:
                ours = x + " = " + sub;
                *reference = x + " IN " + sub;
                break;
            case 5: {  // ordering ANY
                const int k = pick(4);
                ours = x + " " + ordering[k] + " ANY " + sub;
                *reference = x + " " + ordering[k] + " " + (k < 2 ? max : min);
                break;
            }
            case 6: {  // ordering ALL, true over no values
                const int k = pick(4);
                ours = x + " " + ordering[k] + " ALL " + sub;
                *reference = "(" + x + " " + ordering[k] + " " + (k < 2 ? min : max) + " OR " + none + ")";
                break;
            }
            case 7:
                ours = x + " = ALL " + sub;
                *reference = "((" + x + " = " + min + " AND " + x + " = " + max + ") OR " + none + ")";
                break;
            case 8:
                ours = x + " <> ANY " + sub;
                *reference = "(" + x + " <> " + min + " OR " + x + " <> " + max + ")";
                break;
            case 9: ours = *reference = "EXISTS (SELECT * FROM " + correlated + ")"; break;
            case 10: {
                const std::string list = "(SELECT " + alias + ".s FROM " + correlated + ")";
                ours = std::string("x.s ") + (chance(2) ? "IN " : "= ANY ") + list;
                *reference = "x.s IN " + list;
                break;
            }
            case 11: {  // two and three levels
                std::string inner = "(SELECT z.s FROM " + std::string(kTables[2]) + " z WHERE " + condition("z", 1) + ")";
                if (chance(2)) inner = "(SELECT z.s FROM " + std::string(kTables[2]) + " z WHERE z.i IN (SELECT w.i FROM " +
                                       kTables[1] + " w))";
                // the inner level correlated with the middle one now and then
                const std::string linked = chance(2) ? "y.s IN " + inner
                                                     : std::string(chance(2) ? "NOT " : "") + "EXISTS (SELECT * FROM " +
                                                           kTables[2] + " z WHERE z.s = y.s AND " + condition("z", 1) + ")";
                ours = *reference = x + " IN (SELECT y.i FROM " + kTables[1] + " y WHERE " + linked + ")";
                if (chance(2))
                    ours = *reference = "EXISTS (SELECT * FROM " + std::string(kTables[1]) + " y WHERE y.s > (SELECT MIN(z.i) FROM " +
                                        kTables[2] + " z WHERE z.s IN " + inner + "))";
                break;
            }
            case 13: {  // with an uncorrelated subquery inside now and then
                const std::string inner =
                    chance(3) ? " AND " + alias + ".s IN (SELECT w.s FROM " + std::string(kTables[1]) + " w)" : "";
                ours = *reference = "NOT EXISTS (SELECT * FROM " + correlated + inner + ")";
                break;
            }
            case 14: {  // a theta correlation: the anti-join's residual
                std::string theta = table + " WHERE " + alias + ".i " + kOps[1 + pick(5)] + " x.i";
                if (chance(3)) theta = table + " WHERE " + alias + ".i = x.i AND " + alias + ".s " + kOps[1 + pick(5)] + " x.s";
                if (chance(2)) theta += " AND " + condition(alias, 1);
                ours = *reference = "NOT EXISTS (SELECT * FROM " + theta + ")";
                break;
            }
            case 15:  // NOT IN and <> ALL: SQLite's NOT IN is the rule
                ours = ours_x + (chance(2) ? " NOT IN " : " <> ALL ") + sub;
                *reference = ours_x + " NOT IN " + sub;
                break;
            case 16: {
                const std::string list = "(SELECT " + alias + ".s FROM " + correlated + ")";
                ours = std::string("x.s") + (chance(2) ? " NOT IN " : " <> ALL ") + list;
                *reference = "x.s NOT IN " + list;
                break;
            }
            case 17: {  // a correlated count: 0 where no row correlates
                const std::string item = chance(2) ? "COUNT(*)" : "COUNT(DISTINCT " + alias + ".s)";
                ours = *reference = x + " " + kOps[pick(6)] + " (SELECT " + item + " FROM " + correlated + ")";
                break;
            }
            case 18: {  // correlated quantified comparisons
                const std::string list = "(SELECT " + alias + ".s FROM " + correlated + ")";
                const std::string cmin = "(SELECT MIN(" + alias + ".s) FROM " + correlated + ")";
                const std::string cmax = "(SELECT MAX(" + alias + ".s) FROM " + correlated + ")";
                const std::string cnone = "NOT EXISTS (SELECT 1 FROM " + correlated + " AND " + alias + ".s IS NOT NULL)";
                const int k = pick(4);
                switch (pick(4)) {
                    case 0:
                        ours = "x.s " + std::string(ordering[k]) + " ANY " + list;
                        *reference = "x.s " + std::string(ordering[k]) + " " + (k < 2 ? cmax : cmin);
                        break;
                    case 1:
                        ours = "x.s " + std::string(ordering[k]) + " ALL " + list;
                        *reference = "(x.s " + std::string(ordering[k]) + " " + (k < 2 ? cmin : cmax) + " OR " + cnone + ")";
                        break;
                    case 2:
                        ours = "x.s = ALL " + list;
                        *reference = "((x.s = " + cmin + " AND x.s = " + cmax + ") OR " + cnone + ")";
                        break;
                    default:
                        ours = "x.s <> ANY " + list;
                        *reference = "(x.s <> " + cmin + " OR x.s <> " + cmax + ")";
                        break;
                }
                break;
            }
            case 19: {  // the division: FOR ALL
                const std::string e = chance(2) ? condition("z", 1) + " AND " : "";
                std::string inner = chance(2) ? "y.s = z.s" : "z.i = y.i";
                if (!chance(3)) inner += chance(2) ? " AND y.i = x.i" : " AND x.s = y.s AND y.i = x.i";
                if (chance(2)) inner += " AND " + condition("y", 1);
                ours = *reference = "NOT EXISTS (SELECT * FROM " + std::string(kTables[2]) + " z WHERE " + e +
                                    "NOT EXISTS (SELECT * FROM " + kTables[1] + " y WHERE " + inner + "))";
                break;
            }
            default: {
                const char* agg[] = {"MAX(", "MIN(", "SUM(", "AVG("};
                const int k = pick(4);
                const std::string op = kOps[pick(6)];
                const std::string item = std::string(agg[k]) + alias + ".s)";
                ours = x + " " + op + " (SELECT " + item + " FROM " + correlated + ")";
                *reference = x + " " + op + " (SELECT " + (k == 3 ? integer_average(alias + ".s") : item) + " FROM " +
                             correlated + ")";
                break;
            }
        }
        return ours;
    }

    // Written statements, the same text on both sides.
    void compare_written(const std::vector<std::pair<std::string, int>>& queries) {
        for (size_t n = 0; n < queries.size(); ++n) {
            Statement st;
            st.ours = st.reference = queries[n].first;
            st.columns = queries[n].second;
            size_t count = 0;
            ASSERT_NO_FATAL_FAILURE(compare_in_session(st, static_cast<int>(n), &count));
        }
    }

    // Statements as ours and SQLite's text (the same when it is empty), of as many
    // columns as SQLite's statement has: a row of two columns read as two rows of one
    // would look like every row twice.
    void compare_forms(const std::vector<std::pair<std::string, std::string>>& queries) {
        for (size_t n = 0; n < queries.size(); ++n) {
            Statement st;
            st.ours = queries[n].first;
            st.reference = queries[n].second.empty() ? queries[n].first : queries[n].second;
            st.columns = reference_columns(st.reference);
            ASSERT_GT(st.columns, 0) << st.reference;
            size_t count = 0;
            ASSERT_NO_FATAL_FAILURE(compare_in_session(st, static_cast<int>(n), &count));
        }
    }

    Statement generate() {
        Statement st;
        const std::string a = std::string(kTables[0]) + " x";
        switch (pick(6)) {
            case 0: {  // aggregates of the whole table
                const char* items[] = {"COUNT(*)", "SUM(x.s)", "COUNT(DISTINCT x.s)", "SUM(x.i)", "MIN(x.i)",
                                       "MAX(x.s)", "MIN(x.v)", "MAX(x.v)"};
                std::string list;
                st.columns = 1 + pick(3);
                for (int c = 0; c < st.columns; ++c) list += std::string(c != 0 ? ", " : "") + items[pick(8)];
                st.ours = "SELECT " + list + " FROM " + a + (chance(2) ? " WHERE " + condition("x", 1) : "");
                break;
            }
            case 1: {  // grouped, with HAVING on a count or a subquery
                const bool distinct = chance(2);
                st.columns = distinct ? 4 : 3;
                st.ours = std::string("SELECT x.s, ") + (distinct ? "COUNT(*), COUNT(DISTINCT x.i), MAX(x.v)" : "SUM(x.i), MAX(x.v)") +
                          " FROM " + a + " GROUP BY x.s";
                st.reference = st.ours;
                if (chance(2)) {
                    st.ours += " HAVING COUNT(*) > " + std::to_string(pick(30));
                    st.reference = st.ours;
                } else if (chance(2)) {
                    const std::string h = " HAVING COUNT(*) > (SELECT COUNT(*) FROM " + std::string(kTables[2]) + " z)";
                    st.ours += h;
                    st.reference += h;
                } else if (chance(3)) {  // AVG of the group's rows, duplicates weighted once each
                    const std::string op = std::string(" ") + kOps[pick(6)] + " ";
                    const Average a = average(distinct);
                    st.ours += " HAVING " + a.ours + op + a.literal;
                    st.reference += " HAVING " + a.reference + op + a.reference_literal;
                } else if (chance(2)) {  // an anti-join over the groups
                    const std::string h = " HAVING COUNT(*) NOT IN (SELECT z.i FROM " + std::string(kTables[2]) + " z)";
                    st.ours += h;
                    st.reference += h;
                }
                break;
            }
            case 2: {  // GROUP BY without aggregates, DISTINCT
                st.columns = 2;
                st.ours = chance(2) ? "SELECT x.s, x.v FROM " + a + " GROUP BY x.s, x.v"
                                    : "SELECT DISTINCT x.s, x.v FROM " + a;
                break;
            }
            case 3: {  // GROUP BY y, counting per x and y (equal rows of different groups kept)
                st.columns = 2;
                st.ours = "SELECT x.s, COUNT(*) FROM " + a + " GROUP BY x.i, x.s";
                break;
            }
            default: {  // a subquery predicate, alone or with a condition
                std::string reference;
                const std::string p = predicate(&reference);
                st.columns = 2;
                const std::string head = "SELECT x.id, x.v FROM " + a + " WHERE ";
                if (chance(2)) {
                    st.ours = head + p;
                    st.reference = head + reference;
                } else {
                    const std::string c = condition("x", 1);
                    st.ours = head + c + " AND " + p;
                    st.reference = head + c + " AND " + reference;
                }
                break;
            }
        }
        if (st.reference.empty()) st.reference = st.ours;
        return st;
    }
};

TEST_F(SubqueryDifferential, aggregates_and_subqueries_return_the_rows_sqlite_returns) {
    constexpr int kStatements = 80;
    for (int n = 0; n < kStatements; ++n) {
        const Statement st = generate();
        size_t rows = 0;
        ASSERT_NO_FATAL_FAILURE(compare_in_session(st, n, &rows));
    }
}

// The plan vectors' queries over an indexed table (k NOT NULL, n nullable; indexes on
// k, on n and on (k, n, m)) and an empty one, read through the shortcuts: the row
// count, the first and last index entries, an index-only projection, a grouping
// without aggregates, a subquery beside them.
TEST_F(SubqueryDifferential, shortcut_queries_return_the_rows_sqlite_returns) {
    const int32_t full = define("t4", {{"k", dic::kSourceBuiltIn, kInt4, 0}, {"n"}, {"m"}});
    const int32_t empty = define("t5", {{"k", dic::kSourceBuiltIn, kInt4, 0}, {"n"}, {"m"}});
    ASSERT_GT(full, 0);
    ASSERT_GT(empty, 0);
    std::vector<std::vector<Value>> rows;
    std::string insert;
    for (int r = 0; r < 300; ++r) {
        const int k = pick(40) - 20, m = pick(5);
        const bool null_n = chance(4);
        const int n = pick(9) - 4;
        rows.push_back({int_value(k), null_n ? Value{} : int_value(n), int_value(m)});
        insert += "INSERT INTO t4 VALUES (" + std::to_string(k) + ", " + (null_n ? "NULL" : std::to_string(n)) + ", " +
                  std::to_string(m) + ");";
    }
    fill(full, rows);
    for (const auto& [name, columns] : std::vector<std::pair<const char*, std::vector<int16_t>>>{
             {"t4_k", {1}}, {"t4_n", {2}}, {"t4_knm", {1, 2, 3}}}) {
        ASSERT_TRUE(system_->request(sent(create_index(kSales, name, 1, full, columns, 0))));
        ASSERT_EQ(whole_error(*system_), 0) << name;
    }
    ASSERT_TRUE(system_->request(sent(create_index(kSales, "t5_k", 1, empty, {1}, 0))));
    ASSERT_EQ(whole_error(*system_), 0);
    ASSERT_EQ(sqlite3_exec(db_, ("CREATE TABLE t4 (k INTEGER, n INTEGER, m INTEGER); CREATE TABLE t5 (k INTEGER, "
                                 "n INTEGER, m INTEGER); BEGIN;" + insert + "COMMIT;").c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    const std::vector<std::pair<std::string, int>> queries = {
        {"SELECT COUNT(*) FROM t4 x", 1},
        {"SELECT COUNT(*) FROM t5 x", 1},
        {"SELECT MAX(x.k) FROM t4 x", 1},
        {"SELECT MAX(x.k) FROM t5 x", 1},
        {"SELECT MIN(x.k), MAX(x.k) FROM t4 x", 2},
        {"SELECT MIN(x.k), MAX(x.k) FROM t5 x", 2},
        {"SELECT MAX(x.n) FROM t4 x", 1},
        {"SELECT MIN(x.n) FROM t4 x", 1},
        // the first or last entry of a key range
        {"SELECT MIN(x.k) FROM t4 x WHERE x.k > 3", 1},
        {"SELECT MAX(x.k) FROM t4 x WHERE x.k > 3", 1},
        {"SELECT MAX(x.k) FROM t4 x WHERE x.k < -30", 1},
        {"SELECT MIN(x.k), MAX(x.k) FROM t4 x WHERE x.k >= -3", 2},
        {"SELECT MIN(x.n) FROM t4 x WHERE x.k = 2", 1},
        {"SELECT MIN(x.n) FROM t4 x WHERE x.k = 5 AND x.n > 0", 1},
        {"SELECT MAX(x.n) FROM t4 x WHERE x.k = 2", 1},
        {"SELECT MIN(x.m) FROM t4 x WHERE x.k = 3 AND x.n = 1", 1},
        {"SELECT MIN(x.k) FROM t4 x WHERE x.k > 3 AND x.m = 2", 1},
        {"SELECT MIN(x.k), MAX(x.k) FROM t4 x WHERE x.k IN (7, -3, 2)", 2},
        {"SELECT MAX(x.k) FROM t4 x WHERE x.k = 5 OR x.k = -7", 1},
        {"SELECT MIN(x.n) FROM t4 x WHERE x.k IN (2, 5)", 1},
        {"SELECT MIN(x.n) FROM t4 x WHERE x.k BETWEEN 2 AND 5", 1},
        {"SELECT x.k, x.n FROM t4 x", 2},
        {"SELECT x.n FROM t4 x GROUP BY x.n", 1},
        {"SELECT x.n, COUNT(*) FROM t4 x GROUP BY x.m, x.n", 2},
        {"SELECT x.k FROM t4 x WHERE x.k IN (SELECT y.i FROM t2 y)", 1},
        {"SELECT x.k FROM t4 x WHERE x.n > (SELECT COUNT(*) FROM t3 z)", 1},
        {"SELECT x.id FROM t1 x WHERE x.i > (SELECT MAX(q.k) FROM t4 q WHERE q.k < 0)", 1},
        // a DISTINCT item over a grouping column of its own group
        {"SELECT x.n, COUNT(DISTINCT x.n), COUNT(*) FROM t4 x GROUP BY x.n", 3},
        {"SELECT x.k FROM t4 x WHERE x.m < (SELECT COUNT(DISTINCT q.n) FROM t4 q WHERE q.k = x.k AND q.n = x.n)", 1},
        // a DISTINCT item over rows taken as unique: still sorted on its argument
        {"SELECT x.k FROM t4 x WHERE x.m >= (SELECT COUNT(DISTINCT q.m) FROM t4 q WHERE q.k > 5)", 1},
        {"SELECT x.k FROM t4 x WHERE x.k < (SELECT COUNT(DISTINCT q.k) FROM t4 q)", 1},
        // a correlated count's outer join beside a user's outer join made inner; anti-joins
        // holding a subquery, unnested in the next round
        {"SELECT x.id, y.id FROM t1 x LEFT OUTER JOIN t2 y ON x.i = y.i WHERE y.s IS NOT NULL AND "
         "x.s = (SELECT COUNT(*) FROM t3 z WHERE z.i = x.i)", 2},
        // beside a user's outer join that stays outer (joined here as a nested loop); the
        // NOT NULL k of t4 NULL-extended
        {"SELECT x.id, y.id FROM t1 x LEFT OUTER JOIN t2 y ON x.i = y.i WHERE x.s = (SELECT COUNT(*) FROM t3 z WHERE "
         "z.i = x.i)", 2},
        {"SELECT x.id, y.id FROM t1 x LEFT OUTER JOIN t2 y ON x.i = y.i WHERE x.s IN (SELECT z.s FROM t3 z)", 2},
        {"SELECT x.id, y.id FROM t1 x LEFT OUTER JOIN t2 y ON x.i = y.i WHERE NOT EXISTS (SELECT * FROM t3 z WHERE z.i "
         "= x.i)", 2},
        {"SELECT x.id, y.id, y.s FROM t1 x LEFT OUTER JOIN t2 y ON x.i = y.i AND y.s > 1 WHERE x.s = (SELECT COUNT(*) "
         "FROM t3 z WHERE z.i = x.i) AND (y.id IS NULL OR y.v > 'b')", 3},
        {"SELECT x.id, q.k FROM t1 x LEFT OUTER JOIN t4 q ON q.k = x.i AND x.s > 0 WHERE q.k IS NULL AND x.s >= (SELECT "
         "COUNT(*) FROM t3 z WHERE z.i = x.i)", 2},
        {"SELECT x.id, q.k FROM t1 x LEFT OUTER JOIN t4 q ON q.k = x.i WHERE (q.k IS NULL OR q.k < x.s) AND x.i IN "
         "(SELECT z.i FROM t3 z)", 2},
        {"SELECT x.id, q.n FROM t1 x LEFT OUTER JOIN t4 q ON q.k = x.i WHERE x.i IN (SELECT z.i FROM t3 z) AND (q.k IS "
         "NULL OR q.m > 2)", 2},
        {"SELECT x.id, y.id, z.id FROM t1 x LEFT OUTER JOIN t2 y ON x.i = y.i LEFT OUTER JOIN t3 z ON z.s = x.s WHERE x.s "
         "< (SELECT COUNT(DISTINCT w.s) FROM t2 w WHERE w.i = x.i)", 3},
        {"SELECT x.id, y.id FROM t2 y RIGHT OUTER JOIN t1 x ON x.i = y.i WHERE x.s = (SELECT COUNT(*) FROM t3 z WHERE z.i "
         "= x.i)", 2},
        {"SELECT x.id, y.id FROM t1 x LEFT OUTER JOIN t2 y ON x.i = y.i WHERE y.s = (SELECT COUNT(*) FROM t3 z WHERE z.i "
         "= y.i)", 2},
        {"SELECT x.id, y.id FROM t1 x LEFT OUTER JOIN t2 y ON x.i = y.i WHERE y.i NOT IN (SELECT z.i FROM t3 z WHERE z.s "
         "= x.s)", 2},
        {"SELECT x.id, y.id, w.id FROM t1 x LEFT OUTER JOIN t2 y ON x.i = y.i, t3 w WHERE w.s = x.s AND x.i > (SELECT "
         "MAX(z.i) FROM t3 z WHERE z.s = x.s)", 3},
        {"SELECT x.id FROM t1 x WHERE NOT EXISTS (SELECT * FROM t2 y WHERE y.i = x.i AND y.s IN (SELECT z.s FROM t3 z))", 1},
        {"SELECT x.id FROM t1 x WHERE x.i NOT IN (SELECT y.i FROM t2 y WHERE y.s NOT IN (SELECT z.s FROM t3 z))", 1},
        // DISTINCT items over no rows
        {"SELECT COUNT(DISTINCT x.n) FROM t5 x", 1},
        {"SELECT COUNT(DISTINCT x.n) FROM t4 x WHERE x.k > 100", 1},
        {"SELECT x.k FROM t4 x WHERE x.m >= (SELECT COUNT(DISTINCT q.n) FROM t5 q)", 1},
        {"SELECT x.k FROM t4 x WHERE x.m >= (SELECT COUNT(DISTINCT q.m) FROM t4 q WHERE (q.n = q.m OR q.m >= 2))", 1},
        {"SELECT COUNT(DISTINCT q.m) FROM t4 q WHERE (q.n = q.m OR q.m >= 2)", 1},
        {"SELECT COUNT(DISTINCT q.m) FROM t4 q WHERE q.m >= 2", 1},
        {"SELECT x.k FROM t4 x WHERE x.m >= (SELECT COUNT(DISTINCT q.n) FROM t4 q WHERE q.k > 100)", 1},
        {"SELECT x.k FROM t4 x WHERE x.m >= (SELECT COUNT(DISTINCT q.n) FROM t4 q WHERE q.n IS NULL)", 1},
        {"SELECT COUNT(DISTINCT q.n) FROM t4 q WHERE q.n IS NULL", 1},
        {"SELECT x.k FROM t4 x WHERE x.m >= (SELECT COUNT(DISTINCT q.n) FROM t4 q WHERE (q.n = q.k OR q.k > 100))", 1},
    };
    compare_written(queries);
}

// AVG of integers is the dialect's DECIMAL of scale 0 (the quotient cut toward zero: -2.5
// gives -2, -0.5 gives 0) and AVG of a DECIMAL is cut at its scale; SQLite's side writes
// them as integer divisions. Over a fixed table whose groups average to negative and
// positive fractions and over the generated ones: in HAVING beside COUNT(DISTINCT) and
// weighted items, DISTINCT, as a scalar subquery (empty, correlated).
TEST_F(SubqueryDifferential, averages_are_the_dialect_s_quotients_cut_toward_zero) {
    const int32_t fixed = define("t6", {{"k"}, {"n"}, {"d", dic::kSourceBuiltIn, make_type_word(kTypeDecimal, 2, 5)}});
    ASSERT_GT(fixed, 0);
    // group k: the n values, one d value each row (d = n / 4)
    const std::vector<std::pair<int, std::vector<int>>> groups = {
        {1, {-1, 0}}, {2, {-3, -2}}, {3, {1, 2}}, {4, {5, 5, 5, 6}}, {5, {-1, -1, 0}}, {6, {}}};
    std::vector<std::vector<Value>> rows;
    std::string insert;
    for (const auto& [k, values] : groups) {
        rows.push_back({int_value(k), Value{}, Value{}});  // NULLs are not averaged
        insert += "INSERT INTO t6 VALUES (" + std::to_string(k) + ", NULL, NULL);";
        for (int n : values) {
            rows.push_back({int_value(k), int_value(n), real_value(n / 4.0)});
            insert += "INSERT INTO t6 VALUES (" + std::to_string(k) + ", " + std::to_string(n) + ", " +
                      std::to_string(n / 4.0) + ");";
        }
    }
    fill(fixed, rows);
    ASSERT_EQ(sqlite3_exec(db_, ("CREATE TABLE t6 (k INTEGER, n INTEGER, d REAL); BEGIN;" + insert + "COMMIT;").c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    struct Case {
        const char* ours;
        const char* reference;
        int columns;
    };
    const Case cases[] = {
        {"SELECT x.k FROM t6 x GROUP BY x.k HAVING AVG(x.n) = 0", "SELECT x.k FROM t6 x GROUP BY x.k HAVING "
         "SUM(x.n) / COUNT(x.n) = 0", 1},
        {"SELECT x.k FROM t6 x GROUP BY x.k HAVING AVG(x.n) = -2", "SELECT x.k FROM t6 x GROUP BY x.k HAVING "
         "SUM(x.n) / COUNT(x.n) = -2", 1},
        {"SELECT x.k, COUNT(*), COUNT(DISTINCT x.n) FROM t6 x GROUP BY x.k HAVING AVG(x.n) > 0", "SELECT x.k, "
         "COUNT(*), COUNT(DISTINCT x.n) FROM t6 x GROUP BY x.k HAVING SUM(x.n) / COUNT(x.n) > 0", 3},
        {"SELECT x.k FROM t6 x GROUP BY x.k HAVING AVG(DISTINCT x.n) = 5", "SELECT x.k FROM t6 x GROUP BY x.k "
         "HAVING SUM(DISTINCT x.n) / COUNT(DISTINCT x.n) = 5", 1},
        {"SELECT x.k FROM t6 x GROUP BY x.k HAVING AVG(x.d) = -0.12", "SELECT x.k FROM t6 x GROUP BY x.k HAVING "
         "CAST(SUM(x.d) * 100 AS INTEGER) / COUNT(x.d) = -12", 1},
        {"SELECT x.k FROM t6 x GROUP BY x.k HAVING AVG(x.d) < -0.5", "SELECT x.k FROM t6 x GROUP BY x.k HAVING "
         "CAST(SUM(x.d) * 100 AS INTEGER) / COUNT(x.d) < -50", 1},
        {"SELECT x.k FROM t6 x GROUP BY x.k HAVING AVG(x.n) IS NULL", "SELECT x.k FROM t6 x GROUP BY x.k HAVING "
         "AVG(x.n) IS NULL", 1},
        {"SELECT x.k, x.n FROM t6 x WHERE x.n > (SELECT AVG(q.n) FROM t6 q WHERE q.k = x.k)", "SELECT x.k, x.n FROM "
         "t6 x WHERE x.n > (SELECT SUM(q.n) / COUNT(q.n) FROM t6 q WHERE q.k = x.k)", 2},
        {"SELECT x.k, x.n FROM t6 x WHERE x.n >= (SELECT AVG(q.n) FROM t6 q WHERE q.k = 1)", "SELECT x.k, x.n FROM "
         "t6 x WHERE x.n >= (SELECT SUM(q.n) / COUNT(q.n) FROM t6 q WHERE q.k = 1)", 2},
        {"SELECT x.k, x.n FROM t6 x WHERE x.n = (SELECT AVG(q.n) FROM t6 q WHERE q.k = 6)", "SELECT x.k, x.n FROM "
         "t6 x WHERE x.n = (SELECT AVG(q.n) FROM t6 q WHERE q.k = 6)", 2},
        // the generated tables (the statements of seeds 1797384750 and 1797384032)
        {"SELECT x.s, COUNT(*), COUNT(DISTINCT x.i), MAX(x.v) FROM t1 x GROUP BY x.s HAVING AVG(x.i) > 0", "SELECT "
         "x.s, COUNT(*), COUNT(DISTINCT x.i), MAX(x.v) FROM t1 x GROUP BY x.s HAVING SUM(x.i) / COUNT(x.i) > 0", 4},
        {"SELECT x.id, x.v FROM t1 x WHERE x.r > -2.5 AND x.s >= (SELECT AVG(z.s) FROM t3 z)", "SELECT x.id, x.v "
         "FROM t1 x WHERE x.r > -2.5 AND x.s >= (SELECT SUM(z.s) / COUNT(z.s) FROM t3 z)", 2},
        {"SELECT x.s, SUM(x.i) FROM t1 x GROUP BY x.s HAVING AVG(x.r) >= 0 AND COUNT(*) > 1", "SELECT x.s, "
         "SUM(x.i) FROM t1 x GROUP BY x.s HAVING AVG(x.r) >= 0 AND COUNT(*) > 1", 2},
    };
    for (size_t n = 0; n < std::size(cases); ++n) {
        Statement st;
        st.ours = cases[n].ours;
        st.reference = cases[n].reference;
        st.columns = cases[n].columns;
        size_t count = 0;
        ASSERT_NO_FATAL_FAILURE(compare_in_session(st, static_cast<int>(n), &count));
    }
}

// The division (NOT EXISTS inside NOT EXISTS, read as FOR ALL) over tables with
// duplicates, NULLs and empty sides.
TEST_F(SubqueryDifferential, division_queries_return_the_rows_sqlite_returns) {
    const std::vector<std::pair<std::string, int>> queries = {
        {"SELECT x.id FROM t1 x WHERE NOT EXISTS (SELECT * FROM t3 z WHERE NOT EXISTS (SELECT * FROM t2 y WHERE "
         "y.s = z.s AND y.i = x.i))", 1},
        {"SELECT x.id FROM t1 x WHERE x.v > 'b' AND NOT EXISTS (SELECT z.id FROM t3 z WHERE z.i > 0 AND NOT EXISTS "
         "(SELECT * FROM t2 y WHERE y.i = x.i AND z.s = y.s AND y.v <> 'c'))", 1},
        {"SELECT x.id FROM t1 x WHERE NOT EXISTS (SELECT * FROM t3 z WHERE z.s IS NOT NULL AND NOT EXISTS (SELECT * "
         "FROM t2 y WHERE y.s = z.s AND y.i = x.i AND y.v = x.v))", 1},
        {"SELECT x.id FROM t1 x WHERE NOT EXISTS (SELECT * FROM t3 z WHERE NOT EXISTS (SELECT * FROM t2 y WHERE "
         "y.i = z.i))", 1},
        {"SELECT x.id FROM t1 x WHERE NOT EXISTS (SELECT * FROM t3 z WHERE z.v = 'zz' AND NOT EXISTS (SELECT * FROM t2 "
         "y WHERE y.i = z.i AND y.s = x.s))", 1},
        // only the middle query's EXISTS is the FOR ALL construct's: another uncorrelated
        // EXISTS beside it still counts its rows (none here: i lies within -3 .. 3)
        {"SELECT x.id FROM t1 x WHERE NOT EXISTS (SELECT * FROM t3 z WHERE NOT EXISTS (SELECT * FROM t2 y WHERE "
         "y.s = z.s AND y.i = x.i)) AND EXISTS (SELECT * FROM t2 w WHERE w.i > 5)", 1},
        {"SELECT x.id FROM t1 x WHERE EXISTS (SELECT * FROM t2 w WHERE w.i > 2) AND NOT EXISTS (SELECT * FROM t3 z "
         "WHERE NOT EXISTS (SELECT * FROM t2 y WHERE y.s = z.s AND y.i = x.i))", 1},
        // nested levels, each correlated with the level around it
        {"SELECT x.id FROM t1 x WHERE NOT EXISTS (SELECT * FROM t2 y WHERE y.i = x.i) AND EXISTS (SELECT * FROM t3 z "
         "WHERE NOT EXISTS (SELECT * FROM t2 y WHERE y.s = z.s))", 1},
        {"SELECT x.id FROM t1 x WHERE EXISTS (SELECT * FROM t2 y WHERE y.i = x.i AND y.s IN (SELECT z.s FROM t3 z "
         "WHERE z.i = y.i))", 1},
        {"SELECT x.id FROM t1 x WHERE x.i IN (SELECT y.i FROM t2 y WHERE y.s > (SELECT MIN(z.s) FROM t3 z WHERE z.i = "
         "y.i))", 1},
        {"SELECT x.id FROM t1 x WHERE x.s = (SELECT COUNT(*) FROM t2 y WHERE y.i = x.i AND NOT EXISTS (SELECT * FROM "
         "t3 z WHERE z.s = y.s))", 1},
        {"SELECT x.id FROM t1 x WHERE EXISTS (SELECT * FROM t2 y WHERE y.i = x.i AND EXISTS (SELECT * FROM t3 z WHERE "
         "z.s = y.s AND z.i NOT IN (SELECT w.i FROM t2 w WHERE w.s = z.s)))", 1},
        {"SELECT x.id FROM t1 x WHERE x.i NOT IN (SELECT y.i FROM t2 y WHERE y.s < (SELECT COUNT(*) FROM t3 z WHERE "
         "z.i = y.i))", 1},
        // NOT EXISTS over EXISTS: no row of z has a row of y (not: some row of z has none)
        {"SELECT x.id FROM t1 x WHERE NOT EXISTS (SELECT * FROM t3 z WHERE EXISTS (SELECT * FROM t2 y WHERE y.s = "
         "z.s))", 1},
        {"SELECT x.id FROM t1 x WHERE NOT EXISTS (SELECT * FROM t3 z WHERE z.i = x.i AND EXISTS (SELECT * FROM t2 y "
         "WHERE y.s = z.s))", 1},
    };
    compare_written(queries);
}

// An outer join beside an unnested subquery (full, or without an equality) keeps its
// unmatched rows once; the subquery predicate applies above it.
TEST_F(SubqueryDifferential, outer_joins_beside_a_subquery_return_the_rows_sqlite_returns) {
    const char* kForms[][2] = {
        {"SELECT y.id FROM t2 y OUTER JOIN t3 z ON y.i = z.i WHERE NOT EXISTS (SELECT * FROM t1 x WHERE x.s = z.s)",
         "SELECT y.id FROM t2 y FULL OUTER JOIN t3 z ON y.i = z.i WHERE NOT EXISTS (SELECT * FROM t1 x WHERE x.s = "
         "z.s)"},
        {"SELECT z.id FROM t2 y OUTER JOIN t3 z ON y.i = z.i AND y.s < z.s WHERE y.s NOT IN (SELECT x.i FROM t1 x)",
         "SELECT z.id FROM t2 y FULL OUTER JOIN t3 z ON y.i = z.i AND y.s < z.s WHERE y.s NOT IN (SELECT x.i FROM t1 "
         "x)"},
        {"SELECT z.id FROM t2 y OUTER JOIN t3 z ON y.i = z.i WHERE z.s IN (SELECT x.s FROM t1 x)",
         "SELECT z.id FROM t2 y FULL OUTER JOIN t3 z ON y.i = z.i WHERE z.s IN (SELECT x.s FROM t1 x)"},
        // no equality: the nested loop from the kept side, the predicate above it
        {"SELECT z.id FROM t2 y LEFT OUTER JOIN t3 z ON y.s < z.s WHERE y.s = (SELECT COUNT(*) FROM t1 x WHERE x.i = "
         "y.i)",
         ""},
        {"SELECT y.id FROM t3 z RIGHT OUTER JOIN t2 y ON y.v <> z.v WHERE NOT EXISTS (SELECT * FROM t1 x WHERE x.s = "
         "z.s)",
         ""},
        // a false constant in the ON declines every key match: each row of y once, and
        // two columns
        {"SELECT y.id, z.id FROM t2 y OUTER JOIN t3 z ON y.i = z.i AND 1 = 0 WHERE y.s IN (SELECT x.s FROM t1 x)",
         "SELECT y.id, z.id FROM t2 y FULL OUTER JOIN t3 z ON y.i = z.i AND 1 = 0 WHERE y.s IN (SELECT x.s FROM t1 "
         "x)"},
    };
    std::vector<std::pair<std::string, std::string>> queries;
    for (const auto& form : kForms) queries.emplace_back(form[0], form[1]);
    compare_forms(queries);
}

// Subqueries over derived tables (uncorrelated, correlated with the outer query's
// tables or its own derived table, anti-joins), over no rows, over groupings and
// DISTINCT, in HAVING, inside a derived table, with computed operands.
TEST_F(SubqueryDifferential, subqueries_over_derived_tables_and_empty_sets_return_the_rows_sqlite_returns) {
    const std::vector<std::pair<std::string, int>> queries = {
        {"SELECT x.id FROM t1 x WHERE x.i IN (SELECT d.i FROM (SELECT y.i FROM t2 y WHERE y.s > 0) d)", 1},
        {"SELECT x.id FROM t1 x WHERE EXISTS (SELECT * FROM (SELECT y.i, y.s FROM t2 y) d WHERE d.i = x.i)", 1},
        {"SELECT x.id FROM t1 x WHERE x.s > (SELECT MAX(d.m) FROM (SELECT y.i, COUNT(*) AS m FROM t2 y GROUP BY y.i) "
         "d)", 1},
        {"SELECT x.id FROM t1 x WHERE x.i IN (SELECT y.i FROM t2 y WHERE 1 = 0)", 1},
        {"SELECT x.id FROM t1 x WHERE x.i NOT IN (SELECT y.i FROM t2 y WHERE 1 = 0)", 1},
        {"SELECT x.id FROM t1 x WHERE NOT EXISTS (SELECT * FROM t2 y WHERE y.i = x.i AND 1 = 0)", 1},
        {"SELECT x.id FROM t1 x WHERE x.s = (SELECT COUNT(*) FROM t2 y WHERE y.i = x.i AND 1 = 0)", 1},
        {"SELECT x.id FROM t1 x WHERE x.s > (SELECT MAX(y.s) FROM t2 y WHERE 1 = 0)", 1},
        {"SELECT x.id FROM t1 x WHERE x.i IN (SELECT DISTINCT y.i FROM t2 y)", 1},
        {"SELECT x.id FROM t1 x WHERE x.i IN (SELECT y.i FROM t2 y GROUP BY y.i HAVING COUNT(*) > 1)", 1},
        {"SELECT x.s, COUNT(*) FROM t1 x GROUP BY x.s HAVING COUNT(*) > (SELECT COUNT(*) FROM t2 y WHERE y.s = "
         "x.s)", 2},
        {"SELECT x.s, COUNT(*) FROM t1 x GROUP BY x.s HAVING x.s IN (SELECT y.s FROM t2 y)", 2},
        {"SELECT d.i FROM (SELECT x.i FROM t1 x WHERE x.s IN (SELECT y.s FROM t2 y)) d", 1},
        {"SELECT d.id FROM (SELECT x.id, x.i FROM t1 x WHERE x.s > 0) d WHERE d.i IN (SELECT e.i FROM (SELECT y.i "
         "FROM t2 y WHERE y.s < 2) e)", 1},
        {"SELECT d.id FROM (SELECT x.id, x.i, x.s FROM t1 x) d WHERE d.s = (SELECT COUNT(*) FROM (SELECT y.i FROM t2 "
         "y) e WHERE e.i = d.i)", 1},
        {"SELECT x.id FROM t1 x WHERE NOT EXISTS (SELECT * FROM (SELECT y.i FROM t2 y WHERE y.s > 1) e WHERE e.i = "
         "x.i)", 1},
        {"SELECT x.id FROM t1 x WHERE NOT EXISTS (SELECT * FROM t3 z WHERE NOT EXISTS (SELECT * FROM (SELECT y.i, y.s "
         "FROM t2 y) e WHERE e.s = z.s AND e.i = x.i))", 1},
        {"SELECT x.id FROM t1 x WHERE x.i NOT IN (SELECT e.i FROM (SELECT y.i FROM t2 y) e)", 1},
        // a correlated IN of a derived table's column: a semi-join, not = ALL
        {"SELECT x.id FROM t1 x WHERE x.s IN (SELECT d.s FROM (SELECT y.s, y.i FROM t2 y) d WHERE d.i = x.i)", 1},
        {"SELECT x.id FROM t1 x WHERE x.s IN (SELECT d.s FROM (SELECT y.s, y.i FROM t2 y) d, t3 z WHERE d.i = x.i AND "
         "z.s = d.s)", 1},
        {"SELECT x.id FROM t1 x WHERE x.s IN (SELECT d.m FROM (SELECT y.i, COUNT(*) AS m FROM t2 y GROUP BY y.i) d "
         "WHERE d.i = x.i)", 1},
        // the outer query's derived table preserved by an anti-join
        {"SELECT d.id FROM (SELECT x.id, x.i FROM t1 x WHERE x.s <> 1) d WHERE NOT EXISTS (SELECT * FROM t2 y WHERE y.i "
         "= d.i)", 1},
        {"SELECT x.id FROM t1 x WHERE x.i = (SELECT MAX(y.i) FROM t2 y WHERE y.s = x.s AND y.i IN (SELECT z.i FROM t3 "
         "z))", 1},
        {"SELECT x.id FROM t1 x WHERE x.i IN (SELECT y.i + 1 FROM t2 y)", 1},
        {"SELECT x.id FROM t1 x WHERE x.i + 1 IN (SELECT y.i FROM t2 y WHERE y.s = x.s)", 1},
    };
    compare_written(queries);
}

// A subquery whose select list is one aggregate (its root the apply, grouped or not):
// the ordering, = ALL and <> ANY forms aggregate its values again, IN and = ANY read
// them as a set. SQLite's references in the dialect's aggregate forms.
TEST_F(SubqueryDifferential, quantified_forms_over_an_aggregate_return_the_rows_sqlite_returns) {
    const std::string grouped = "(SELECT MAX(y.s) AS m FROM t2 y GROUP BY y.i)";
    const std::string counts = "(SELECT COUNT(*) AS m FROM t2 y WHERE y.s > 1 GROUP BY y.i)";
    const auto over = [](const std::string& set, const char* f) { return "(SELECT " + std::string(f) + "(m) FROM " + set + ")"; };
    const auto none = [](const std::string& set) { return "NOT EXISTS (SELECT 1 FROM " + set + " WHERE m IS NOT NULL)"; };
    const std::vector<std::pair<std::string, std::string>> queries = {
        {"SELECT x.id FROM t1 x WHERE x.s IN (SELECT MAX(y.s) FROM t2 y GROUP BY y.i)",
         "SELECT x.id FROM t1 x WHERE x.s IN (SELECT MAX(y.s) FROM t2 y GROUP BY y.i)"},
        {"SELECT x.id FROM t1 x WHERE x.s = ANY (SELECT COUNT(*) FROM t2 y WHERE y.s > 1 GROUP BY y.i)",
         "SELECT x.id FROM t1 x WHERE x.s IN " + counts},
        {"SELECT x.id FROM t1 x WHERE x.i IN (SELECT MIN(y.i) FROM t2 y)",
         "SELECT x.id FROM t1 x WHERE x.i IN (SELECT MIN(y.i) FROM t2 y)"},
        {"SELECT x.id FROM t1 x WHERE x.s > ALL (SELECT MAX(y.s) FROM t2 y GROUP BY y.i)",
         "SELECT x.id FROM t1 x WHERE x.s > " + over(grouped, "MAX") + " OR " + none(grouped)},
        {"SELECT x.id FROM t1 x WHERE x.s <= ANY (SELECT COUNT(*) FROM t2 y WHERE y.s > 1 GROUP BY y.i)",
         "SELECT x.id FROM t1 x WHERE x.s <= " + over(counts, "MAX")},
        {"SELECT x.id FROM t1 x WHERE x.s = ALL (SELECT MAX(y.s) FROM t2 y GROUP BY y.i)",
         "SELECT x.id FROM t1 x WHERE (x.s = " + over(grouped, "MIN") + " AND x.s = " + over(grouped, "MAX") + ") OR " +
             none(grouped)},
        {"SELECT x.id FROM t1 x WHERE x.s <> ANY (SELECT COUNT(*) FROM t2 y WHERE y.s > 1 GROUP BY y.i)",
         "SELECT x.id FROM t1 x WHERE x.s <> " + over(counts, "MIN") + " OR x.s <> " + over(counts, "MAX")},
        {"SELECT x.id FROM t1 x WHERE x.s < ALL (SELECT MIN(y.s) FROM t2 y WHERE y.i > 100)",
         "SELECT x.id FROM t1 x WHERE x.s < (SELECT MIN(y.s) FROM t2 y WHERE y.i > 100) OR NOT EXISTS (SELECT 1 FROM t2 "
         "y WHERE y.i > 100 AND y.s IS NOT NULL)"},
    };
    compare_forms(queries);
}

// Views named in a subquery's FROM (a plain view, one over a grouping, one over a join)
// unnest as derived tables do: uncorrelated and correlated, anti-joins, a correlated
// count, two levels, the division, a view beside the subquery in the outer query.
TEST_F(SubqueryDifferential, subqueries_over_views_return_the_rows_sqlite_returns) {
    const std::vector<std::string> views = {
        "CREATE VIEW v2 (id, i, s) AS SELECT y.id, y.i, y.s FROM t2 y WHERE y.s > 0",
        "CREATE VIEW g2 (i, m) AS SELECT y.i, COUNT(*) FROM t2 y GROUP BY y.i",
        "CREATE VIEW j3 (i, s) AS SELECT y.i, z.s FROM t2 y, t3 z WHERE y.i = z.i",
    };
    std::string script;
    for (const std::string& v : views) {
        script += v + "; ";
        ASSERT_EQ(sqlite3_exec(db_, v.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << v;
    }
    const Run made = run(script + "print 'made';");
    ASSERT_EQ(made.items, Items{"made"}) << script << made.details;
    const std::vector<std::pair<std::string, int>> queries = {
        {"SELECT x.id FROM t1 x WHERE x.i IN (SELECT v.i FROM v2 v)", 1},
        {"SELECT x.id FROM t1 x WHERE x.i NOT IN (SELECT v.i FROM v2 v)", 1},
        {"SELECT x.id FROM t1 x WHERE EXISTS (SELECT * FROM v2 v WHERE v.i = x.i)", 1},
        {"SELECT x.id FROM t1 x WHERE NOT EXISTS (SELECT * FROM v2 v WHERE v.i = x.i AND v.s = x.s)", 1},
        {"SELECT x.id FROM t1 x WHERE NOT EXISTS (SELECT * FROM v2 v WHERE v.i < x.i)", 1},
        {"SELECT x.id FROM t1 x WHERE x.s = (SELECT COUNT(*) FROM v2 v WHERE v.i = x.i)", 1},
        {"SELECT x.id FROM t1 x WHERE x.s < (SELECT MAX(v.s) FROM v2 v WHERE v.i = x.i)", 1},
        {"SELECT x.id FROM t1 x WHERE x.s > (SELECT MAX(g.m) FROM g2 g)", 1},
        {"SELECT x.id FROM t1 x WHERE x.s IN (SELECT g.m FROM g2 g)", 1},
        {"SELECT x.id FROM t1 x WHERE x.s IN (SELECT g.m FROM g2 g WHERE g.i = x.i)", 1},
        {"SELECT x.id FROM t1 x WHERE x.s IN (SELECT v.s FROM v2 v WHERE v.i = x.i)", 1},
        {"SELECT x.id FROM t1 x WHERE x.s IN (SELECT g.m FROM (SELECT y.i, y.s AS m FROM t2 y) g WHERE g.i = x.i)", 1},
        {"SELECT x.id FROM t1 x WHERE x.s IN (SELECT g.m FROM (SELECT y.i, COUNT(*) AS m FROM t2 y GROUP BY y.i) g "
         "WHERE g.i = x.i)", 1},
        {"SELECT x.id FROM t1 x WHERE EXISTS (SELECT * FROM g2 g WHERE g.i = x.i AND g.m > 1)", 1},
        {"SELECT x.id FROM t1 x WHERE x.s > (SELECT MAX(g.m) FROM g2 g WHERE g.i = x.i)", 1},
        {"SELECT x.id FROM t1 x WHERE x.i IN (SELECT j.i FROM j3 j WHERE j.s > 1)", 1},
        {"SELECT x.id FROM t1 x WHERE EXISTS (SELECT * FROM j3 j WHERE j.i = x.i AND j.s = x.s)", 1},
        {"SELECT x.id FROM t1 x WHERE x.i IN (SELECT y.i FROM t2 y WHERE y.s IN (SELECT v.s FROM v2 v))", 1},
        {"SELECT x.id FROM t1 x WHERE EXISTS (SELECT * FROM t3 z WHERE z.i = x.i AND z.s NOT IN (SELECT v.s FROM v2 "
         "v WHERE v.i = z.i))", 1},
        {"SELECT x.id FROM t1 x WHERE NOT EXISTS (SELECT * FROM t3 z WHERE NOT EXISTS (SELECT * FROM v2 v WHERE v.s = "
         "z.s AND v.i = x.i))", 1},
        {"SELECT v.id FROM v2 v WHERE v.i IN (SELECT w.i FROM v2 w)", 1},
        {"SELECT v.id, x.id FROM v2 v, t1 x WHERE v.i = x.i AND x.s = (SELECT COUNT(*) FROM j3 j WHERE j.i = v.i)", 2},
    };
    compare_written(queries);
}

// Subquery predicates no rule files answer -12829 before anything is sent (a
// correlated scalar with its own grouping, under OR or NOT, a comparison with a set
// of rows, a theta correlation outside an anti-join).
TEST_F(SubqueryDifferential, subqueries_no_rule_files_are_refused) {
    for (const char* sql : {
             "SELECT x.id FROM t1 x WHERE x.s = (SELECT COUNT(*) FROM t2 y WHERE y.i = x.i GROUP BY y.s)",
             "SELECT x.id FROM t1 x WHERE x.i = 1 OR x.i IN (SELECT y.i FROM t2 y)",
             "SELECT x.id FROM t1 x WHERE NOT (x.i IN (SELECT y.i FROM t2 y) AND x.s = 1)",
             "SELECT x.id FROM t1 x WHERE x.i < (SELECT y.i FROM t2 y)",
             "SELECT x.id FROM t1 x WHERE x.s = 1 OR EXISTS (SELECT * FROM t2 y WHERE y.i < x.i)",
             // ANY over a theta correlation with a computed outer side
             "SELECT x.id FROM t1 x WHERE x.i <= SOME (SELECT z.i FROM t3 z WHERE z.s >= x.s + 1)",
         }) {
        const Run r = run(std::string(sql) + "; printall;");
        EXPECT_EQ(r.error, kBadSubquery) << sql << ": " << r.details;
    }
}

// EXISTS and IN over several theta comparisons: joined with the distinct outer values
// some row of S passes, each outer row kept once, a NULL outer value meeting none.
TEST_F(SubqueryDifferential, semi_joins_over_several_theta_comparisons_return_the_rows_sqlite_returns) {
    compare_written({
        {"SELECT ALL x.id FROM t1 x WHERE EXISTS (SELECT * FROM t2 y WHERE y.i < x.i AND y.s > x.s)", 1},
        {"SELECT ALL x.id, x.i FROM t1 x WHERE x.i IN (SELECT y.i FROM t2 y WHERE y.s >= x.s AND y.id <> x.id)", 2},
        {"SELECT ALL x.id, z.id FROM t1 x, t3 z WHERE x.s = z.s AND EXISTS (SELECT * FROM t2 y WHERE y.i > x.i AND "
         "y.s <= z.s)", 2},
    });
}

// Subqueries correlated by a comparison other than an equality of two columns (or
// by an equality with a computed side), under AND: EXISTS and IN keep each outer row
// once when some row of S passes, beside equalities and S's own conditions; NOT
// EXISTS over computed sides keeps the rows none passes.
TEST_F(SubqueryDifferential, theta_correlated_semi_and_anti_joins_return_the_rows_sqlite_returns) {
    const std::vector<std::pair<std::string, int>> queries = {
        {"SELECT x.id, x.v FROM t1 x WHERE EXISTS (SELECT * FROM t2 y WHERE y.i < x.i)", 2},
        {"SELECT x.id, x.v FROM t1 x WHERE EXISTS (SELECT 1 FROM t2 y WHERE x.s <= y.s AND y.v > 'b')", 2},
        {"SELECT x.id, x.v FROM t1 x WHERE EXISTS (SELECT * FROM t2 y WHERE y.s >= x.s AND y.i = x.i)", 2},
        {"SELECT x.id, x.v FROM t1 x WHERE EXISTS (SELECT * FROM t3 z WHERE z.i <> x.i AND z.s = x.s)", 2},
        {"SELECT x.id, x.v FROM t1 x WHERE EXISTS (SELECT * FROM t3 z WHERE z.i = x.s + 1)", 2},
        {"SELECT x.id, x.v FROM t1 x WHERE x.i > 0 AND EXISTS (SELECT * FROM t2 y WHERE y.i + 2 > x.i)", 2},
        {"SELECT x.id, x.v FROM t1 x WHERE x.s IN (SELECT y.s FROM t2 y WHERE y.i < x.i)", 2},
        {"SELECT x.id, x.v FROM t1 x WHERE x.i IN (SELECT y.i FROM t2 y WHERE y.s <> x.s AND y.v < 'c')", 2},
        {"SELECT x.id, x.v FROM t1 x WHERE 2 IN (SELECT z.i FROM t3 z WHERE z.s >= x.s)", 2},
        {"SELECT x.id, x.v FROM t1 x WHERE NOT EXISTS (SELECT * FROM t3 z WHERE z.i <= x.i - 3)", 2},
        {"SELECT x.id, x.v FROM t1 x WHERE NOT EXISTS (SELECT * FROM t2 y WHERE y.s + 1 > x.s AND y.i = x.i)", 2},
        {"SELECT x.id, y.id FROM t1 x, t2 y WHERE x.s = y.s AND EXISTS (SELECT * FROM t3 z WHERE z.i < y.i AND "
         "z.s = x.s)", 2},
        {"SELECT x.s, COUNT(*) FROM t1 x WHERE EXISTS (SELECT * FROM t3 z WHERE z.i > x.i) GROUP BY x.s", 2},
    };
    compare_written(queries);
}

// NOT IN, <> ALL, the ALL forms and NOT EXISTS over S correlated by comparisons
// other than equalities of two columns (computed sides, an equality beside, two outer
// tables or two of S's, a literal x): anti-joins that keep an outer row where no value of S under its
// correlation makes it fail. SQLite's references: NOT IN as written, ALL with the MAX
// or MIN of the values that are not NULL, true over none.
TEST_F(SubqueryDifferential, theta_correlated_not_in_and_all_forms_return_the_rows_sqlite_returns) {
    const auto all = [](const std::string& x, const std::string& op, const std::string& y, const std::string& from,
                        const std::string& where) {
        const std::string over = " FROM " + from + " WHERE " + where;
        const auto bound = [&](const char* f) { return "(SELECT " + std::string(f) + "(" + y + ")" + over + ")"; };
        const std::string none = "NOT EXISTS (SELECT 1" + over + " AND " + y + " IS NOT NULL)";
        const std::string test = op == "="    ? "(" + x + " = " + bound("MIN") + " AND " + x + " = " + bound("MAX") + ")"
                                 : op[0] == '<' ? x + " " + op + " " + bound("MIN")
                                                : x + " " + op + " " + bound("MAX");
        return std::pair<std::string, std::string>{
            "SELECT x.id, x.v FROM t1 x WHERE " + x + " " + op + " ALL (SELECT " + y + over + ")",
            "SELECT x.id, x.v FROM t1 x WHERE " + test + " OR " + none};
    };
    const std::vector<std::pair<std::string, std::string>> queries = {
        {"SELECT x.id, x.v FROM t1 x WHERE x.s NOT IN (SELECT y.s FROM t2 y WHERE y.i <= x.i - 2)", ""},
        {"SELECT x.id, x.v FROM t1 x WHERE x.i NOT IN (SELECT z.i FROM t3 z WHERE z.s + 1 > x.s AND z.v <> 'b')", ""},
        {"SELECT x.id, x.v FROM t1 x WHERE x.i NOT IN (SELECT y.i FROM t2 y WHERE y.s < x.s AND y.v = x.v)", ""},
        {"SELECT x.id, x.v FROM t1 x WHERE x.s <> ALL (SELECT y.s FROM t2 y WHERE y.i > x.i + 1)",
         "SELECT x.id, x.v FROM t1 x WHERE x.s NOT IN (SELECT y.s FROM t2 y WHERE y.i > x.i + 1)"},
        {"SELECT x.id, w.id FROM t1 x, t3 w WHERE x.s = w.s AND x.i NOT IN (SELECT y.i FROM t2 y WHERE y.s < w.i + 1)",
         ""},
        {"SELECT x.id, x.v FROM t1 x WHERE 1 NOT IN (SELECT y.i FROM t2 y WHERE y.s >= x.s - 1)", ""},
        // NOT EXISTS over theta comparisons of two of S's tables, or of two outer ones
        {"SELECT x.id, x.v FROM t1 x WHERE NOT EXISTS (SELECT * FROM t2 y, t3 z WHERE y.id = z.id AND z.s < x.s AND "
         "y.v = x.v)", ""},
        {"SELECT x.id, w.id FROM t1 x, t3 w WHERE x.i = w.i AND NOT EXISTS (SELECT * FROM t2 y WHERE y.s < x.s AND "
         "y.i > w.s)", ""},
        all("x.s", ">", "y.s", "t2 y", "y.i < x.i"),
        all("x.i", "<=", "z.i", "t3 z", "z.s >= x.s + 1 AND z.v < 'c'"),
        all("x.s", "=", "y.s", "t2 y", "y.i <> x.i"),
        all("x.s", ">=", "y.s", "t2 y", "y.i < x.i AND y.v = x.v"),
        all("x.i", "<", "z.s", "t3 z", "z.i - 1 > x.s"),
        all("2", "<", "y.s", "t2 y", "y.i > x.i"),
        {"SELECT x.s, COUNT(*) FROM t1 x WHERE x.i > ALL (SELECT z.i FROM t3 z WHERE z.s < x.s) GROUP BY x.s",
         "SELECT x.s, COUNT(*) FROM t1 x WHERE x.i > (SELECT MAX(z.i) FROM t3 z WHERE z.s < x.s) OR NOT EXISTS "
         "(SELECT 1 FROM t3 z WHERE z.s < x.s AND z.i IS NOT NULL) GROUP BY x.s"},
    };
    compare_forms(queries);
}

// S's values as the comparison reads them: converted to x's type (a REAL cut to an
// INTEGER, SQLite's CAST), computed, or S's one aggregate. A semi-join keeps each outer
// row once however many of S's values convert to x's; NOT IN and <> ALL over a
// grouped or whole-table aggregate are anti-joins on its values.
TEST_F(SubqueryDifferential, converted_computed_and_aggregated_values_of_s_are_compared_as_sqlite_does) {
    const std::vector<std::pair<std::string, std::string>> queries = {
        {"SELECT x.id FROM t1 x WHERE x.i IN (SELECT y.r FROM t2 y)",
         "SELECT x.id FROM t1 x WHERE x.i IN (SELECT CAST(y.r AS INTEGER) FROM t2 y)"},
        {"SELECT x.id FROM t1 x WHERE x.s = ANY (SELECT y.r FROM t2 y WHERE y.i > 0)",
         "SELECT x.id FROM t1 x WHERE x.s IN (SELECT CAST(y.r AS INTEGER) FROM t2 y WHERE y.i > 0)"},
        {"SELECT x.id FROM t1 x WHERE x.i = (SELECT y.d FROM t2 y)",
         "SELECT x.id FROM t1 x WHERE x.i IN (SELECT CAST(y.d AS INTEGER) FROM t2 y)"},
        {"SELECT x.id FROM t1 x WHERE x.i IN (SELECT y.r FROM t2 y WHERE y.s = x.s)",
         "SELECT x.id FROM t1 x WHERE x.i IN (SELECT CAST(y.r AS INTEGER) FROM t2 y WHERE y.s = x.s)"},
        {"SELECT x.id FROM t1 x WHERE x.i NOT IN (SELECT y.r FROM t2 y)",
         "SELECT x.id FROM t1 x WHERE x.i NOT IN (SELECT CAST(y.r AS INTEGER) FROM t2 y)"},
        {"SELECT x.id FROM t1 x WHERE EXISTS (SELECT * FROM t2 y WHERE y.s = x.s AND y.i IN (SELECT z.r FROM t3 z "
         "WHERE z.i = y.i))",
         "SELECT x.id FROM t1 x WHERE EXISTS (SELECT * FROM t2 y WHERE y.s = x.s AND y.i IN (SELECT CAST(z.r AS "
         "INTEGER) FROM t3 z WHERE z.i = y.i))"},
        // a correlated IN of a computed value (it was refused)
        {"SELECT x.id FROM t1 x WHERE x.i IN (SELECT y.i + 1 FROM t2 y WHERE y.s = x.s)", ""},
        {"SELECT x.id FROM t1 x WHERE x.i = ANY (SELECT y.i - y.s FROM t2 y WHERE y.s = x.s AND y.i = x.i)",
         "SELECT x.id FROM t1 x WHERE x.i IN (SELECT y.i - y.s FROM t2 y WHERE y.s = x.s AND y.i = x.i)"},
        // NOT IN over one aggregate (it was refused)
        {"SELECT x.id FROM t1 x WHERE x.s NOT IN (SELECT COUNT(*) FROM t2 y GROUP BY y.i)", ""},
        {"SELECT x.id FROM t1 x WHERE x.s NOT IN (SELECT MAX(y.s) FROM t2 y)", ""},
        {"SELECT x.id FROM t1 x WHERE x.s NOT IN (SELECT SUM(y.s) FROM t2 y WHERE y.i > 100)", ""},
        {"SELECT x.id FROM t1 x WHERE x.i <> ALL (SELECT MIN(y.i) FROM t2 y WHERE y.s > 1 GROUP BY y.s)",
         "SELECT x.id FROM t1 x WHERE x.i NOT IN (SELECT MIN(y.i) FROM t2 y WHERE y.s > 1 GROUP BY y.s)"},
        {"SELECT x.id FROM t1 x WHERE 2 NOT IN (SELECT MAX(y.i) FROM t2 y GROUP BY y.s)", ""},
    };
    compare_forms(queries);
    compare_written({{"SELECT x.s, COUNT(*) FROM t1 x GROUP BY x.s HAVING COUNT(*) NOT IN (SELECT COUNT(*) FROM t2 y "
                      "GROUP BY y.s)", 2}});
}

// EXISTS and IN beside a theta comparison where S's side of an equality is converted
// (a REAL cut to an INTEGER merges values) or computed: S grouped on that side as
// compared keeps each outer row once, the counts per group show a repeated one.
TEST_F(SubqueryDifferential, theta_semi_joins_beside_converted_equalities_keep_each_outer_row_once) {
    const std::vector<std::pair<std::string, std::string>> queries = {
        {"SELECT x.id FROM t1 x WHERE x.i IN (SELECT y.r FROM t2 y WHERE y.s < x.s)",
         "SELECT x.id FROM t1 x WHERE x.i IN (SELECT CAST(y.r AS INTEGER) FROM t2 y WHERE y.s < x.s)"},
        {"SELECT x.id FROM t1 x WHERE x.i = ANY (SELECT y.r FROM t2 y WHERE y.i <> x.s AND y.v < 'c')",
         "SELECT x.id FROM t1 x WHERE x.i IN (SELECT CAST(y.r AS INTEGER) FROM t2 y WHERE y.i <> x.s AND y.v < 'c')"},
        {"SELECT x.id FROM t1 x WHERE x.i IN (SELECT y.r FROM t2 y WHERE y.s >= x.s AND y.i = 1)",
         "SELECT x.id FROM t1 x WHERE x.i IN (SELECT CAST(y.r AS INTEGER) FROM t2 y WHERE y.s >= x.s AND y.i = 1)"},
        {"SELECT x.s, COUNT(*) FROM t1 x WHERE x.i IN (SELECT y.r FROM t2 y WHERE y.s <> x.s) GROUP BY x.s",
         "SELECT x.s, COUNT(*) FROM t1 x WHERE x.i IN (SELECT CAST(y.r AS INTEGER) FROM t2 y WHERE y.s <> x.s) GROUP "
         "BY x.s"},
        {"SELECT x.id FROM t1 x WHERE x.s IN (SELECT z.r FROM t3 z WHERE z.i = x.i + 1 AND z.d > x.d)",
         "SELECT x.id FROM t1 x WHERE x.s IN (SELECT CAST(z.r AS INTEGER) FROM t3 z WHERE z.i = x.i + 1 AND z.d > x.d)"},
        {"SELECT x.id FROM t1 x WHERE EXISTS (SELECT * FROM t2 y WHERE y.d = x.r AND y.i > x.i)", ""},
        {"SELECT x.s, COUNT(*) FROM t1 x WHERE EXISTS (SELECT 1 FROM t3 z WHERE z.i + 1 = x.s AND z.s < x.i) GROUP BY "
         "x.s", ""},
        {"SELECT x.id FROM t1 x WHERE EXISTS (SELECT 1 FROM t2 y WHERE y.i - y.s = x.i AND y.r <> x.r)", ""},
    };
    compare_forms(queries);
}

// x IN (S) over a key of S's one table reads S's rows as they are; a derived table or
// view beside the key's table repeats its values, which are then made distinct. S with
// its key fixed yields one row at most: any scalar comparison reads it.
TEST_F(SubqueryDifferential, a_key_repeated_by_a_derived_table_beside_it_keeps_each_outer_row_once) {
    const int32_t keyed = define("t7", {{"k", dic::kSourceBuiltIn, kInt4, 0}, {"n"}});
    ASSERT_GT(keyed, 0);
    std::vector<std::vector<Value>> rows;
    std::string insert;
    for (int k = -3; k <= 3; ++k) {
        const bool null_n = chance(4);
        rows.push_back({int_value(k), null_n ? Value{} : int_value(k % 2)});
        insert += "INSERT INTO t7 VALUES (" + std::to_string(k) + ", " + (null_n ? "NULL" : std::to_string(k % 2)) + ");";
    }
    fill(keyed, rows);
    const Run made = run("create primary key t7_k on t7.k; print 'made';");
    ASSERT_EQ(made.items, Items{"made"}) << made.details;
    ASSERT_EQ(sqlite3_exec(db_, ("CREATE TABLE t7 (k INTEGER PRIMARY KEY, n INTEGER); BEGIN;" + insert + "COMMIT;").c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    compare_written({
        {"SELECT x.id FROM t1 x WHERE x.i IN (SELECT q.k FROM t7 q WHERE q.n = 1)", 1},
        {"SELECT x.id FROM t1 x WHERE x.i IN (SELECT q.k FROM t7 q, (SELECT z.s FROM t3 z WHERE z.s > 0) d)", 1},
        {"SELECT x.id FROM t1 x WHERE x.i IN (SELECT q.k FROM t7 q, (SELECT z.s FROM t3 z) d WHERE d.s = q.n)", 1},
        // a scalar comparison with S's one row (its key fixed), or with none
        {"SELECT x.id FROM t1 x WHERE x.i < (SELECT q.n FROM t7 q WHERE q.k = 2)", 1},
        {"SELECT x.id FROM t1 x WHERE x.s >= (SELECT q.k FROM t7 q WHERE q.n IS NOT NULL AND q.k = -1)", 1},
        {"SELECT x.id FROM t1 x WHERE x.s <> (SELECT q.k FROM t7 q WHERE q.k = 9)", 1},
    });
}

// Row values ({...} in the dialect, (...) in SQLite) against a subquery's columns: IN,
// = ANY and NOT IN, <> ALL (SQL's rule: a row is kept where S is empty or every row of
// S differs surely in some component), uncorrelated and correlated, literals and NULLs.
TEST_F(SubqueryDifferential, row_values_in_and_not_in_a_subquery_return_the_rows_sqlite_returns) {
    const std::vector<std::pair<std::string, std::string>> queries = {
        {"SELECT x.id FROM t1 x WHERE {x.i, x.s} IN (SELECT y.i, y.s FROM t2 y)",
         "SELECT x.id FROM t1 x WHERE (x.i, x.s) IN (SELECT y.i, y.s FROM t2 y)"},
        {"SELECT x.id FROM t1 x WHERE {x.s, x.v} = ANY (SELECT z.s, z.v FROM t3 z WHERE z.i > 0)",
         "SELECT x.id FROM t1 x WHERE (x.s, x.v) IN (SELECT z.s, z.v FROM t3 z WHERE z.i > 0)"},
        {"SELECT x.id FROM t1 x WHERE {x.i, x.s + 1} IN (SELECT y.i - 1, y.s FROM t2 y)",
         "SELECT x.id FROM t1 x WHERE (x.i, x.s + 1) IN (SELECT y.i - 1, y.s FROM t2 y)"},
        {"SELECT x.id FROM t1 x WHERE {x.i, x.s} NOT IN (SELECT y.i, y.s FROM t2 y)",
         "SELECT x.id FROM t1 x WHERE (x.i, x.s) NOT IN (SELECT y.i, y.s FROM t2 y)"},
        {"SELECT x.id FROM t1 x WHERE {x.i, x.s} <> ALL (SELECT z.i, z.s FROM t3 z WHERE z.v > 'b')",
         "SELECT x.id FROM t1 x WHERE (x.i, x.s) NOT IN (SELECT z.i, z.s FROM t3 z WHERE z.v > 'b')"},
        {"SELECT x.id FROM t1 x WHERE {1, x.s} NOT IN (SELECT y.i, y.s FROM t2 y)",
         "SELECT x.id FROM t1 x WHERE (1, x.s) NOT IN (SELECT y.i, y.s FROM t2 y)"},
        {"SELECT x.id FROM t1 x WHERE {x.i, x.s} NOT IN (SELECT y.i, y.s FROM t2 y WHERE y.v = x.v)",
         "SELECT x.id FROM t1 x WHERE (x.i, x.s) NOT IN (SELECT y.i, y.s FROM t2 y WHERE y.v = x.v)"},
        {"SELECT x.id FROM t1 x WHERE {x.i, x.s} NOT IN (SELECT y.i, y.s FROM t2 y WHERE 1 = 0)",
         "SELECT x.id FROM t1 x WHERE (x.i, x.s) NOT IN (SELECT y.i, y.s FROM t2 y WHERE 1 = 0)"},
    };
    compare_forms(queries);
}

// Correlations between an INTEGER and a SMALLINT column, compared through the
// translation's conversion on either side (they were refused).
TEST_F(SubqueryDifferential, correlations_between_integers_of_two_sizes_return_the_rows_sqlite_returns) {
    compare_written({
        {"SELECT x.id FROM t1 x WHERE EXISTS (SELECT * FROM t2 y WHERE y.s = x.i)", 1},
        {"SELECT x.id FROM t1 x WHERE EXISTS (SELECT * FROM t2 y WHERE y.i = x.s AND y.v > 'b')", 1},
        {"SELECT x.id FROM t1 x WHERE NOT EXISTS (SELECT * FROM t2 y WHERE y.i = x.s)", 1},
        {"SELECT x.id FROM t1 x WHERE NOT EXISTS (SELECT * FROM t2 y WHERE y.s = x.i AND y.i = x.i)", 1},
        {"SELECT x.id FROM t1 x WHERE x.i IN (SELECT y.i FROM t2 y WHERE y.s = x.i)", 1},
        {"SELECT x.id FROM t1 x WHERE x.s = (SELECT COUNT(*) FROM t2 y WHERE y.i = x.s)", 1},
        {"SELECT x.id FROM t1 x WHERE x.i > (SELECT MAX(y.i) FROM t2 y WHERE y.s = x.i)", 1},
        {"SELECT x.id FROM t1 x WHERE x.i NOT IN (SELECT y.i FROM t2 y WHERE y.s = x.i)", 1},
        {"SELECT x.id FROM t1 x WHERE NOT EXISTS (SELECT * FROM t3 z WHERE NOT EXISTS (SELECT * FROM t2 y WHERE "
         "y.i = z.s AND y.s = x.i))", 1},
    });
}

// MIN, MAX, SUM and COUNT correlated by theta comparisons, or by an equality whose S
// side is converted (a REAL equal to an INTEGER) or computed: computed once per
// distinct outer key, so an outer key repeated over rows counts S's rows once, a NULL
// key meets no row of S, and a COUNT over no row is 0; beside a join and an outer join.
TEST_F(SubqueryDifferential, aggregates_correlated_by_theta_or_converted_comparisons_return_the_rows_sqlite_returns) {
    compare_written({
        {"SELECT ALL x.id FROM t1 x WHERE x.i > (SELECT MIN(y.i) FROM t2 y WHERE y.s > x.s)", 1},
        {"SELECT ALL x.id, x.s FROM t1 x WHERE x.i <= (SELECT SUM(y.i) FROM t2 y WHERE y.s >= x.s AND y.v < 'c')", 2},
        {"SELECT ALL x.id FROM t1 x WHERE x.s = (SELECT COUNT(*) FROM t2 y WHERE y.i < x.i)", 1},
        {"SELECT ALL x.id FROM t1 x WHERE 1 > (SELECT COUNT(*) FROM t2 y WHERE y.s <> x.s AND y.d > x.d)", 1},
        {"SELECT ALL x.id FROM t1 x WHERE x.s < (SELECT MAX(y.s) FROM t2 y WHERE y.r = x.i)", 1},
        {"SELECT ALL x.id FROM t1 x WHERE x.i >= (SELECT MAX(z.i) FROM t3 z WHERE z.s + 1 = x.s AND z.id > x.id)", 1},
        {"SELECT ALL x.s, COUNT(*) FROM t1 x WHERE x.i = (SELECT MIN(y.i) FROM t2 y WHERE y.d > x.d) GROUP BY x.s", 2},
        {"SELECT ALL x.id, z.id FROM t1 x, t3 z WHERE x.s = z.s AND z.i < (SELECT MAX(y.i) FROM t2 y WHERE y.i < x.i)",
         2},
        {"SELECT ALL x.id, z.id FROM t1 x LEFT OUTER JOIN t3 z ON x.i = z.i WHERE x.s >= (SELECT COUNT(*) FROM t2 y "
         "WHERE y.s < z.s)", 2},
    });
}

TEST_F(SubqueryDifferential, aggregates_and_subqueries_over_tcp_return_the_rows_sqlite_returns) {
    constexpr int kStatements = 12;
    std::vector<Statement> statements;
    for (int n = 0; n < kStatements; ++n) statements.push_back(generate());
    compare_over_tcp(statements);
}

}  // namespace
}  // namespace qx::test

