// The relation walk and the query's join array.
//
// One recursive walk sets, in the join array's included set, the bit of every relation
// it meets. Mode 0 only collects; mode 1 also numbers the derived relations (projects,
// set operations, applies) and enters their output columns in the derived column map.
//
// 1. The join array lives from new_join_array to free_join_array within one query. Its
//    chains (optimiser/joins/join_array.h) are kept by relation index: table entries
//    0..n-1, then the derived relations.
// 2. While the walk is inside a FROM part that build_rest_join will take apart (its
//    restricts and joins over base tables and projects only, no outer join of the
//    unnesting), opt_join_expr files the conjuncts of its conditions into the array and
//    leaves TRUE in their place. Constants stay (a FALSE empties the query), and so do
//    conjuncts on a relation of an outer pair or holding an outer code over several
//    relations: the rebuild files those once the FROM part's outer pairs are known.
// 3. Rebuilding a FROM part takes its relations' filings out of the array and gives
//    back what it could not place; free_join_array counts what is left.
#pragma once

#include <cstdint>

#include "client/optimiser/state/opt_state.h"

namespace qx {

struct RelationSet {
    uint8_t bits[32];  // 256 relations
};

// A relation index outside 0..255 is never a member.
inline void add_relation(RelationSet* set, int relation) {
    if (relation >= 0 && relation < 256) set->bits[relation >> 3] |= static_cast<uint8_t>(1u << (relation & 7));
}
inline bool has_relation(const RelationSet& set, int relation) {
    return relation >= 0 && relation < 256 && (set.bits[relation >> 3] & (1u << (relation & 7))) != 0;
}
// Projects, set operations and applies: the relations that number their own output.
inline bool is_derived_kind(uint32_t kind) {
    return kind == kRelProject || kind == kRelProjectRef || (kind >= kRelMinus && kind <= kRelIntersect) ||
           kind == kRelApply || kind == kRelApplyGid;
}

struct JoinArray;

// OptJoin::from_part: where the walk is with respect to the FROM parts that
// build_rest_join will meet (2).
inline constexpr int8_t kOutsideFromPart = 0;    // reached by the rebuild, in no FROM part
inline constexpr int8_t kInKeptFromPart = 1;     // a FROM part kept whole, and all below it
inline constexpr int8_t kAroundFromPart = 2;     // one kept over subtrees rebuilt inside
inline constexpr int8_t kInRebuiltFromPart = 3;  // one taken apart

struct OptJoin {
    uint16_t reserved;     // relation indexes reserved: table entries + derived relations
    uint16_t next_index;   // the next free relation index
    int16_t join_level;
    RelationSet included;
    RelationSet joined;
    JoinArray* array;  // the chains, from new_join_array to free_join_array
    int8_t from_part;
    // The relation indexes of the leaves of the FROM part being walked (a base table's
    // entry, a subtree's own index): what its conditions are filed under.
    RelationSet from_part_leaves;
};

extern OptJoin opt_join;

// Walk modes.
inline constexpr int16_t kWalkCollect = 0;
inline constexpr int16_t kWalkNumber = 1;

// Makes the join array for a query of `entries` table entries and `derived` derived
// relations (capacity entries + derived, a pair for every two); 0, -12593, or -12844
// for more than 256 relations (a node holds its relation number in one byte).
int16_t new_join_array(uint16_t entries, uint16_t derived);
// Frees what the array still holds and ends it: the number of chain elements,
// projection specs and parked relations freed (0 when everything found its place).
int free_join_array();
// The join array's capacity and pair count (0 while there is none).
uint16_t join_array_capacity();
uint32_t join_array_pairs();

void inc_relation(RelationNode* node);
void inc_expression(ExpressionNode* node);

// Mode 0: the included set of the tree, copied to *set.
void set_base_included(RelationNode* node, RelationSet* set);
void merge_base_included(const RelationSet& set);
void set_base_joined();
// Mode 1, once per query: 0, or -12844 (more relation indexes than reserved, or the
// walk error).
int16_t set_relation_index(RelationNode* root);

// Counts the header's table entries and the derived relations of the tree (into
// opt_global); next derived column := 511 - table entries. 0.
int16_t register_base_relations(QueryHeader* query);
// A header over the same root with room for `count` table entries, the old one's
// copied first (its flags and support taken over); null without memory. The caller
// frees the old one.
QueryHeader* regrow_query_header(const QueryHeader* old, uint16_t count);
// The tables of nested query relations (kind 13: derived tables, views kept whole,
// the sides of set operations) appended to the header, outer ones first, each nested
// root's base relations renumbered to its first entry: *query is replaced by a header
// with room for all of them when there are any. 0 or -12593.
int16_t merge_nested_tables(QueryHeader** query);

// What build_rest_join does with the FROM part headed by `node` (a restrict or join):
// kInRebuiltFromPart when its leaves are base tables and projects and no join of it
// keeps unmatched rows (their relation indexes into *leaves), kAroundFromPart when a
// leaf is another subtree (kept, the FROM parts inside its leaves rebuilt), else
// kInKeptFromPart.
int8_t from_part_kind(const RelationNode* node, RelationSet* leaves);
// Files the conjuncts of a condition of a FROM part being rebuilt into the join array
// (2), each replaced by TRUE; only those whose relations are all leaves of it (a column
// of a table inside a derived table belongs to the derived table there). Elsewhere
// nothing. 0 or a code.
int16_t opt_join_expr(ExpressionNode** condition);
// A join operand (the first form parks nothing): 0.
int16_t join_on_operand(RelationNode** operand);
// Rebuilds the FROM parts of the outermost query's tree from the join array
// (optimiser/joins/join_trees.h); any other root is left alone. 0 or a code.
int16_t build_rest_join(RelationNode** root);

}  // namespace qx
