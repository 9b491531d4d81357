/*
 * Tests operator nodes and builds, computes and exchanges nodes for the folding rules. The tests
 * compare the operator word together with the node's own operand count, so a rule may index the
 * operands after a positive answer. Computed literals start as an empty literal that the
 * calculator fills in place. The editing functions store the new node first and free the old tree
 * afterwards, so whatever is to survive must already be detached from that tree.
 */
#include "client/optimiser/expressions/node_edit.h"

#include "client/optimiser/state/opt_state.h"
#include "client/translation/tree_free.h"
#include "common/base/calc_error.h"
#include "query/tree/node_constructors.h"
#include "query/tree/node_storage.h"
#include "values/calc.h"

namespace qx {

bool is_op(const ExpressionNode* node, uint32_t op_class_, uint32_t code, uint32_t operands) {
    if (node == nullptr || node->kind != kExprOperator) return false;
    const OperatorWord w = as<OperatorNode>(node)->word;
    return op_class(w) == op_class_ && op_code(w) == code && op_operands(w) == operands &&
           operand_count(as<OperatorNode>(node)) == operands;
}

bool is_words_of(const ExpressionNode* node, int16_t relation) {
    if (!is_op(node, kClassBuiltin, kBiWords, 1)) return false;
    const ExpressionNode* column = as<OperatorNode>(node)->operands[0];
    return column != nullptr && column->kind == kExprColumn &&
           (relation < 0 || as<ColumnNode>(column)->column.relation == relation);
}

// The operand counts must agree as well; the remaining bits of the word, negation among them, are
// not compared.
bool carries(const ExpressionNode* node, OperatorWord word) {
    if (node == nullptr || node->kind != kExprOperator) return false;
    const OperatorWord w = as<OperatorNode>(node)->word;
    return op_class(w) == op_class(word) && op_code(w) == op_code(word) &&
           op_operands(w) == op_operands(word) && operand_count(as<OperatorNode>(node)) == op_operands(word);
}

LiteralNode* new_empty_literal(TypeWord type) {
    uint8_t* value = nullptr;
    auto* node = new_node_with_items<LiteralNode, uint8_t>(type_length(type), &value);
    if (node == nullptr) return nullptr;
    node->header.kind = kExprLiteral;
    node->header.type = type;
    node->value = value;
    return node;
}

LiteralNode* new_bool_literal(TruthValue value) {
    LiteralNode* node = new_empty_literal(kBooleanType);
    if (node != nullptr) node->value[0] = value;
    return node;
}

LiteralNode* new_integer_literal(TypeWord type, int32_t value) {
    // calc_error is put back after the conversion, so a value that cannot be converted shows up
    // only as the null result.
    const int16_t saved = calc_error;
    LiteralNode* node = new_literal_expr(type, value);
    calc_error = saved;
    return node;
}

LiteralNode* calc_literal(OperatorWord op, TypeWord type, const LiteralNode* first,
                          const LiteralNode* second, int16_t* code) {
    LiteralNode* result = new_empty_literal(type);
    if (result == nullptr) {
        *code = kOptNoMemory;
        return nullptr;
    }
    int32_t rc;
    if (second == nullptr)
        rc = unary_calc(op, type, &result->null_flag, result->value, first->header.type, first->null_flag,
                        first->value, nullptr);
    else
        rc = binary_calc(op, type, &result->null_flag, result->value, first->header.type, first->null_flag,
                         first->value, second->header.type, second->null_flag, second->value, nullptr);
    // Only negative codes count as failure; with any other code the computed literal is kept.
    if (rc < 0) {
        free_node(result);
        *code = static_cast<int16_t>(rc);
        return nullptr;
    }
    *code = 0;
    return result;
}

void replace_expression(ExpressionNode** place, ExpressionNode* with) {
    ExpressionNode* old = *place;
    *place = with;
    free_expression(old);
}

void keep_operand(ExpressionNode** place, uint32_t i) {
    auto* op = as<OperatorNode>(*place);
    ExpressionNode* kept = op->operands[i];
    // Detached before the operator is freed, otherwise free_expression would take the kept subtree
    // along.
    op->operands[i] = nullptr;
    *place = kept;
    free_expression(&op->header);
}

OperatorNode* new_binary_operator(OperatorWord word, TypeWord type, ExpressionNode* first,
                                  ExpressionNode* second) {
    OperatorNode* node = new_operator_expr(word, type);
    // On failure both operands still belong to the caller.
    if (node == nullptr) return nullptr;
    node->operands[0] = first;
    node->operands[1] = second;
    return node;
}

// The code fills bits 27 to 31, so it must stay below 32; all lower bits are kept. Code 3 is
// stored as 3 << 27 = 0x18000000.
OperatorWord with_code(OperatorWord word, uint32_t code) {
    return (word & ~(OperatorWord{0x1F} << 27)) | (code << 27);
}

}  // namespace qx
