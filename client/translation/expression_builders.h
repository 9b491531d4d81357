// The typed node builders of search conditions and value expressions. Every builder
// consumes its operand nodes: on failure it frees them, raises the error and returns
// null. Nodes come from the small-object allocator (translation_allocator.h).
#pragma once

#include <cstdint>

#include "query/tree/tree_nodes.h"
#include "values/literal.h"

namespace qx::translate {

// A literal node; a NULL one has its value bytes filled with 1s. Null after -10112.
ExpressionNode* literal_expression(TypeWord type, int null_flag, const void* value);
// Consumes the Literal; array and object values give -10905.
ExpressionNode* expr_from_literal(Literal* literal);
// A new Literal (count 0) of a literal node's value; the node is kept.
Literal* expr_to_literal(const ExpressionNode* node);
ExpressionNode* column_var_expression(TypeWord type, ColumnReference column, const uint8_t* domain);
ExpressionNode* convert_expression(TypeWord type, ExpressionNode* node);
// The decimal and money variant: an existing conversion of the same type code gets
// the new target instead of a second conversion.
ExpressionNode* convert_dec_expression(TypeWord type, ExpressionNode* node);

ExpressionNode* binary_expression(OperatorWord word, ExpressionNode* left, ExpressionNode* right);
ExpressionNode* binary_calc_expression(OperatorWord word, ExpressionNode* left,
                                       ExpressionNode* right);
ExpressionNode* unary_calc_expression(OperatorWord word, ExpressionNode* operand);
ExpressionNode* between_expression(int negated, int outer, ExpressionNode* value,
                                   ExpressionNode* low, ExpressionNode* high);
// The value of a visible DAL variable of the name (the variable's own, not a copy);
// null when no variable is visible under it.
const Literal* visible_variable(const char* name);
// Reads the list "(" values ")" from the statement's embedded values (a lone
// variable name: its value); any other item gives -10114. NULL elements are left out
// of the list and make the result x IN (list) OR MAYBE, or x NOT IN (list) AND MAYBE.
ExpressionNode* value_list_expression(OperatorWord word, ExpressionNode* value);
// A literal MAYBE (a BOOLEAN of value 2).
bool is_maybe_literal(const ExpressionNode* node);
// NOT over such a membership with NULL elements, taken in: IN and NOT IN exchanged and
// AND and OR (NOT MAYBE is MAYBE). False, and nothing changed, for any other node.
bool negate_membership(ExpressionNode* node);
// The pattern and escape Literals are consumed.
ExpressionNode* like_expression(OperatorWord word, ExpressionNode* value, Literal* pattern,
                                Literal* escape);
ExpressionNode* is_null_expression(int negated, ExpressionNode* value);
// EXISTS (10) and FOR ALL (11) over a subquery node.
ExpressionNode* universal_expression(int code, int negated, ExpressionNode* subquery);
// A row value of the nodes (nested composites flattened); the list is consumed.
ExpressionNode* composite_expression(const uint8_t* domain, ExpressionNode** nodes, int count);

// The dictionary domain of a node's value: a column's, a composite's, a subquery's
// single column's; null otherwise.
const uint8_t* expression_domain(const ExpressionNode* node);
// Frees the QuerySupport a subquery node carries while it is being typed.
void drop_subquery_support(ExpressionNode* node);
// free_expression after dropping the supports of subqueries in the operands.
void drop_expression(ExpressionNode* node);

bool is_literal(const ExpressionNode* node);
bool is_column(const ExpressionNode* node);
// Whether a type code may be a value of a condition: 1-16 except 4, 19, 20.
bool value_type_allowed(uint32_t code);

}  // namespace qx::translate
