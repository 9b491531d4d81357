// Small tests on operator words and literals, shared by the optimiser and execution.
#pragma once

#include "query/tree/tree_nodes.h"

namespace qx {

// A two-operand equal comparison: code 3, class 2, not negated, bits 24 and 26 clear
// (bit 25 is not looked at).
bool is_comp_equal(OperatorWord word);
// A BOOLEAN literal that is not NULL and holds TRUE.
bool is_true_literal(const ExpressionNode* node);

}  // namespace qx
