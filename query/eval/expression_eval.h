// Evaluation of bound expression trees, row by row, in place.
//
// 1. A value is a pair: an indicator (0 a value, 1 NULL, larger unknowable) and a
//    pointer to bytes laid out by the node's TypeWord. Truth values (BOOLEAN) of
//    predicates always come with indicator 0; an unknown outcome is the value 2
//    (maybe) or 3 (unknowable).
// 2. Evaluation reads only through the pointers binding wrote (expression_binding.h);
//    an unbound column or a result area that was never given fails with
//    kColumnLinkError rather than reading anywhere.
// 3. Every operator node clears calc_error first; an error is a null result with the
//    code in calc_error, a warning (positive) leaves a usable value.
// 4. AND, OR and XOR evaluate both sides; a division by zero gives NULL, not an error.
#pragma once

#include <cstdint>

#include "query/tree/tree_nodes.h"

namespace qx {

// The value of the node for the current rows, its indicator in *indicator; null on
// error with the code in calc_error.
uint8_t* evaluate_expr_node(ExpressionNode* node, uint8_t* indicator);

// The collating argument that applies to a node (a CollationSequence for UNICODE, a
// 256-byte table for CHAR and VARCHAR), or null.
const void* find_sequence(const ExpressionNode* node);

// The database of the table a node refers to (for blob values), 0 when none.
uint32_t find_database_id(const ExpressionNode* node);

}  // namespace qx
