// Conditions over constants as the select items of a SELECT without FROM ("SELECT 1 IN
// (2)", "SELECT 5 BETWEEN 1 AND 9", "SELECT 'ab' LIKE 'a%'"). The translation computes
// a comparison of two literals at once, but IN, BETWEEN, LIKE and IS NULL stay nodes.
// With no data server to ask, such an item goes through the optimiser's expression
// rules, as every item sent does (they sort value lists and write LIKE's wildcards as
// the evaluator reads them), and what they leave is evaluated by the data server's own
// evaluator: the answer is the one the same item gives over the rows of a table.
#pragma once

#include <cstdint>

#include "query/tree/tree_nodes.h"

namespace qx {

// The tree holds only literals, value lists (not UNICODE, whose order is a collating
// sequence's) and comparisons, predicates and connectives over them (classes 2 and 3,
// class 5 over a value list), none in an outer join's form and no EXISTS.
bool constant_condition(const ExpressionNode* node);

// The value of such an item, computed in its place (*place may become a literal): 0
// with the indicator and the value bytes of the item's type, else the error.
int16_t evaluate_constant(ExpressionNode** place, uint8_t* indicator, const uint8_t** value);

}  // namespace qx
