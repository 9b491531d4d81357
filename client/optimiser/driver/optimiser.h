// The optimiser's entry points: the statement handlers, the passes of one query and
// the dispatch by relation kind. The later passes (condition placement, unnesting,
// projection and aggregate rewriting, index choice, join trees) are in their first
// forms: they optimise what a node holds and keep the node (state/relation_walk.h).
//
// 1. opt_query releases the table entries, the join array and the frame stack on
//    every path, so a statement after a failed one starts clean.
// 2. Until unnesting and outer join trees exist, a query holding a subquery
//    expression or an outer comparison over two relations is refused with -12455
//    before it is sent: the data server would answer it wrongly.
#pragma once

#include <cstdint>

#include "client/optimiser/driver/tree_statement.h"
#include "query/tree/tree_nodes.h"

namespace qx {

struct DictionaryConnection;

// 0, or the code in the low half with calc_error in the high half. Installs the
// small-object allocator as the NodeAllocator and dispatches on the StatementCode
// (57, 61, 62, 63; others 0 untouched).
int32_t opt_statement(TreeStatement* statement, DictionaryConnection* dictionary, uint32_t server_version,
                      int16_t relation_number, int16_t relation_count);
int16_t opt_select_stat(TreeStatement* statement);
int16_t opt_update_stat(TreeStatement* statement);
int16_t opt_delete_stat(TreeStatement* statement);
int16_t opt_insert_stat(TreeStatement* statement);
// The passes for the statement's query.
int16_t opt_query(TreeStatement* statement);

int16_t opt_relation(RelationNode** node);
int16_t opt_base_relation(RelationNode** node);
int16_t opt_join_relation(RelationNode** node);
int16_t opt_restrict_relation(RelationNode** node);
int16_t opt_project_relation(RelationNode** node);
int16_t opt_minus_relation(RelationNode** node);
int16_t opt_union_relation(RelationNode** node);
int16_t opt_intersection_relation(RelationNode** node);
int16_t opt_apply_relation(RelationNode** node);
int16_t opt_apply_gid_relation(RelationNode** node);
int16_t opt_sort_relation(RelationNode** node);
int16_t opt_query_relation(RelationNode** node);

// A sort root gets its buffer flag; any other root (but a project over an apply) is
// wrapped in a keyless buffering sort. 0 or -12593.
int16_t buffer_relation(RelationNode** root);

// The table's description through the dictionary connection: 0 or the dictionary's
// code. The description stays the dictionary's.
int16_t cl_table_description(DictionaryConnection* dictionary, uint32_t database, uint32_t table,
                             const uint8_t** description);

// 1 when the expression is a non-NULL BOOLEAN literal holding 0 or 1 (*value gets it),
// else 0 (*value 0).
int is_true_false_expr(const ExpressionNode* expr, int* value);

}  // namespace qx
