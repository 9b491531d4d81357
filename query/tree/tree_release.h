// Giving whole trees back to the installed NodeAllocator: a node owns its children
// and operands, a QueryHeader its root. The walk keeps its own stack, so trees of
// any depth are released. Nodes of unknown kinds are released without their children.
#pragma once

#include "query/tree/tree_nodes.h"

namespace qx {

void release_relation_tree(RelationNode* node);
void release_expression_tree(ExpressionNode* node);
// The header and its root's tree.
void release_query_tree(QueryHeader* query);

}  // namespace qx
