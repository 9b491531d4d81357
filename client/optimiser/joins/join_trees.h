// Rebuilding the FROM parts of a query from the join array: each base table becomes an
// access path (a scan, or an index relation with its key condition joined to the table
// by record id), with its restrictions above it; relations connected by equalities are
// joined pairwise in ascending relation order with the equalities as join keys and both
// inputs sorted on them unless an index delivers that order; the rest are joined with
// their other conditions; conditions over several relations are applied as soon as
// all of them are present.
//
// 1. Only the outermost query's tree is rebuilt, once, after every expression was
//    optimised; a FROM part is a tree of restricts and joins without keys over base
//    tables and derived tables or views (projects, taken whole after their own FROM
//    parts), also inside the sides of set operations. A FROM part holding another
//    subtree (the unnesting's groupings and applies) keeps its plan.
// 2. A table with computed join columns is read through a project (access flag 0x20)
//    that passes its used columns on and computes the derived columns; an index
//    gives it no order. A restriction folded to FALSE gets result flag 0x08, and
//    without outer joins every relation built after it an always-false restrict.
// 3. An input of a keyed join carries the number of keys in its first byte and is
//    ordered on them: by a sort, or by the index it is read through (access flag
//    0x08, the data server then positions that index at the other side's key).
//    Beside a table read to one row through a unique index (result flag 0x10) neither
//    input is sorted and the equalities are the join's other condition. An input
//    whose join columns hold a key backed by a unique index is flagged 0x01.
// 4. Order is fixed by relation indexes, not by costs: the rewritten FROM order is the
//    user's lever.
#pragma once

#include <cstdint>
#include <vector>

#include "client/optimiser/index_choice/index_choice.h"
#include "client/optimiser/joins/join_array.h"
#include "query/tree/tree_nodes.h"

namespace qx {

// Access flags of a relation node (byte 2).
inline constexpr uint8_t kAccessRecordAccess = 0x04;
inline constexpr uint8_t kAccessIndexOrder = 0x08;

// What the join order needs to know of one input.
struct JoinSide {
    RelationNode* node;
    bool base;         // built from its table entry
    bool restricted;   // has restrictions
    bool single_row;   // yields at most one row
    bool index_order;  // an index delivers the join order
    bool always_false = false;  // the query's false flag was set when it was prepared
    bool unique_join = false;   // its join columns cover a key backed by a unique index
};

// Positive when l ranks higher (it becomes the first input); the first difference
// decides: always false, not a base table, single row, restricted, unique join
// columns, no index order.
int cmp_rel_complexity(const JoinSide& l, const JoinSide& r);

// Order lists: a relation's operands of the equalities of one join, in chain order;
// item k of one side stands against item k of the other.
//
// modify_prefered_order: when the candidate gives the whole order list (its order prefix
// covers it, no equality or skipped column before it), the places in the list of its key
// columns in key order (key column k stands for item (*permutation)[k]), and true. Else
// false and no permutation: the list is sorted, not read in index order.
bool modify_prefered_order(const IndexCandidate& c, const std::vector<ColumnReference>& order,
                           std::vector<int>* permutation);
// inherite_order: the order list rearranged as the side that adapted to its index
// rearranged its own (item k stays against item k). No permutation leaves it as it is.
void inherite_order(std::vector<ColumnReference>* order, const std::vector<int>& permutation);
// check_index: whether the candidate gives the order list as it now stands (after it
// followed the partner's): its order prefix covers it, nothing before it, and each item
// is the key column at its place.
bool check_index(const IndexCandidate& c, const std::vector<ColumnReference>& order);

// Joins the array's relations into one tree (*result). 0 or a code.
int16_t build_join(JoinArray* array, const std::vector<ColumnSet>& used, RelationNode** result);

// build_rest_join (state/relation_walk.h) is in from_parts.cpp; the access paths are in
// access_paths.h.

}  // namespace qx
