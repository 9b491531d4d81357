// Helpers shared by the evaluator, its predicate tests and its built-in functions.
#pragma once

#include <cstdint>

#include "query/tree/tree_nodes.h"
#include "values/truth_value.h"

namespace qx {

// Trees come from clients: binding and evaluation recurse over them, so a tree nested
// deeper than this is refused (kCallStackOverflow) rather than exhausting the stack.
inline constexpr uint32_t kMaxExpressionDepth = 1000;

// Counts the nesting of the binding or evaluation calls under way.
class ExpressionNesting {
  public:
    ExpressionNesting() { ++depth_; }
    ~ExpressionNesting() { --depth_; }
    ExpressionNesting(const ExpressionNesting&) = delete;
    ExpressionNesting& operator=(const ExpressionNesting&) = delete;
    bool too_deep() const { return depth_ > kMaxExpressionDepth; }

  private:
    static inline thread_local uint32_t depth_ = 0;
};

// An evaluated operand.
struct OperandValue {
    uint8_t* value = nullptr;
    uint8_t indicator = 0;
    TypeWord type = 0;
};

// Evaluates the node into *out; false on error (code in calc_error).
bool eval_operand(ExpressionNode* node, OperandValue* out);

// Evaluates the first n operands of an operator in order, stopping at the first error.
bool eval_operands(OperatorNode* node, uint32_t n, OperandValue* out);

// The result area binding gave the node (inline when it fits), or null.
uint8_t* operator_result(OperatorNode* node);

// The truth value an operand stands for: a NULL is maybe (indicator 1) or unknowable.
TruthValue truth_of(const OperandValue& operand);

// A truth result written into the node's area, indicator 0.
uint8_t* truth_result(OperatorNode* node, TruthValue value, uint8_t* indicator);

// Predicates: each evaluates its operands and gives a truth value;
// false on error.
bool in_test(OperatorNode* node, TruthValue* out);
bool between_test(OperatorNode* node, TruthValue* out);
bool like_escape_test(OperatorNode* node, TruthValue* out);
bool composite_calc(OperatorNode* node, TruthValue* out);
bool composite_nulls(OperatorNode* node, TruthValue* out);

// The built-ins of three arguments (class 6); null on error.
uint8_t* builtin3_calc(OperatorNode* node, uint8_t* indicator);
// The markup built-ins over their evaluated, non-NULL operands.
uint8_t* calc_xmlpath(OperatorNode* node, const OperandValue* v, uint8_t* indicator);
uint8_t* calc_locatewords(OperatorNode* node, const OperandValue* v, uint8_t* indicator);

}  // namespace qx
