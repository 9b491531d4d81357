// Small edits of expression nodes shared by the rules: new literals, computed
// literals, operator tests and replacing a node in its place.
#pragma once

#include <cstdint>

#include "query/tree/tree_nodes.h"
#include "values/truth_value.h"

namespace qx {

inline OperatorNode* as_operator(ExpressionNode* node) {
    return node != nullptr && node->kind == kExprOperator ? as<OperatorNode>(node) : nullptr;
}
inline bool is_literal(const ExpressionNode* node) {
    return node != nullptr && node->kind == kExprLiteral;
}
// An operator of the class and code with exactly `operands` operands.
bool is_op(const ExpressionNode* node, uint32_t op_class, uint32_t code, uint32_t operands);
// words(k) of a column variable k (of the relation, or of any when it is negative).
bool is_words_of(const ExpressionNode* node, int16_t relation);
// Same class and code as `word`.
bool carries(const ExpressionNode* node, OperatorWord word);

// A zero-filled literal of the type (value room included); null without memory.
LiteralNode* new_empty_literal(TypeWord type);
LiteralNode* new_bool_literal(TruthValue value);
// The value of a non-NULL literal converted to the type; null on failure.
LiteralNode* new_integer_literal(TypeWord type, int32_t value);

// `op` of two literals (or one, second null) computed into a literal of `type`; null
// and *code the calculator's code (or -12593) when it fails.
LiteralNode* calc_literal(OperatorWord op, TypeWord type, const LiteralNode* first,
                          const LiteralNode* second, int16_t* code);

// Frees the node in the place with everything under it and stores `with`.
void replace_expression(ExpressionNode** place, ExpressionNode* with);
// Stores operand i of the operator in the place and frees the rest of the operator.
void keep_operand(ExpressionNode** place, uint32_t i);
// A new two-operand operator; null without memory.
OperatorNode* new_binary_operator(OperatorWord word, TypeWord type, ExpressionNode* first,
                                  ExpressionNode* second);
OperatorWord with_code(OperatorWord word, uint32_t code);

}  // namespace qx
