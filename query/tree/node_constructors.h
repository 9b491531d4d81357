// The query-tree constructors. Each takes its node from the installed NodeAllocator
// (query/tree/node_allocator.h), zero-filled, and returns it, or null when the
// allocator fails; a relation node's first word starts at zero. Unary relation
// constructors copy the child's relation number byte when there is a child.
//
// Items of a counted node (specs, order items, aggregates, columns, components) fit
// the room given to the constructor; the append routines refuse to pass it.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "query/tree/tree_nodes.h"

namespace qx {

// ---- Expressions ---------------------------------------------------------------------

// A literal of type t holding `value` converted from a 4-byte integer (the NULL flag
// as the conversion gives it); null when the conversion fails.
LiteralNode* new_literal_expr(TypeWord type, int32_t value);
// A literal of type to_type(t, CSTRING, text) holding the text converted; null when
// the type or the conversion fails.
LiteralNode* new_char_literal_expr(TypeWord type, const char* text);
ConversionNode* new_convert_expr(TypeWord type, ExpressionNode* operand);
// Room for the word's operand count; the operand slots are left to the caller.
OperatorNode* new_operator_expr(OperatorWord word, TypeWord type);
OperatorNode* new_unary_bool_expr(OperatorWord word, ExpressionNode* operand);
OperatorNode* new_binary_bool_expr(OperatorWord word, ExpressionNode* left,
                                   ExpressionNode* right);
// value BETWEEN low AND high (word 0x38130000).
OperatorNode* new_between_expr(ExpressionNode* value, ExpressionNode* low, ExpressionNode* high);
ColumnNode* new_column_var(TypeWord type, int16_t relation, int16_t column);
CompositeNode* new_composite(uint16_t count);
// 0, or kQueryStructureBad when the composite is full.
ResultCode append_component(CompositeNode* composite, ExpressionNode* node);

inline constexpr OperatorWord kBetweenWord = 0x38130000;

// ---- Relations ---------------------------------------------------------------------------

// Kind 0: relation number byte and object = relation; rowid column = a; access = b.
BaseNode* new_base_rel(int16_t relation, int16_t a, int16_t b);
IndexNode* new_index_rel(int16_t relation, uint32_t database, uint32_t index_word,
                         ExpressionNode* key, uint8_t equal_prefix, uint8_t skipped,
                         uint8_t single_row);
RestrictNode* new_restrict_rel(RelationNode* child);
SortNode* new_sort_rel(RelationNode* child, uint16_t count);
// Appends an ascending order item without collating sequence.
ResultCode append_order(SortNode* sort, ColumnReference column);
JoinNode* new_join_rel(RelationNode* left, RelationNode* right, ExpressionNode* equal,
                       ExpressionNode* other);
ProjectNode* new_project_rel(RelationNode* child, uint16_t count);
ResultCode append_project_spec(ProjectNode* project, ProjectSpec spec);
// Kind 10 with all `count` items counted at once (the caller fills them) and the
// at-most-one-row result flag.
ApplyNode* new_apply_rel(RelationNode* child, uint16_t count);
// Kind 11 over a group node; group id {-1, -1}, no items yet.
ApplyNode* new_apply_per_gid_rel(RelationNode* group, uint16_t count);
// Kind 9; group id {-1, -1}, no grouping columns yet.
GroupNode* new_group_rel(RelationNode* child, uint16_t count);
// A set operation (kind 6, 7 or 8) with all `count` result columns counted (the
// caller fills them) and the all-rows flag 0; null for another kind.
SetOperationNode* new_binary_rel(RelationNode* left, uint16_t kind, RelationNode* right,
                                 uint16_t count);
// Kind 13 embedding a copy of the header (its table entries included) whose root is
// `root` and whose support is null.
QueryNode* new_query_rel(RelationNode* root, const QueryHeader* header, int16_t relation,
                         int16_t computed_columns);
// A QueryHeader with `count` zeroed table entries for the caller to fill.
QueryHeader* new_query(RelationNode* root, uint16_t count);

}  // namespace qx
