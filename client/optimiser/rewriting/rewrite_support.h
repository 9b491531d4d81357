// What the boolean, comparison and quantifier rules share: truth values of literals,
// where a node stands in its condition, outer-join codes and marks, and the tests that
// decide whether a rule may order two literals or assume an operand is not NULL.
//
// 1. A rule that gives FALSE from something that could be MAYBE (a literal MAYBE,
//    a pair of comparisons that a NULL makes unknown) acts only in a positive
//    position: every node from the condition's root down to it is AND or OR, and the
//    condition is a query's (its frame has a root relation). Under NOT, XOR, IF, a
//    comparison of booleans, in a value, and in a rule's condition (which holds when
//    it is unknown), MAYBE and FALSE differ.
// 2. Two literals are ordered only for numbers, dates and times, and for CHAR or
//    VARCHAR whose first operand names no collating sequence; never for UNICODE,
//    which the data server collates by its default sequence.
// 3. An outer code (class 2 codes 4-6 and 12-15, class 5 codes 4-6) marks a
//    comparison written in ON form: its code is the only record of where it came from,
//    so no rule drops it on a relation that takes part in an outer join.
#pragma once

#include <cstdint>

#include "query/tree/tree_nodes.h"
#include "values/truth_value.h"

namespace qx {

// -1 when the node is no BOOLEAN literal; else its value, a NULL flag of 1 reading as
// MAYBE and any other non-zero flag as unknowable.
int truth_of(const ExpressionNode* node);
// Replaces the node in its place by a BOOLEAN literal and counts the change; 0 or
// -12593 (the node is then kept).
int16_t bool_literal_replace(ExpressionNode** place, TruthValue value);

// The operator being ruled stands in a positive position (1).
bool positive_position();

// A comparison (class 2 or 5, any operand count) whose code is an outer one (3).
bool in_on_form(const ExpressionNode* node);
// A two-operand comparison of class 2 or 5 (no row values).
bool is_comparison(const ExpressionNode* node, uint32_t op_class_);
// Codes 1 to 3 read from an operator word: 0 not one of them.
uint32_t plain_code(OperatorWord word);

// Some column of the expression belongs to a table entry on a side of an outer join,
// or to a nested query relation (which may be one).
bool on_outer_relation(const ExpressionNode* node);
// The expression's columns all belong to one relation (and there is one), which
// *relation gets.
bool within_one_relation(const ExpressionNode* node, int16_t* relation = nullptr);

// Two literals compared with x may be ordered (2).
bool orderable_with(const ExpressionNode* x);
// comp_test without a sequence; false when it refused (calc_error is kept).
bool compared(TypeWord first_type, const void* first, TypeWord second_type, const void* second, int32_t* order);
bool non_null_literal(const ExpressionNode* node);
// A non-NULL literal, or a column that cannot hold NULL.
bool cannot_be_null(const ExpressionNode* node);

// Code 4 with a non-NULL literal first operand and code 5 with one as second become 3;
// code 6 becomes 5 with only the first, 4 with only the second, 3 with both. Other
// words are returned unchanged.
OperatorWord adjust_outer_op(OperatorWord word, const ExpressionNode* first, const ExpressionNode* second);
// adjust_outer_op, except that an outer code on a relation of an outer join stays (3).
OperatorWord adjust_outer_kept(OperatorWord word, const ExpressionNode* first, const ExpressionNode* second);

// Marks the table entry of the relation of a column variable, or of an expression
// within one relation, null-extended; the other as the preserved side.
void set_null_extended(const ExpressionNode* column);
void set_preserved(const ExpressionNode* column);
// 1 when the column may hold NULL: a relation that is no table entry of the query, a
// null-extended entry, a column past the table's; else the column's nulls-allowed value.
int opt_column_has_nulls(int16_t relation, int16_t column);

// Every conjunct G of the AND in the place (through nested ANDs) becomes G <> FALSE:
// 0 or -12593, the tree then as it was.
int16_t push_not_false(ExpressionNode** expr);

}  // namespace qx
