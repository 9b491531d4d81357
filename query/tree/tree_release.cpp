/*
 * Frees whole query trees without recursion. A Releaser keeps the nodes still to be freed on its
 * own stack: the entry points push a root, and run() pops a node, pushes its children and then
 * frees it, until the stack is empty. Depth therefore costs stack entries instead of call frames.
 * Nodes already visited are not remembered, so a node must be reachable by one path only, or it
 * would be freed twice.
 */
#include "query/tree/tree_release.h"

#include "query/tree/node_allocator.h"
#include "query/tree/work_stack.h"

namespace qx {

namespace {

// The two families number their kinds independently: kind 3 is a restriction among relations but a
// value list among expressions. The flag tells run() which header to read.
struct Pending {
    void* node;
    bool relation;
};

class Releaser {
  public:
    explicit Releaser(const ReleasePolicy& policy) : policy_(policy) {}

    // Null links stop here, so children_of can pass on optional fields unchecked, such as the key
    // of a full index read or the argument of COUNT(*).
    void relation(RelationNode* node) {
        if (node != nullptr) stack_.push({node, true});
    }
    void expression(ExpressionNode* node) {
        if (node != nullptr) stack_.push({node, false});
    }

    void run() {
        while (!stack_.empty()) {
            const Pending next = stack_.pop();
            bool known = true;
            if (next.relation) {
                auto* node = static_cast<RelationNode*>(next.node);
                known = node->kind < kRelationKinds;
                // Children are pushed before the node is freed because their pointers, and the
                // item arrays that hold them, lie in the node's own allocation.
                if (known) children_of(node);
            } else {
                auto* node = static_cast<ExpressionNode*>(next.node);
                known = node->kind < kExpressionKinds && node->kind != kExprVariable;
                if (known) children_of(node);
            }
            // With a handler set, a node of unknown kind is reported and not freed. Without one it
            // is freed, but its children are not visited, as its record layout is not known.
            if (!known && policy_.unknown != nullptr) {
                policy_.unknown();
                continue;
            }
            policy_.free(next.node);
        }
    }

  private:
    void children_of(RelationNode* node) {
        switch (node->kind) {
            case kRelIndex:
                expression(as<IndexNode>(node)->key);
                break;
            case kRelJoin: {
                auto* join = as<JoinNode>(node);
                // The last push is popped first: the join itself is freed, then the trees of
                // other, equal, right and left in that order.
                relation(join->left);
                relation(join->right);
                expression(join->equal);
                expression(join->other);
                break;
            }
            case kRelRestrict:
                relation(as<RestrictNode>(node)->child);
                expression(as<RestrictNode>(node)->condition);
                break;
            case kRelProject:
            case kRelProjectRef: {
                auto* project = as<ProjectNode>(node);
                relation(project->child);
                for (uint16_t i = 0; i < project->count; ++i) expression(project->specs[i].value);
                break;
            }
            case kRelMinus:
            case kRelUnion:
            case kRelIntersect:
                relation(as<SetOperationNode>(node)->left);
                relation(as<SetOperationNode>(node)->right);
                break;
            case kRelGroup:
                relation(as<GroupNode>(node)->child);
                break;
            case kRelApply:
            case kRelApplyGid: {
                auto* apply = as<ApplyNode>(node);
                relation(apply->child);
                for (uint16_t i = 0; i < apply->count; ++i) expression(apply->items[i].argument);
                break;
            }
            case kRelSort:
                relation(as<SortNode>(node)->child);
                break;
            case kRelQuery:
                relation(as<QueryNode>(node)->query.root);
                break;
            default:
                break;
        }
    }

    void children_of(ExpressionNode* node) {
        switch (node->kind) {
            case kExprSubquery:
                // The QueryHeader is embedded in the subquery node and goes with it, so only its
                // root is pushed.
                relation(as<SubqueryNode>(node)->query.root);
                break;
            case kExprOperator: {
                auto* op = as<OperatorNode>(node);
                // operand_count stops at the allocated slots: a word that claims 3 operands in a
                // node with room for 2 gives 2.
                for (uint32_t i = 0; i < operand_count(op); ++i) expression(op->operands[i]);
                break;
            }
            case kExprConversion:
                expression(as<ConversionNode>(node)->operand);
                break;
            case kExprComposite: {
                auto* composite = as<CompositeNode>(node);
                for (uint16_t i = 0; i < composite->count; ++i) expression(composite->elements[i]);
                break;
            }
            default:
                break;
        }
    }

    ReleasePolicy policy_;
    WorkStack<Pending> stack_;
};

constexpr ReleasePolicy kInstalled = {free_node, nullptr};

}  // namespace

void release_relation_tree(RelationNode* node, const ReleasePolicy& policy) {
    Releaser releaser(policy);
    releaser.relation(node);
    releaser.run();
}

void release_expression_tree(ExpressionNode* node, const ReleasePolicy& policy) {
    Releaser releaser(policy);
    releaser.expression(node);
    releaser.run();
}

void release_relation_tree(RelationNode* node) {
    release_relation_tree(node, kInstalled);
}

void release_expression_tree(ExpressionNode* node) {
    release_expression_tree(node, kInstalled);
}

void release_query_tree(QueryHeader* query) {
    if (query == nullptr) return;
    // The root is read out of the header, so the header has to be freed last.
    release_relation_tree(query->root);
    free_node(query);
}

}  // namespace qx
