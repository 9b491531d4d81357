// The child relations of a node as the projection pass walks them: the left (or only)
// child first. Leaves and nested queries have none here; a nested query is shaped by
// its own pass.
#pragma once

#include "query/tree/tree_nodes.h"

namespace qx {

// Where a node holds its children, so that a node can be put between.
struct RelationSlots {
    RelationNode** first;
    RelationNode** second;
};

inline RelationSlots relation_slots(RelationNode* node) {
    switch (node->kind) {
        case kRelJoin:
            return {&as<JoinNode>(node)->left, &as<JoinNode>(node)->right};
        case kRelRestrict:
            return {&as<RestrictNode>(node)->child, nullptr};
        case kRelProject:
        case kRelProjectRef:
            return {&as<ProjectNode>(node)->child, nullptr};
        case kRelMinus:
        case kRelUnion:
        case kRelIntersect:
            return {&as<SetOperationNode>(node)->left, &as<SetOperationNode>(node)->right};
        case kRelGroup:
            return {&as<GroupNode>(node)->child, nullptr};
        case kRelApply:
        case kRelApplyGid:
            return {&as<ApplyNode>(node)->child, nullptr};
        case kRelSort:
            return {&as<SortNode>(node)->child, nullptr};
        default:
            return {nullptr, nullptr};
    }
}

struct RelationChildren {
    RelationNode* first;
    RelationNode* second;
};

inline RelationChildren relation_children(const RelationNode* node) {
    const RelationSlots slots = relation_slots(const_cast<RelationNode*>(node));
    return {slots.first != nullptr ? *slots.first : nullptr,
            slots.second != nullptr ? *slots.second : nullptr};
}

}  // namespace qx
