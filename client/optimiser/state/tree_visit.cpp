/*
 * Hands the direct children of a node to a visitor's callbacks and goes no deeper itself; a walk
 * becomes recursive when its callbacks call these functions again. The two functions lead into
 * each other: relations hold expressions, and a subquery expression leads back to a relation. The
 * node passed in must not be null, but null children are skipped.
 */
#include "client/optimiser/state/tree_visit.h"

namespace qx {

namespace {

// The null callback test lets a walk ignore one sort of child, as a search through relations alone
// does.
void rel(const TreeVisitor& v, RelationNode* node) {
    if (node != nullptr && v.relation != nullptr) v.relation(v.context, node);
}
void expr(const TreeVisitor& v, ExpressionNode* node) {
    if (node != nullptr && v.expression != nullptr) v.expression(v.context, node);
}

}  // namespace

void visit_relation_children(RelationNode* node, const TreeVisitor& v) {
    switch (node->kind) {
        case kRelIndex:
            expr(v, as<IndexNode>(node)->key);
            break;
        case kRelJoin: {
            auto* j = as<JoinNode>(node);
            // The order of the calls matters to walks that number what they meet: left comes
            // before right, and relations before the node's expressions.
            rel(v, j->left);
            rel(v, j->right);
            expr(v, j->equal);
            expr(v, j->other);
            break;
        }
        case kRelRestrict:
            rel(v, as<RestrictNode>(node)->child);
            expr(v, as<RestrictNode>(node)->condition);
            break;
        case kRelProject:
        case kRelProjectRef: {
            auto* p = as<ProjectNode>(node);
            rel(v, p->child);
            for (uint16_t i = 0; i < p->count; ++i) expr(v, p->specs[i].value);
            break;
        }
        case kRelMinus:
        case kRelUnion:
        case kRelIntersect:
            rel(v, as<SetOperationNode>(node)->left);
            rel(v, as<SetOperationNode>(node)->right);
            break;
        case kRelGroup:
            rel(v, as<GroupNode>(node)->child);
            break;
        case kRelApply:
        case kRelApplyGid: {
            auto* a = as<ApplyNode>(node);
            rel(v, a->child);
            for (uint16_t i = 0; i < a->count; ++i) expr(v, a->items[i].argument);
            break;
        }
        case kRelSort:
            rel(v, as<SortNode>(node)->child);
            break;
        // A nested query's root counts as a plain child, so a walk that must stay within one query
        // has to stop at this kind itself.
        case kRelQuery:
            rel(v, as<QueryNode>(node)->query.root);
            break;
        default:
            break;
    }
}

void visit_expression_children(ExpressionNode* node, const TreeVisitor& v) {
    switch (node->kind) {
        // Without a relation callback a walk over expressions ends here and does not enter the
        // subquery.
        case kExprSubquery:
            rel(v, as<SubqueryNode>(node)->query.root);
            break;
        case kExprOperator: {
            auto* op = as<OperatorNode>(node);
            for (uint32_t i = 0; i < operand_count(op); ++i) expr(v, op->operands[i]);
            break;
        }
        case kExprConversion:
            expr(v, as<ConversionNode>(node)->operand);
            break;
        case kExprComposite: {
            auto* c = as<CompositeNode>(node);
            for (uint16_t i = 0; i < c->count; ++i) expr(v, c->elements[i]);
            break;
        }
        default:
            break;
    }
}

}  // namespace qx
