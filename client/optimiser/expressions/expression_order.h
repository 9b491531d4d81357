// The total order on expressions that every rule uses to test equality.
#pragma once

#include <cstdint>

#include "query/tree/tree_nodes.h"

namespace qx {

// Rank of each expression kind; lower ranks sort first, literals last.
extern const int8_t expr_type_order[kExpressionKinds];

// Negative, 0 (equal expressions) or positive: kind rank, TypeWord, then by kind.
// Subqueries are never equal; value lists only test equality.
int32_t comp_expression(const ExpressionNode* a, const ExpressionNode* b);

inline bool sorts_before(const ExpressionNode* a, const ExpressionNode* b) {
    return comp_expression(a, b) < 0;
}

}  // namespace qx
