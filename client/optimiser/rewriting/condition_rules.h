// The rules of AND and OR over two comparisons, and the boolean rules that rearrange
// connectives. Each takes the place of an AND or OR node whose operands it reads, sets
// *changed when it rewrote the node (counting the change in the frame) and returns 0 or
// a code; a rule that fails or does not apply leaves the node as it was.
//
// 1. Two comparisons are combined only when both are in ON form or both plain
//    (rewrite_support.h, 3): a combination would otherwise read an ON filter as a WHERE
//    condition or the reverse.
// 2. A result TRUE from a pair needs operands that cannot be NULL; a result FALSE needs
//    a positive position (rewrite_support.h, 1).
// 3. "A AND B with different values gives FALSE" needs both plain comparisons with
//    literals: a list on either side may share the value.
#pragma once

#include <cstdint>

#include "query/tree/tree_nodes.h"

namespace qx {

// Equalities over one first operand: one IN or NOT IN list, FALSE or TRUE.
int16_t opt_bool_on_equal(ExpressionNode** place, bool* changed);
// Comparisons over one first operand: one of them, BETWEEN, NOT BETWEEN, or the table
// of equal second operands.
int16_t opt_bool_on_comp(ExpressionNode** place, bool* changed);
// x IS NULL with a comparison on x.
int16_t opt_bool_on_nulltest(ExpressionNode** place, bool* changed);
// A OR (B AND G) and A AND (B OR G) are A when A is B or G.
int16_t opt_simplify_bool(ExpressionNode** place, bool* changed);
// The five forms that take a shared operand out of two inner connectives.
int16_t opt_distributivity(ExpressionNode** place, bool* changed);

}  // namespace qx
