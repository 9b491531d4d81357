// Subqueries in conditions: the counting pass that prepares a query holding them and
// the unnesting of the forms without correlation, and of those correlated by
// equalities, into joins and aggregates.
//
// 1. Counting runs before anything is rewritten: query levels nested deeper than the
//    frame stack answer -12829, and NOT over EXISTS becomes NOT EXISTS (FOR ALL under
//    a NOT EXISTS level, EXISTS again inside a FOR ALL level). The renumbering then
//    gives every subquery's tables entries of the outermost header and numbers the
//    whole tree against it: a subquery's own relations are those under its root, any
//    other relation one of its columns names is an enclosing level's (a correlation).
// 2. A semi-join keeps each outer row once: x IN (S) and x = ANY (S) join the outer
//    relation with S's result grouped on its column (an apply per group with the
//    column passed through and COUNT(*)), and compare x with that column. A conversion
//    over S moves into S's project first, so S's values are made distinct as
//    converted. Over the key of S's one table S's rows are distinct already: S's table
//    joins the outer FROM part and S's WHERE the outer conditions (`link_restrict`);
//    where S is grouped its WHERE stays below the grouping. Row values {x1, ..., xn}
//    join S's distinct rows on every component.
// 3. EXISTS becomes COUNT(*) > 0, NOT EXISTS COUNT(*) = 0; a scalar aggregate is
//    computed once; the ordering ANY and ALL forms compare with MIN or MAX, ALL also
//    holding over an empty S (COUNT(s) = 0); x = ALL (S) is (x = MIN AND x = MAX) OR
//    COUNT(s) = 0 and x <> ANY (S) is x <> MIN OR x <> MAX. Each computed relation is
//    joined to the restriction's child; the predicate compares with its columns.
// 4. Correlated only by equalities s.col = outer.col (top-level conjuncts of S's
//    WHERE): EXISTS, IN, = ANY and = group S on the joined columns and the equalities
//    join it (IN, = ANY and = over a column of S's tables or derived tables only); MAX, MIN, SUM and AVG are computed per group of S's correlation columns
//    (an outer row without a group is dropped, as its comparison with NULL would be).
//    A COUNT (correlated to one outer relation) and the quantified forms are computed
//    per group too and joined outer, the restriction's child preserved; their counts
//    are read through nvl(count, 0).
// 5. Anti-joins (`unnest_notin`): a correlated NOT EXISTS, and NOT IN and <> ALL with
//    or without correlation, join S's rows grouped on the columns the join reads,
//    with COUNT(*), outer on a condition (the correlation; for NOT IN also y = x OR
//    y IS NULL OR x IS NULL, SQL's rule, for each component of a row value; S's one
//    aggregate is grouped on as a column); the outer rows kept are those with a NULL
//    count. Theta correlations are accepted here, over one pair of relations, also
//    with computed sides or over several relations (NOT EXISTS: the comparisons as
//    written). NOT IN, <> ALL
//    and x op ALL (S) over correlations not all equalities of two columns (computed
//    sides, several outer relations) join on the correlation as written and a test
//    of S's value y that makes x fail: for op ALL, which reads S's values that are
//    not NULL, NOT (x op y) OR (x IS NULL AND y IS NOT NULL).
// 5a. EXISTS and x IN (S) correlated by one comparison other than an equality of two
//    columns (s op o, o perhaps computed), beside equalities: o op' ANY (S's s over
//    the rows that pass the rest; for IN with y = x added), op' the mirror of op,
//    which 3 and 4 answer with S's MIN or MAX: each outer row once, none multiplied.
//    x op ANY (S) over a correlation the quantified rules decline is EXISTS with
//    x op y added to S's WHERE (IN so only once the rules here declined it).
// 5b. EXISTS over several comparisons none of these answers (each outer side a column
//    K, perhaps converted): S's rows joined with copies of the outer tables K reads
//    (appended header entries), grouped on the copies' K columns; the outer rows join
//    those groups on K = K', one group at most each. A NULL in K meets no group, as
//    it passes no comparison that reads it.
// 5c. A scalar comparison with S's one aggregate correlated by comparisons the rules
//    for columns do not take (theta ones, equalities converting or computing a side),
//    each outer side a column (perhaps converted) of one outer table: the distinct
//    outer keys of a copy of that table are joined with S on the comparisons as
//    written, grouped on the key with the aggregate, and joined back on the key (a
//    COUNT outer, read through nvl).
// 6. A subquery inside an unnested one reaches the outermost level with it and is
//    unnested in the next round; it may refer to the tables it came with, not to the
//    outermost query's, which the unnested one hides.
// 6'. S may read derived tables (their tables are the outermost header's already);
//    their columns may be correlated, grouped and joined on like S's own.
// 6a. FOR ALL (the division, NOT EXISTS (e WHERE NOT EXISTS (S))): the distinct e.x of
//    a one-table e are counted, and so are the distinct s.y of S joined with a copy of
//    e on its one equality s.y = e.x; they must be equal, and no e.x NULL. S may be
//    correlated with the outermost query by equalities: counted per group, joined
//    outer, read through nvl.
// 6b. A restriction holding subqueries over a user's outer joins: the unnested
//    relations join its FROM part, which the join trees then keep as it is, so its
//    outer joins are built here as nested loops (the relations no outer join
//    null-extends first, each null-extended one joined outer on its ON conditions);
//    a full outer join keeps a FROM part of its own under a keyless sort, restricted
//    by every conjunct without a subquery, which the join trees build as they build it
//    alone; one without an equality is left to the join trees' refusal.
// 7. Only a top-level conjunct of a restriction is rewritten (there UNKNOWN and FALSE
//    are alike). A scalar comparison with a non-aggregated S other than = answers
//    -12829, and so does every subquery left after the rounds (under OR or NOT, in a
//    value, other FOR ALL shapes, a theta correlation elsewhere, a level referring to
//    one it is not unnested with): the data server does not evaluate subquery
//    expressions. A subquery without a FROM part (a tree the compiler does not build)
//    answers -12828, or -12829 where it would be joined as a set.
#pragma once

#include <cstdint>
#include <vector>

#include "query/tree/tree_nodes.h"

namespace qx {

struct SubqueryCounts {
    uint16_t tables;   // of every subquery, a FOR ALL subquery's twice
    uint16_t derived;  // projects, applies, set operations at every level
    int16_t error;     // 0 or -12829
};

// The counting pass over the outermost tree (it rewrites NOT EXISTS in place).
void count_subq_relation(RelationNode* root, SubqueryCounts* counts);

// A subquery's place in the outermost header while the query is optimised (kept
// here, beside the tree: the subquery's own header is the translation's).
inline constexpr uint16_t kSubqueryAggregated = 1;  // an apply in its level, or EXISTS's operand
inline constexpr uint16_t kSubqueryCorrelated = 2;  // its tree reads a column of an enclosing level
struct SubqueryMark {
    const SubqueryNode* subquery;
    uint16_t flags;   // (first entry << 2) | kSubqueryCorrelated | kSubqueryAggregated
    uint16_t tables;  // its own tables, from the first entry on
    int16_t end;      // one past the entries of it and of the subqueries inside it
    int16_t copy;     // the second copy of its tables (it holds a FOR ALL), or -1
    int16_t first() const { return static_cast<int16_t>(flags >> 2); }
};

// The renumbering after the counting: *query is replaced by a header with room for
// every subquery's tables (`subquery_tables`, the counting's figure), appended in the
// tree's order; each level's relation numbers raised by its first entry, outer
// columns made ordinary columns of their level's numbering, a mark per subquery in
// `marks` (tree order). 0, -12829 (frame stack full), -12844 (a missing node, more
// tables than counted), -12593.
int16_t adjust_subquerys(QueryHeader** query, uint16_t subquery_tables, std::vector<SubqueryMark>* marks);

// Counting, then the unnesting of the forms of 2 to 6: *query is replaced by a
// header with room for the merged subqueries' tables. 0, -12829 or -12593.
int16_t unnest_subqueries(QueryHeader** query);

// Once the table entries exist: the base relations an outer join built here
// null-extends (its second input, not below a computed relation) are marked so, and
// no rule takes their columns for NOT NULL ones.
void mark_null_extended_sides(RelationNode* root);

// Once the FROM parts are rebuilt: a keyless sort the unnesting preserved (over a FROM
// part of its own) gives its child the preserved flag, which the data server reads.
void carry_preserved_sides(RelationNode* root);

}  // namespace qx
