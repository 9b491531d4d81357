/*
 * Decides whether an expression tree consists of constants alone, and computes the value of such a
 * tree. The computation first runs the optimiser's expression rules, which may already leave a
 * literal. Whatever else remains must pass the constant test before it is bound and evaluated. The
 * test comes after the rules because they may replace the node at the given place.
 */
#include "client/optimiser/driver/constant_items.h"

#include "client/optimiser/expressions/expression_walk.h"
#include "client/optimiser/state/opt_state.h"
#include "common/base/calc_error.h"
#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "query/eval/expression_binding.h"
#include "query/eval/expression_eval.h"
#include "query/tree/node_allocator.h"

namespace qx {

namespace {

bool plain_predicate(OperatorWord word) {
    switch (op_class(word)) {
        case kClassCompare: {
            // >, <, =, BETWEEN, LIKE, IS NULL; not the outer forms, EXISTS or FOR ALL
            const uint32_t code = op_code(word);
            return (code >= kCompGreater && code <= kCompEqual) || (code >= 7 && code <= kCompIsNull);
        }
        case kClassBoolean: return true;
        case kClassQuantified: return op_code(word) == kCompEqual;
        default: return false;
    }
}

}  // namespace

bool constant_condition(const ExpressionNode* node) {
    if (node == nullptr) return false;
    switch (node->kind) {
        case kExprLiteral: return true;
        case kExprValueList: return type_code(node->type) != kTypeUnicode;
        case kExprOperator: {
            const auto* op = as<OperatorNode>(node);
            const uint32_t n = op_operands(op->word);
            // An operator needing more operands than the node has room for is rejected before any
            // slot is read.
            if (!plain_predicate(op->word) || n > op->room) return false;
            const bool quantified = op_class(op->word) == kClassQuantified;
            for (uint32_t i = 0; i < n; ++i) {
                const ExpressionNode* operand = op->operands[i];
                if (!constant_condition(operand)) return false;
                // a value list only as the second operand of IN
                if ((operand->kind == kExprValueList) != (quantified && i == 1)) return false;
            }
            return true;
        }
        default: return false;
    }
}

int16_t evaluate_constant(ExpressionNode** place, uint8_t* indicator, const uint8_t** value) {
    set_new_node_func(alloc_memory, free_memory);
    // Cleared so that a negative value after the evaluation can only come from this call.
    calc_error = 0;
    reset_opt_stack(nullptr);  // no query: a value, where MAYBE is not FALSE
    const int16_t rc = opt_expression(place, 0);
    reset_opt_stack(nullptr);
    if (rc != 0) return rc;
    ExpressionNode* node = *place;
    // The caller gets a pointer to the literal's own bytes, so the tree must outlive its use of
    // the value.
    if (node->kind == kExprLiteral) {
        *indicator = as<LiteralNode>(node)->null_flag;
        *value = as<LiteralNode>(node)->value;
        return 0;
    }
    if (!constant_condition(node)) return kFunctionNotImplemented;
    // literals and value lists bind nothing: there is no column to locate
    if (const ResultCode bound = prep_expression(node, BindingSource{}); bound != 0) return bound;
    *value = evaluate_expr_node(node, indicator);
    // A null result reports the calculation error if one was set; without one the item counts as
    // not implemented.
    if (*value == nullptr) return calc_error < 0 ? calc_error : kFunctionNotImplemented;
    return 0;
}

}  // namespace qx
