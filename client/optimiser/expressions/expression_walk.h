// The expression walk of the optimiser and the rules it drives. Every rule takes the
// place of its node (`ExpressionNode**`): it may free the node and store another one
// there, and counts each rewrite in the current frame (opt_changed).
//
// 1. A pass at the outermost operator ends only when it changed nothing; nested
//    operators do one pass each time their parent passes over them.
// 2. A rule that fails keeps the expression as it was and returns its code; any code
//    but 0 ends the optimisation of the statement.
// 3. Nodes a rule drops go back to the installed NodeAllocator (free_expression for
//    whole subtrees, free_node for a single node whose operands were moved).
#pragma once

#include <cstdint>

#include "query/tree/tree_nodes.h"

namespace qx {

// Sets the frame's condition flag (1 conditions, 0 values), clears the loop state and
// optimises the expression: 0 or the code.
int16_t opt_expression(ExpressionNode** expr, int condition);
// Dispatch by kind; null gives 0, kinds 1 and 7 -12455.
int16_t internal_opt_expression(ExpressionNode** expr);
int16_t opt_operator_expression(ExpressionNode** expr);
int16_t opt_column_var(ExpressionNode** expr);
int16_t opt_literal(ExpressionNode** expr);
int16_t opt_value_list(ExpressionNode** expr);
int16_t opt_query_expression(ExpressionNode** expr);
int16_t opt_convert_expression(ExpressionNode** expr);
int16_t opt_composite_expression(ExpressionNode** expr);

// Rule sets by operator class.
int16_t opt_math_op(ExpressionNode** expr);
int16_t opt_bi_op(ExpressionNode** expr);
int16_t opt_comp_op(ExpressionNode** expr);
int16_t opt_bool_op(ExpressionNode** expr);
int16_t opt_anyall_op(ExpressionNode** expr);
int16_t opt_like_op(ExpressionNode** expr);

// Canonical order of a two-operand operator: 0 unchanged, 1 changed, 2 failed (the
// reason in calc_error).
int sort_expr(ExpressionNode** expr);
// The rules for an operator whose two operands are equal: as sort_expr.
int equal_operands(ExpressionNode** expr);
// Greater and less exchanged (1, 2; 4, 5; 12, 13), other codes kept.
OperatorWord swap_comp_operator(OperatorWord word);
// Add and multiply of result type 12 to 14, AND and OR.
bool is_commutativ(const ExpressionNode* node);

// Counts one rewrite in the current frame.
void opt_changed();

// Pass cap of the expression loop: a rule pair undoing each other is reported as
// -12844 instead of looping.
inline constexpr int32_t kMaxExpressionPasses = 10000;

}  // namespace qx
