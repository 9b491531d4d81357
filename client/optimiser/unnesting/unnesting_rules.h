// What the unnesting's files share (private to this folder): the rewrite state, the
// record of one rewrite, the correlation of a subquery, and the helpers the rules call
// across files. The rules themselves are described in unnesting.h.
//
//   subquery_correlation.cpp  what a subquery's tree reads: its own relations, the
//                             columns of enclosing levels, its correlation conditions
//   unnesting_nodes.cpp       the nodes the rules build, and S taken apart
//   aggregate_rewrites.cpp    EXISTS, NOT EXISTS, the quantified forms, NOT IN and <> ALL
//   join_unnesting.cpp        semi-joins and scalar subqueries without correlation
//   correlated_aggregates.cpp correlated subqueries grouped and joined back, anti-joins
//   for_all_rewrite.cpp       FOR ALL, the division
//   theta_correlation.cpp     EXISTS and IN correlated by a theta comparison as
//                             quantified ones, or grouped on converted equalities;
//                             NOT EXISTS over computed comparisons,
//                             NOT IN and ALL over theta ones as anti-joins
//   comparison_semi_join.cpp  x op ANY (S) over such comparisons as EXISTS with
//                             x op y added; EXISTS over several comparisons
//                             as a join with the distinct outer values they read
//   theta_aggregates.cpp      a correlated aggregate over theta or converted
//                             correlations, per distinct outer key
//   link_operations.cpp       a rewrite linked into the outer query
//   user_outer_joins.cpp      a user's outer joins beside unnested relations
//   unnesting_driver.cpp      the predicates of a restriction routed to the rules; rounds
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "client/optimiser/unnesting/unnesting.h"
#include "query/tree/tree_nodes.h"

namespace qx::unnesting {

constexpr uint32_t kExists = 10;
constexpr uint32_t kForAll = 11;
constexpr uint32_t kBoolOr = 1;
constexpr uint32_t kBoolAnd = 2;

// Access flag 1: the preserved side of an outer join.
constexpr uint8_t kAccessPreservedSide = 0x02;

// ---- what a subquery holds (subquery_correlation.cpp) -------------------------------

// The relations a subquery's tree reads as its own: the base and index relations and
// the derived tables under its root, those of the subqueries inside it included.
// Every other relation one of its columns names is an enclosing level's.
using Relations = std::vector<int16_t>;

struct Scan {
    bool plain = true;  // no database variable, no column of an enclosing level's computed one
    int subqueries = 0;
    int outer = 0;  // columns outside `own` (none counted without it)
    int16_t max_computed = 0;
    const Relations* own = nullptr;
};

// The parts of S's tree the rules read: its root (a project or an apply), the
// restriction directly under it (S's WHERE, or over a grouped S its HAVING), and its
// FROM part. The rest stays whole: the rules move the root's child as it is.
struct SubqueryParts {
    ProjectNode* project = nullptr;  // none under an apply root
    RestrictNode* where = nullptr;
    RelationNode* from = nullptr;  // below the root's projects, applies, groupings, restrictions and sorts
};

// ---- the rewrite state -------------------------------------------------------------------

struct Unnesting {
    QueryHeader** query;
    int16_t next_computed;
    int16_t error;
    std::vector<SubqueryMark> marks;
};

// The subquery operand of a predicate (directly or under one conversion).
struct Operand {
    ExpressionNode** place = nullptr;       // the slot holding the subquery node
    ConversionNode* wrapper = nullptr;      // the conversion over it, if any
    ExpressionNode** holder = nullptr;      // the predicate's slot (the conversion's or the subquery's)
};

// One predicate rewritten: what link_query joins and puts in the predicate's place.
struct Rewrite {
    RelationNode* relation = nullptr;    // joined to the restriction's child
    ExpressionNode* predicate = nullptr;  // takes the old predicate's place
    bool holds_old = false;               // the predicate holds the old one
    ExpressionNode* on = nullptr;         // an outer join's condition
    bool preserve = false;                // an outer join keeping the restriction's child
    RelationNode* second = nullptr;       // joined next, on TRUE
    RelationNode* third = nullptr;        // and then this one
    bool as_table = false;                // `relation` is a table of the FROM part, unbuffered
};

// ---- correlation by equalities -----------------------------------------------------------

struct Correlation {
    ColumnReference inner;  // S's column
    TypeWord inner_type;
    ColumnReference outer;  // the enclosing query's column
    TypeWord outer_type;
    OperatorWord word;      // inner word outer (an equality, or a theta comparison)
    TypeWord inner_cast = 0;  // the type each side is converted to for the comparison, or 0
    TypeWord outer_cast = 0;
};

// The columns of S's relations that an expression reads.
struct InnerColumns {
    Relations own;
    std::vector<std::pair<ColumnReference, TypeWord>>* by;
};

// NOT EXISTS (SELECT ... FROM e WHERE NOT EXISTS (S)), which the counting made EXISTS
// (SELECT ... FROM e WHERE FOR ALL (S)): a middle query of one table e whose other
// conditions read e alone, S correlated with e by one equality s.y = e.x and with the
// outermost query by equalities only.
struct ForAll {
    ExpressionNode** predicate = nullptr;  // FOR ALL (S) among the middle WHERE's conjuncts
    SubqueryNode* s = nullptr;
    std::vector<ExpressionNode**> places;  // S's correlation conditions
    std::vector<Correlation> pairs;        // S's equalities with the outermost query
    Correlation with_e{};                  // s.y = e.x, e.x a column of the middle query
};

// subquery_correlation.cpp
bool holds(const Relations& set, int16_t r);
void scan_expression(void* context, ExpressionNode* node);
void scan_relation(void* context, RelationNode* node);
int16_t highest_computed(RelationNode* root);
Relations own_relations(RelationNode* root);
bool holds_subquery(ExpressionNode* node);
SubqueryParts decompose_subq(RelationNode* root);
bool where_over_from(SubqueryNode* sub);
const SubqueryMark* mark_of(const Unnesting* u, const SubqueryNode* sub);
bool uncorrelated(const Unnesting* u, const SubqueryNode* sub);
bool find_outer_expr(const ExpressionNode* conjunct, const Relations& own, Correlation* out);
bool is_equality(const Correlation& c);
bool one_pair(const std::vector<Correlation>& pairs);
bool correlation(SubqueryNode* sub, std::vector<ExpressionNode**>* places, std::vector<Correlation>* pairs);
void base_relations(void* set, RelationNode* node);
void nested_queries(void* set, RelationNode* node);
bool reachable(RestrictNode* restrict, const std::vector<Correlation>& pairs);
bool drop_correlation(const std::vector<ExpressionNode**>& places);
ExpressionNode* correlation_conditions(ExpressionNode* first, const std::vector<Correlation>& pairs);

// unnesting_nodes.cpp
ColumnReference fresh(Unnesting* u);
ExpressionNode* column(TypeWord type, ColumnReference c);
ExpressionNode* wrapped(const Operand& s, ExpressionNode* value);
ExpressionNode* compare(OperatorWord word, ExpressionNode* a, ExpressionNode* b);
ExpressionNode* copy(const ExpressionNode* e);
ExpressionNode* count_is_zero(ExpressionNode* count);
ExpressionNode* is_null(ExpressionNode* value, bool negated = false);  // IS NOT NULL negated
ExpressionNode* nvl_zero(ExpressionNode* count);
RelationNode* take_root(SubqueryNode* sub);
RelationNode* take_body(SubqueryNode* sub, std::vector<ExpressionNode*>* values);
bool one_column_project(const RelationNode* root);
bool one_row_root(const RelationNode* root);
void collect_conjuncts(ExpressionNode** place, std::vector<ExpressionNode**>* out);

// aggregate_rewrites.cpp
RelationNode* project_aggregate(RelationNode* root, TypeWord type);
Rewrite exists_to_aggregate(Unnesting* u, OperatorNode* p);
Rewrite equal_quant_to_aggregate(Unnesting* u, const Operand& s, const ExpressionNode* x,
                                 const std::vector<Correlation>& pairs, ExpressionNode* theta = nullptr);
Rewrite quantifier_to_aggregate(Unnesting* u, OperatorNode* p, const Operand& s, const std::vector<Correlation>& pairs);

// join_unnesting.cpp
bool is_single_row_rel(const Unnesting* u, const SubqueryNode* sub);
Rewrite unnest_jn(Unnesting* u, RestrictNode* restrict, OperatorNode* p, const Operand& s, OperatorWord word);
Rewrite unnest_a(Unnesting* u, const Operand& s);
Rewrite row_semi_join(Unnesting* u, const CompositeNode* x, SubqueryNode* sub);

// correlated_aggregates.cpp
RelationNode* build_ja2(Unnesting* u, RelationNode* child, const std::vector<std::pair<ColumnReference, TypeWord>>& by,
                        std::vector<AggregateItem> aggregates);
void unnest_ja2(std::vector<std::pair<ColumnReference, TypeWord>>* by, const std::vector<Correlation>& pairs);
int16_t resolve_outer_relation(Rewrite* rw, const std::vector<Correlation>& pairs);
Rewrite correlated_semi_join(Unnesting* u, OperatorNode* p, const Operand* s, const std::vector<Correlation>& pairs);
Rewrite unnest_JA_subq(Unnesting* u, OperatorNode* p, const Operand& s, const std::vector<Correlation>& pairs);
void inner_column(void* context, ExpressionNode* node);
Rewrite unnest_notin(Unnesting* u, RelationNode* body, ExpressionNode* on,
                     std::vector<std::pair<ColumnReference, TypeWord>> by = {});
Rewrite correlated_not_exists(Unnesting* u, OperatorNode* p, const std::vector<Correlation>& pairs);

// link_operations.cpp
bool link_project(Unnesting* u, const Operand& s, TypeWord type, ColumnReference c);
bool link_apply(Unnesting* u, const Operand& s, TypeWord type, const AggregateItem& item, bool outer_count);
bool link_restrict(RelationNode** slot, ExpressionNode** condition);
void preserve(RelationNode* node);
int link_query(Unnesting* u, RestrictNode* restrict, ExpressionNode** place, const Rewrite& rw, bool needs_predicate);
int link_semi_join(Unnesting* u, RestrictNode* restrict, ExpressionNode** place, RelationNode* relation,
                   ExpressionNode* predicate);

// for_all_rewrite.cpp
int16_t append_tables(Unnesting* u, const QueryTableEntry* entries, uint16_t count);
bool for_all_shape(const Unnesting* u, SubqueryNode* middle, ForAll* f);
Rewrite forall_to_aggregate(Unnesting* u, OperatorNode* p, ForAll* f);

// theta_correlation.cpp

// What one side of a comparison reads.
struct Reads {
    const Relations* own = nullptr;
    int inner = 0;  // columns of S's relations
    int outer = 0;  // columns of an enclosing level's
    bool plain = true;  // no subquery, variable, outer computed or computed column
    std::vector<int16_t> inner_relations;
    std::vector<int16_t> outer_relations;
};

// A conjunct of S's WHERE that compares a side over S's columns with a side over the
// enclosing level's, read as `inner word outer`.
struct Theta {
    ExpressionNode** place = nullptr;
    int inner_side = 0;  // the operand that reads S
    OperatorWord word = 0;
    Reads outer;
    Reads inner;
};

void add_once(std::vector<int16_t>* set, int16_t r);
Reads reads_of(const ExpressionNode* e, const Relations& own);
// S's WHERE conjuncts that read the enclosing level, each a comparison of an S side
// with an outer side; false when S reads the enclosing level anywhere else, or holds a
// subquery (S's correlation then is not only these). S's root is a project, or with
// `aggregate_root` an apply.
bool correlation_conjuncts(SubqueryNode* sub, std::vector<Theta>* out, bool aggregate_root = false);
// A plain equality of one of S's columns with one of the enclosing level's, which the
// rules for equalities take.
bool plain_equality(const Theta& t, const Relations& own);
// Every relation the expressions read is joined below the restriction.
bool below(RestrictNode* restrict, const std::vector<int16_t>& relations);
// The conjunct leaves S's WHERE (TRUE in its place); its two sides are handed out.
bool take_sides(const Theta& t, ExpressionNode** inner, ExpressionNode** outer);
bool theta_semi_join(Unnesting* u, RestrictNode* restrict, ExpressionNode** place);
int theta_grouped_semi_join(Unnesting* u, RestrictNode* restrict, ExpressionNode** place);
Rewrite theta_not_exists(Unnesting* u, RestrictNode* restrict, OperatorNode* p);
Rewrite theta_anti_join(Unnesting* u, RestrictNode* restrict, OperatorNode* p, const Operand& s);

// comparison_semi_join.cpp
bool any_as_exists(Unnesting* u, ExpressionNode** place, bool in_form);
int comparisons_semi_join(Unnesting* u, RestrictNode* restrict, ExpressionNode** place);

// theta_aggregates.cpp
Rewrite theta_aggregate(Unnesting* u, RestrictNode* restrict, OperatorNode* p, const Operand& s);

// user_outer_joins.cpp
bool build_user_outer_joins(RestrictNode* restrict);

}  // namespace qx::unnesting
