// The relation walk and the join array in their first forms.
//
// One recursive walk sets, in the join array's included set, the bit of every relation
// it meets. Mode 0 only collects; mode 1 also numbers the derived relations (projects,
// set operations, applies) and enters their output columns in the derived column map.
// Conditions and joins stay where the translation put them during the walk; the
// FROM parts are rebuilt afterwards by build_rest_join (optimiser/joins/).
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

struct OptJoin {
    uint16_t reserved;     // relation indexes reserved: table entries + derived relations
    uint16_t next_index;   // the next free relation index
    int16_t join_level;
    RelationSet included;
    RelationSet joined;
};

extern OptJoin opt_join;

// Walk modes.
inline constexpr int16_t kWalkCollect = 0;
inline constexpr int16_t kWalkNumber = 1;

// Resets the join array for a query of `entries` table entries and `derived` derived
// relations; 0 (the first form allocates nothing), -12844 for more than 256 relations
// (a node holds its relation number in one byte).
int16_t new_join_array(uint16_t entries, uint16_t derived);
// 1 when something was still parked (the statement is then broken), else 0.
int free_join_array();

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

// Conditions of a join (the first form keeps them where they are): 0.
int16_t opt_join_expr(ExpressionNode** condition);
// A join operand (the first form parks nothing): 0.
int16_t join_on_operand(RelationNode** operand);
// Rebuilds the FROM parts of the outermost query's tree from the join array
// (optimiser/joins/join_trees.h); any other root is left alone. 0 or a code.
int16_t build_rest_join(RelationNode** root);

}  // namespace qx
