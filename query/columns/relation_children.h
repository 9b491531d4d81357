// The child relations of a node as the projection pass walks them: the left (or only)
// child first. Leaves and nested queries have none here; a nested query is shaped by
// its own pass.
#pragma once

#include "query/tree/tree_nodes.h"

namespace qx {

struct RelationChildren {
    RelationNode* first;
    RelationNode* second;
};

inline RelationChildren relation_children(const RelationNode* node) {
    auto* n = const_cast<RelationNode*>(node);
    switch (node->kind) {
        case kRelJoin:
            return {as<JoinNode>(n)->left, as<JoinNode>(n)->right};
        case kRelRestrict:
            return {as<RestrictNode>(n)->child, nullptr};
        case kRelProject:
        case kRelProjectRef:
            return {as<ProjectNode>(n)->child, nullptr};
        case kRelMinus:
        case kRelUnion:
        case kRelIntersect:
            return {as<SetOperationNode>(n)->left, as<SetOperationNode>(n)->right};
        case kRelGroup:
            return {as<GroupNode>(n)->child, nullptr};
        case kRelApply:
        case kRelApplyGid:
            return {as<ApplyNode>(n)->child, nullptr};
        case kRelSort:
            return {as<SortNode>(n)->child, nullptr};
        default:
            return {nullptr, nullptr};
    }
}

}  // namespace qx
