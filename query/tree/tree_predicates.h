// Small tests on operator words and literals, shared by the optimiser and execution.
#pragma once

#include "query/tree/tree_nodes.h"

namespace qx {

// A two-operand equal comparison: code 3, class 2, not negated, bits 24 and 26 clear
// (bit 25 is not looked at).
bool is_comp_equal(OperatorWord word);
// The same with code 2 (less).
bool is_comp_less(OperatorWord word);
// IS NULL or IS NOT NULL: code 9, class 2, one operand.
bool is_null_test(OperatorWord word);
// A BOOLEAN literal that is not NULL and holds TRUE.
bool is_true_literal(const ExpressionNode* node);
// A BOOLEAN literal that is not NULL and holds FALSE.
bool is_false_literal(const ExpressionNode* node);
// A BOOLEAN literal that is not NULL and holds anything but TRUE.
bool is_false_or_maybe(const ExpressionNode* node);
// Numeric literals (codes 12 to 16) that are not NULL and equal 0, 1 or -1. Integers of
// 1, 2 or 4 bytes and floats of 4 or 8 bytes are read directly; zero decimals and money
// are all zero bytes; 1 is compared with a literal 1 of the same type; -1 only for
// signed types.
bool is_zero_literal(const ExpressionNode* node);
bool is_one_literal(const ExpressionNode* node);
bool is_minus_one_literal(const ExpressionNode* node);

}  // namespace qx
