// Search conditions and value expressions: one recursive-descent parser over the
// statement's token list (the compiler has checked the syntax) that builds typed
// expression nodes in a SearchContext. Every function returns the node, or null after
// raising the error with everything it built freed.
#pragma once

#include <cstdint>

#include "client/translation/query_scope.h"
#include "query/tree/tree_nodes.h"

namespace qx::translate {

ExpressionNode* search_condition(SearchContext* context);
ExpressionNode* srch_boolean_term(SearchContext* context);
ExpressionNode* srch_boolean_factor(SearchContext* context);
ExpressionNode* srch_predicate(SearchContext* context);
ExpressionNode* srch_expression(SearchContext* context);
ExpressionNode* srch_term(SearchContext* context);
ExpressionNode* srch_conversion_factor(SearchContext* context);
ExpressionNode* srch_factor(SearchContext* context);
ExpressionNode* srch_primary(SearchContext* context);
ExpressionNode* built_in_function(SearchContext* context);
ExpressionNode* set_function_spec(SearchContext* context);
ExpressionNode* composite_column(SearchContext* context);
ExpressionNode* column_expression(SearchContext* context, const char* qualifier, const char* name);
// "(" SELECT block ")": a kind-4 node carrying its QuerySupport while typed.
ExpressionNode* subquery(SearchContext* context);

// The ON condition of a join in the context's mode. In an outer join every top-level
// conjunct that holds no comparison in ON form (an IS NULL test, a boolean column, a
// constant, NOT or OR of them) travels as `conjunct = TRUE` in ON form, code 4, so that
// the optimiser files it with its join instead of reading it as a WHERE condition; made
// plain it is the conjunct again (optimiser/rewriting/outer_pairs.h). Within an OR or
// NOT that holds ON form each part without it travels so, so that no rule takes it out
// as a condition of its own. A TRUE conjunct stays as it is. Before that, the MAYBE an
// IN list's NULL elements left is FALSE under AND and OR from the root, and so is a NOT
// there that it leaves never TRUE (NOT (x = 1 OR x IN (2, NULL))); one left elsewhere
// (under a NOT that may be TRUE, in a comparison) is refused with -12455.
ExpressionNode* on_condition(SearchContext* context);

// The ON condition of an outer join between the FROM items `left` and `right` holds a
// conjunct that joins them: an equality in ON form between an operand over the one's
// columns and an operand over the other's. The optimiser joins the outer join on it and
// files every other ON condition with the join whose tables it reads.
bool joins_tables(const ExpressionNode* on, const TableNode* left, const TableNode* right);

// Every conjunct of the ON reads a column of t, or reads the table `alone` (when given)
// and no other, or is a constant (tie_constants_to_pair).
bool each_conjunct_reads(const ExpressionNode* on, const TableNode* t, const TableNode* alone = nullptr);

// An outer join's ON whose tables no equality joins, where it compares them only by <,
// <=, > or >= (their ON-form codes, 12 and 13, are alike for LEFT, RIGHT and full
// joins), gets the conjunct `x = y OR x <> y` in ON form with code 4 (the first
// operand's rows kept; 6 when `both` sides are kept), over the operands of the first
// such comparison, the kept table's first: it names the pair and the sides it keeps.
// It holds wherever that comparison does, and both are unknown with a NULL operand.
// An ON that compares the two tables in no such comparison and in no equality (only
// filters of one side, `x.a + y.b > 5`, a comparison under OR) gets it over a plain
// column of each table (or derived table) of one type, ORed with `x IS NULL OR y IS
// NULL` over those that may be NULL, so that it holds for every pair of rows: a
// nullable column, or any where not `by_columns` (another outer join of the FROM item
// may NULL-extend either table); NOT NULL columns spare the tests. Between tables
// without columns of one type x and y are the IS NULL tests of a nullable column of
// each (never unknown); without those nothing is added. Other ONs are returned as they are;
// null after -10112 (everything freed).
ExpressionNode* mark_kept_side(ExpressionNode* on, const TableNode* kept, const TableNode* extended,
                               bool both, bool by_columns);
// Some top-level conjunct of the ON is never TRUE where every column of t is NULL: a
// comparison (=, <>, <, >, <=, >=, LIKE, in ON form or plain) with an operand that is
// a column of t or arithmetic and conversions over one.
bool rejects_nulls_of(const ExpressionNode* on, const TableNode* t);
// Some conjunct of the ON compares the two tables in ON form with a code that names an
// outer pair (4 to 6: an equality or <>; the mark above is an OR of two).
bool pairs_tables(ExpressionNode* on, const TableNode* a, const TableNode* b);
// Some comparison of the ON, under AND, OR and NOT too, compares the two tables in ON
// form with a code that names an outer pair (4 to 6): the optimiser pairs them by it.
bool names_pair(const ExpressionNode* on, const TableNode* a, const TableNode* b);
// The condition reads a column of t, anywhere in it.
bool reads_table(const ExpressionNode* on, const TableNode* t);

// The optimiser files an ON conjunct that reads one table with the one outer join of
// that table. Where the table is a side of two outer joins of the FROM item, each
// conjunct of the AND chain at *place (an outer join's ON) that reads `filtered` alone
// becomes `c OR NOT (x = y OR x <> y)`, x and y a column of `kept` and of `extended` of
// one type, compared in ON form with the codes of that join (`both`: a full join): it
// reads both tables, so it is filed with their pair, as its residual, and it is TRUE
// exactly where c is, as NOT (x = y OR x <> y) never is. Between tables without columns
// of one type x and y are as mark_kept_side takes them; without those nothing is
// changed. False after raising the error (*place still owned by the caller).
bool tie_filters_to_pair(ExpressionNode** place, const TableNode* filtered, const TableNode* kept,
                         const TableNode* extended, bool both);

// The optimiser files an ON conjunct that reads no column (literals only: a constant,
// a host value, NULL) with the query's one outer join. Beside another outer join of
// the query each such conjunct of the AND chain at *place (an outer join's ON, TRUE
// ones aside) is tied to its own join as tie_filters_to_pair ties a filter: it becomes
// `c OR NOT (x = y OR x <> y)`, the pair's residual, TRUE exactly where c is (FALSE
// and unknown alike decline every pair). Between tables without columns of one type
// or nullable ones nothing is changed. False after raising the error (*place still
// owned by the caller).
bool tie_constants_to_pair(ExpressionNode** place, const TableNode* kept, const TableNode* extended, bool both);

// The outer join's ON AND a FALSE test in ON form: the ON is never TRUE, so every row
// the join keeps is NULL-extended. Null after the error (the ON freed).
ExpressionNode* and_never_true(ExpressionNode* on);

// An ON conjunct of an outer join that reads a table joined before it besides the
// join's own two (a LEFT JOIN b ON a.k = b.k LEFT JOIN c ON b.k = c.k AND a.x > 2)
// decides only which rows of the new table match each row of the part joined before.
// Each conjunct of the AND chain at *place that reads a column of neither `kept` nor
// `extended` is made plain and tied to their pair as tie_filters_to_pair ties a
// filter, so that the optimiser files it as that pair's residual, read over the part
// the join is built on; *untied is raised where one could not be (no columns of one
// type). False after raising the error (*place still owned by the caller).
bool tie_third_tables(ExpressionNode** place, const TableNode* kept, const TableNode* extended, bool both,
                      bool* untied);

// The word of a comparison token in an outer-join mode; 0 after -12231.
int which_operation(int mode, uint8_t token, OperatorWord* word);

// Whether the token code starts a data type.
bool is_type_token(uint8_t code);

}  // namespace qx::translate
