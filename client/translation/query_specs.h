// Query expressions and specifications: SELECT ... FROM ... WHERE ... GROUP BY ...
// HAVING, the set operations, derived tables, views merged or kept, outer joins and
// the select list, read from the statement's token list into a QueryHeader with its
// QuerySupport. Every entry returns null after raising the error, with every scope it
// opened closed and everything it built freed.
#pragma once

#include <cstdint>

#include "client/translation/query_scope.h"
#include "query/tree/tree_nodes.h"

namespace qx::translate {

// A query term followed by UNION / MINUS / INTERSECT [ALL] terms.
QueryHeader* query_expr(int independent);
// The current token is SELECT.
QueryHeader* q_query_spec(int independent, int allow_order, int16_t first_nested,
                          int16_t first_computed, AggregateList* outer_aggregates);
// Wraps a query as a kind-13 node (its result columns made computed columns); the
// query keeps its QuerySupport and loses its root. Null after -10112.
QueryNode* query_relation(QueryHeader* query);
// The header of the scope's tables (views contribute their entries, nested relations
// none); the all-rows flag as given.
QueryHeader* create_query(QueryScope* scope, RelationNode* root, QuerySupport* support,
                          int all_rows);

// The statement-level entry: installs the small-object allocator, translates, restores
// it. Null after the error (a foreign-brand connection is left in foreign_connection).
QueryHeader* translate_query(int independent);
// $selectdistinct as the translation reads it.
bool select_distinct();
// The same for a lone condition in a context the caller made.
ExpressionNode* translate_condition(SearchContext* context);

}  // namespace qx::translate
