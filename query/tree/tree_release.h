// Giving whole trees back to the installed NodeAllocator: a node owns its children
// and operands, a QueryHeader its root. The walk keeps its own stack, so trees of
// any depth are released. Nodes of unknown kinds (a database variable, kind 7, counts as
// one) are released without their children, unless the policy keeps them.
#pragma once

#include "query/tree/node_allocator.h"
#include "query/tree/tree_nodes.h"

namespace qx {

// How a walk gives nodes back: `free` takes each node; with `unknown` set, a node of an
// unknown kind is reported through it and kept (neither it nor its children freed).
struct ReleasePolicy {
    NodeFreeFn free;
    void (*unknown)();
};

void release_relation_tree(RelationNode* node, const ReleasePolicy& policy);
void release_expression_tree(ExpressionNode* node, const ReleasePolicy& policy);

// Through the installed NodeAllocator.
void release_relation_tree(RelationNode* node);
void release_expression_tree(ExpressionNode* node);
// The header and its root's tree.
void release_query_tree(QueryHeader* query);

}  // namespace qx
