// Outer joins before the rules run: the pairs the outer comparisons name, their
// simplification by WHERE conditions that reject NULLs, and the marks of the pairs that
// stay outer.
#pragma once

#include <cstdint>

#include "query/tree/tree_nodes.h"

namespace qx {

// Over the outermost query's tree, before any expression is optimised (the table
// entries exist); each nested query relation (a derived table, a view kept whole, a
// set operation's operand) has pairs of its own, simplified by its own WHERE
// conditions; a query holding a subquery is not simplified. A pair may join a base
// table with one nested query relation of the query (by its result columns); two such
// relations in a query's pairs are refused. 0, or -12455 when a
// comparison in ON form is left that lies within no outer pair of its query (one that
// reads no column belongs to the query's one pair), or anywhere in or below a query
// holding a subquery (its ON filters would otherwise be read as WHERE conditions). The
// comparisons of pairs that stay outer keep their codes until the join trees file them
// (joins/join_array.h).
int16_t prepare_outer_pairs(RelationNode* root);

// Some comparison in the expression has an outer code.
bool holds_outer_code(const ExpressionNode* node);
// Every outer code in the expression becomes its plain one (4-6 -> 3, 12 -> 1, 13 -> 2,
// 14 -> 7, 15 -> 8, an outer IN -> IN).
void make_plain(ExpressionNode* node);
// A condition written in ON without a comparison of its own (an IS NULL test, a
// boolean column, a constant) travels as `c = TRUE` in ON form
// (translation/search_conditions.h): plain, `c = TRUE` of a c that is no column is c
// again (the rest freed), and so is every such carrier under AND, OR and NOT. Other
// nodes are returned as they are.
ExpressionNode* unwrap_on_test(ExpressionNode* node);
// The base relation an ON-form comparison read before the rules ran (marked while the
// pairs are prepared), or -1 (also for a carrier of TRUE): one folded to a constant is
// still that relation's ON filter. Under AND, OR and NOT: the one relation their marked
// comparisons name, or -1 for none or several.
int16_t filter_relation(const ExpressionNode* node);
// The marks cleared in the whole tree: the field they use is sent as 0.
void clear_filter_marks(RelationNode* root);

}  // namespace qx
