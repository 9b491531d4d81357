#include "query/tree/tree_predicates.h"

#include "values/truth_value.h"

namespace qx {

namespace {

constexpr uint32_t kCompareEqual = 3;
constexpr OperatorWord kAnyBit = 1u << 24;
constexpr OperatorWord kRowValueBit = 1u << 26;

}  // namespace

bool is_comp_equal(OperatorWord word) {
    return op_code(word) == kCompareEqual && op_class(word) == kClassCompare &&
           op_operands(word) == 2 && !op_negated(word) && (word & (kAnyBit | kRowValueBit)) == 0;
}

bool is_true_literal(const ExpressionNode* node) {
    if (node == nullptr || node->kind != kExprLiteral) return false;
    if (type_code(node->type) != kTypeBoolean || type_length(node->type) == 0) return false;
    const auto* literal = as<LiteralNode>(node);
    return literal->null_flag == 0 && literal->value[0] == kTrue;
}

}  // namespace qx
