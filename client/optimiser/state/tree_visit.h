// The direct children of a node: child relations (with a nested query relation's root)
// and the expressions a relation holds, or an expression's operands. Every walk of the
// optimiser goes through these, so a kind is taken apart in one place.
#pragma once

#include "query/tree/tree_nodes.h"

namespace qx {

struct TreeVisitor {
    void* context;
    void (*relation)(void* context, RelationNode* node);      // may be null
    void (*expression)(void* context, ExpressionNode* node);  // may be null
};

// Calls the visitor for each child relation and each expression of the node (a
// subquery expression's root is not a child of the expression it sits in).
void visit_relation_children(RelationNode* node, const TreeVisitor& visitor);
// Calls the expression visitor for each operand, element or conversion operand;
// a subquery expression calls the relation visitor with its root.
void visit_expression_children(ExpressionNode* node, const TreeVisitor& visitor);

}  // namespace qx
