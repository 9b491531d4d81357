// The join array: the conditions of one FROM part taken apart into conjuncts and filed
// by the relations they reference, and the relations the joins are rebuilt from.
//
// 1. The relations of a FROM part are its base tables and the subtrees taken whole
//    (derived tables, views, aggregates), numbered 0.. in ascending relation index.
// 2. Chains hold their conditions newest first; an equal condition is kept once
//    (add_to_chain). Everything a chain holds is owned by the array until it is placed;
//    free_join_array frees what is left and counts it.
// 3. An equality is filed as a join condition only between two plain columns of the
//    same type that the data server orders alike on both sides (no collating
//    sequence); every other comparison of two relations is a theta condition. In a
//    SELECT, an equality of the same type whose operand is computed from one base
//    table (no division, no text) has that operand replaced by a derived column
//    {-1, n} which the table's access path projects (build_join_col), and joins.
// 4. Outer joins: the comparisons of codes 4-6 between two relations, also under OR
//    and NOT, name the outer pairs (set_outer_pairs). A conjunct in ON form (holding an
//    outer code) is filed with plain codes: on a relation null-extended in one pair
//    (and preserved in none) as its restriction, on one preserved in one pair (and
//    null-extended in none, or in that pair only, which keeps both) as that pair's
//    residual, a key equality of a pair as its join condition (as its residual where
//    the data server cannot merge on it, 3), any other comparison of a pair as its
//    residual; `c = TRUE` in ON form (an ON condition without a
//    comparison of its own) is filed as c. An ON-form conjunct that the rules folded
//    from a filter of one relation (an IS NULL test of a NOT NULL column) is filed as
//    that filter (filter_relation); any other that reads no column (a constant) is the
//    residual of the part's one outer pair, a MAYBE as FALSE; one
//    over more than two relations (an ON filter of a table joined before the join,
//    tied to its pair) is the residual of the one outer pair its key comparisons name,
//    and that pair's join is refused where its two parts do not hold every relation of
//    its residual (a relation of no outer pair that an inner pair joins to one of them
//    only is inner-joined to that part first); one that names several pairs as c OR
//    (A AND B) (two ties sharing c, joined by the rules' distributivity) is filed as
//    c OR A and c OR B. A plain
//    conjunct that
//    reads a null-extended relation is applied above the outer join (complex chain).
//    A pair without a key, and a two-sided pair with a residual, are joined by a
//    nested loop (the keys then in the residual). Refused (-12455): an ON-form
//    conjunct of another shape, or with a comparison in ON form over two relations of
//    no outer pair (one over a single relation is a test the rules made, x IS NULL OR
//    x = 5 as x *= 5), a constant beside several outer pairs. The outer joins are built in
//    ascending pair order, each over the parts that hold its two relations: every
//    relation under a null-extended side is null-extended by it, and a plain conjunct
//    that reads one waits for all the relations of every such join (outer_joined).
#pragma once

#include <bitset>
#include <cstdint>
#include <vector>

#include "client/optimiser/state/opt_state.h"
#include "client/optimiser/state/relation_walk.h"
#include "query/tree/tree_nodes.h"

namespace qx {

using Chain = std::vector<ExpressionNode*>;  // newest first
using JoinSet = std::bitset<256>;             // relations of the join array

// Access flag (byte 2) of an outer join's input whose unmatched rows are kept.
inline constexpr uint8_t kAccessOuterSide = 0x02;
// Access flag of a project that computes join columns.
inline constexpr uint8_t kAccessComputedColumns = 0x20;
// Result flag (byte 3) of a restrict that is always false.
inline constexpr uint8_t kResultAlwaysFalse = 0x08;

// JoinPair::preserved: the sides whose rows an outer join keeps.
inline constexpr uint8_t kPreservedLower = 0x01;
inline constexpr uint8_t kPreservedHigher = 0x02;

struct JoinPair {
    Chain equal;  // equi-join conditions, the lower relation's column first
    Chain theta;  // every other condition of the pair (an outer join's residual)
    uint8_t preserved = 0;  // an outer pair: kPreserved* bits
};

struct JoinRelation {
    RelationNode* node;  // a base relation, or a subtree taken whole
    int16_t relation;    // the table entry of a base relation, else the lowest index inside
    bool base;
    RelationSet relations;  // relation indexes inside
    Chain sargable;         // column op literal(s): what an index may serve
    Chain other;            // the other restrictions
    std::vector<ProjectSpec> computed;  // derived columns its access path projects, newest first
    uint8_t null_extended = 0;  // outer pairs that null-extend it
    uint8_t preserved = 0;      // outer pairs that keep its rows
    // The relations of every outer join under whose null-extended side it lies (its own
    // pairs' and those built over it); none when no outer join null-extends it.
    JoinSet outer_joined;
};

struct JoinArray {
    std::vector<JoinRelation> relations;
    std::vector<JoinPair> pairs;  // pair_entry(i, j) - 1
    Chain complex;                // conditions applied once all their relations are joined
    // The false flag of this FROM part: a restriction of an inner-joined relation
    // folded to FALSE, so every relation built afterwards is empty too; or a conjunct
    // of no relation FALSE or MAYBE, set before any relation is built.
    bool always_false = false;
};

// The pair entry (from 1) of relations i < j (from 0) among n: P - (n - I + 1)(n - I)/2
// + J - I with I = i + 1, J = j + 1, P = n(n - 1)/2.
uint32_t pair_entry(uint32_t i, uint32_t j, uint32_t n);
JoinPair& join_pair(JoinArray* array, int i, int j);

// Prepends unless an equal expression is in the chain already (the new one is freed).
void add_to_chain(Chain* chain, ExpressionNode* expression);
// Files a join condition between relations i and j (mirrored when j < i).
void link_join_expr(JoinArray* array, OperatorNode* comparison, int i, int j);
// The relations an expression references; false when it holds a subquery or a column
// no relation of the array delivers.
bool set_expr_tmap(const JoinArray& array, const ExpressionNode* expression, JoinSet* set);
// The outer pairs the conditions' key comparisons name (4).
void set_outer_pairs(JoinArray* array, const std::vector<ExpressionNode*>& conditions);
// Files every conjunct of the condition (which it takes over): restrictions, join
// conditions, complex conditions. 0, or -12455 for an outer-join shape that cannot be
// placed (4; the conjunct is kept in the complex chain and freed with the array).
int16_t opt_join_expr(JoinArray* array, ExpressionNode* condition);
// Copies restrictions across the equalities of base-table columns until a round copies
// nothing; over an outer pair only from a preserved side to a null-extended one. 0, -12593, or -12455 for a restriction of unexpected shape.
int16_t distribute_restrict(JoinArray* array);
// The chain's conditions ANDed into one; the chain is emptied. Null when it was empty
// or memory ran out (everything is freed then).
ExpressionNode* append_rest_expr(Chain* chain);
// build_theta_expr: the theta chains of every pair {i, a} with i in `joined`, first for
// i < a, then for i > a, each oldest first, ANDed into *out (each element becomes
// element AND *out) and emptied. 0 or -12593 (*out freed; the rest stays filed).
int16_t build_theta_expr(JoinArray* array, int a, const JoinSet& joined, ExpressionNode** out);
// complex_expr: the complex conditions that reference relations, all in `joined`, taken
// out newest first and ANDed into *out likewise. 0 or -12593.
int16_t complex_expr(JoinArray* array, const JoinSet& joined, ExpressionNode** out);
// Puts the condition over *relation: into the other condition of a join (no IS NULL
// test inside, no outer join, no record access), into a restrict's condition, or a new
// restrict. Null does nothing.
int16_t build_restriction(ExpressionNode* condition, RelationNode** relation);
// The restrictions of relation i over *relation, optimised again; a TRUE result drops
// them. 0 or a code.
int16_t build_restrict_rel(JoinArray* array, int i, RelationNode** relation);
// Flags the restrict over relation i always false; unless an outer join is in the
// array, every relation built afterwards gets an always-false restrict too.
void set_always_false(JoinArray* array, int i, RelationNode* restrict);
// The derived columns of relation i projected over *relation, with the used columns
// of its table (columns 1..column_count) passed on. 0 or a code.
int16_t build_project_rel(JoinArray* array, int i, const ColumnSet* used, int column_count, RelationNode** relation);
// Frees what the array still holds; the number of conditions and projection specs
// freed.
int free_join_array(JoinArray* array);

// The walk's filing into the query's array (2 of state/relation_walk.h): the conjuncts
// of *condition over the relations `leaves` that the rebuild would file alike are
// filed; a filed conjunct leaves its place, an AND with one operand left gives way to
// it, and *condition is null when everything was filed. 0 or a code.
int16_t file_walk_conjuncts(JoinArray* array, const RelationSet& leaves, ExpressionNode** condition);

// A FROM part whose relation k stands for the relation index keys[k] (a base table's
// entry, a project's own index), its outer pairs set, takes the query array's filings
// of its relations: their projection specs move to the part's relations, and their
// conditions into the part's chains as they stand where filing them again would put
// them there in the same order (no outer pair in the part, a pair numbered the same
// way round); the others, each chain oldest first, are appended to *conditions, to be
// filed before anything else.
void take_walk_filings(JoinArray* part, const std::vector<int16_t>& keys, std::vector<ExpressionNode*>* conditions);
// What the FROM part could not place goes back to the query array (free_join_array()
// counts it); the number of elements that found no place there, freed.
int give_back_leftovers(JoinArray* part, const std::vector<int16_t>& keys);

}  // namespace qx
