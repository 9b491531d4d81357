// Aggregates and subqueries typed into a session over "mem" (and a subset over TCP)
// compared with SQLite over the generated tables: COUNT(*), COUNT(x), COUNT(DISTINCT
// x), SUM, MIN and MAX with and without GROUP BY and HAVING, GROUP BY without
// aggregates, DISTINCT; uncorrelated IN, = ANY, EXISTS and NOT EXISTS, scalar
// aggregates, = with a one-column subquery, the ordering ANY and ALL forms, = ALL and
// <> ANY in WHERE and HAVING. SQLite has no ANY or ALL: their references are written
// with MIN, MAX and EXISTS of the non-NULL values, the dialect's rule.
#include "tests/client/differential/differential_fixture.h"

namespace qx::test {
namespace {

class SubqueryDifferential : public DifferentialTables {
  protected:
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
        switch (pick(9)) {
            case 0: ours = *reference = x + " IN " + sub; break;
            case 1:
                ours = x + " = ANY " + sub;
                *reference = x + " IN " + sub;
                break;
            case 2: ours = *reference = (chance(2) ? "NOT " : "") + std::string("EXISTS (SELECT * FROM ") + s.from + ")"; break;
            case 3: {
                const char* agg[] = {"COUNT(*)", "MAX(", "MIN(", "SUM(", "COUNT(DISTINCT "};
                const int k = pick(5);
                const std::string item = k == 0 ? agg[0] : std::string(agg[k]) + s.column + ")";
                ours = *reference = x + " " + kOps[pick(6)] + " (SELECT " + item + " FROM " + s.from + ")";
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
            default:
                ours = x + " <> ANY " + sub;
                *reference = "(" + x + " <> " + min + " OR " + x + " <> " + max + ")";
                break;
        }
        return ours;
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

TEST_F(SubqueryDifferential, aggregates_and_subqueries_over_tcp_return_the_rows_sqlite_returns) {
    constexpr int kStatements = 12;
    std::vector<Statement> statements;
    for (int n = 0; n < kStatements; ++n) statements.push_back(generate());
    compare_over_tcp(statements);
}

}  // namespace
}  // namespace qx::test
