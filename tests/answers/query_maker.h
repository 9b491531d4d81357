// The seeded generator of queries over the tables of answer_data.h. Each family puts its
// shape in every query and takes the other shapes by chance, so that they combine:
//   inner_joins     2-4 tables joined by equalities on keys, indexed and plain columns
//   outer_joins     LEFT, RIGHT and full OUTER joins of two or three tables (a third
//                   joined to the second's right side, or chained after the first's ON
//                   with its ON naming the second or the first), ON equalities, other
//                   comparisons of the two tables beside them or alone, filters on either
//                   side, IS NULL and comparisons of a column with itself, or an ON of
//                   filters (and a sum of both sides) only, beside tables joined in WHERE
//                   and subquery predicates
//   restrictions    AND, OR, NOT over comparisons, BETWEEN, IN lists with NULL, LIKE
//                   with and without ESCAPE, IS [NOT] NULL, ranges on indexed columns
//   grouping        GROUP BY and HAVING over joins, COUNT(*), COUNT(DISTINCT), SUM, AVG,
//                   MIN, MAX, with and without DISTINCT
//   distinct        DISTINCT with repeated items, items not led by an index's column,
//                   over joins on keys
//   ordering        ORDER BY over index ranges, joins and groups, ascending and descending
//   set_operations  2-4 operands of UNION, UNION ALL, MINUS and INTERSECT (ALL forms
//                   included), operands DISTINCT or restricted, ORDER BY after them
//   subqueries      IN, NOT IN, EXISTS, NOT EXISTS, ALL, ANY and aggregate subqueries,
//                   uncorrelated and correlated
//   theta_subqueries EXISTS, NOT EXISTS, IN and NOT IN correlated by a comparison other
//                   than an equality of two columns (computed sides now and then), beside
//                   equalities, under AND (theta_family.cpp)
//   nested_outer_joins outer joins inside set operations' operands and derived
//                   tables, and beside a subquery in WHERE (nested_outer_family.cpp)
// SQLite's text of each part follows the dialect where its answer is defined otherwise
// (see the reference texts in query_maker.cpp).
#pragma once

#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "tests/answers/query_shape.h"

namespace qx::test::answers {

enum class Family {
    kInnerJoins,
    kOuterJoins,
    kRestrictions,
    kGrouping,
    kDistinct,
    kOrdering,
    kSetOperations,
    kSubqueries,
    kThetaSubqueries,
    kNestedOuterJoins
};
inline constexpr int kFamilyCount = 10;
const char* family_name(Family f);

class QueryMaker {
  public:
    QueryMaker(std::vector<TableDef> tables, uint32_t seed);
    Query make(Family f);

  private:
    struct Bound {
        TableRef ref;
        const TableDef* table;
    };
    using Scope = std::vector<Bound>;

    int pick(int n);
    bool chance(int one_in);

    const TableDef& some_table(bool empty_too = true);
    Bound bind(const TableDef& t);
    const ColumnDef& some_column(const TableDef& t);
    const ColumnDef* column_of_kind(const TableDef& t, Kind k, bool exact);
    std::string literal(Kind k);

    // Conditions over the tables of a scope.
    Cond atom(const Scope& scope);
    Cond filter(const Bound& b);
    Cond condition(const Scope& scope, int depth);
    // An equality of a column of a and one of b (another comparison now and then when
    // `theta`).
    Cond equality(const Bound& a, const Bound& b, bool theta = true);
    // A comparison other than = of a column of a and one of b.
    Cond theta_join(const Bound& a, const Bound& b);
    Cond subquery(const Scope& outer);
    // theta_family.cpp
    Cond theta_subquery(const Scope& outer);
    Query theta_subqueries();
    // nested_outer_family.cpp: an outer join of two new tables (both bound into
    // *scope), a derived table over one (*distinct: its rows DISTINCT), and the
    // family's queries
    FromItem outer_item(Scope* scope);
    Bound derived_outer_join(bool* distinct);
    Query nested_set_operation();
    Query nested_outer_joins();

    Item column_item(const Bound& b, const ColumnDef& c);
    Item item(const Scope& scope);
    Item aggregate(const Scope& scope, const std::string& distinct_argument);

    // A SELECT block: its FROM list (with an outer join first when `outer`) and
    // join conditions, items and restrictions.
    Select select(Scope* scope, int tables, bool outer);
    void restrict(Select* s, const Scope& scope, int most);
    void group(Select* s, const Scope& scope);
    void order(Query* q);
    Query set_operations();

    std::vector<TableDef> tables_;
    std::deque<TableDef> derived_;  // the derived tables of the query being made
    std::mt19937 random_;
    int aliases_ = 0;
};

}  // namespace qx::test::answers
