// The dispatch by relation kind and its handlers.
#include <initializer_list>

#include "client/optimiser/driver/optimiser.h"
#include "client/optimiser/expressions/expression_walk.h"
#include "client/optimiser/state/opt_state.h"
#include "client/optimiser/state/relation_walk.h"
#include "client/translation/tree_free.h"
#include "common/base/statement_codes.h"
#include "query/process/result_description.h"
#include "query/tree/node_allocator.h"
#include "query/tree/node_constructors.h"
#include "query/tree/tree_predicates.h"

namespace qx {

namespace {

// Optimises a child that is off the root's own path.
int16_t opt_side_relation(RelationNode** node) {
    const int16_t saved = opt_global.on_main_path;
    opt_global.on_main_path = 0;
    const int16_t rc = opt_relation(node);
    opt_global.on_main_path = saved;
    return rc;
}

int16_t opt_set_operation(RelationNode** node) {
    auto* s = as<SetOperationNode>(*node);
    if (const int16_t rc = opt_side_relation(&s->left); rc != 0) return rc;
    return opt_side_relation(&s->right);
}

// A TRUE restrict over a restrict, a project or an ungrouped apply gives way to its
// child; over a grouped apply (a HAVING) or a FROM part it stays until the rebuild. One
// that the walk's filing left TRUE gives way to a restrict only: over a project it
// stays for the rebuild, which puts the filed restrictions there.
int16_t drop_true_restrict(RelationNode** node, bool filed) {
    auto* restrict = as<RestrictNode>(*node);
    if (!is_true_literal(restrict->condition)) return 0;
    switch (restrict->child->kind) {
        case kRelRestrict: break;
        case kRelProject:
        case kRelProjectRef:
        case kRelApply:
            if (filed) return 0;
            break;
        default: return 0;
    }
    *node = restrict->child;
    restrict->child = nullptr;
    free_relation(&restrict->header);
    return 0;
}

// At the head of a FROM part (a restrict or join outside any other) that the rebuild
// will meet, what it does with it: the walk files its conditions only where it will be
// taken apart. The previous state, to be restored.
struct FromPartState {
    int8_t from_part;
    RelationSet leaves;
};

FromPartState enter_from_part(const RelationNode* node) {
    const FromPartState outside{opt_join.from_part, opt_join.from_part_leaves};
    if (outside.from_part == kOutsideFromPart)
        opt_join.from_part = opt_stack_top == opt_query_stack ? from_part_kind(node, &opt_join.from_part_leaves)
                                                              : kInKeptFromPart;
    return outside;
}

void leave_from_part(const FromPartState& outside) {
    opt_join.from_part = outside.from_part;
    opt_join.from_part_leaves = outside.leaves;
}

// A child of a restrict or join: another of the same FROM part, or one of its leaves,
// which the rebuild enters unless the FROM part is kept whole.
int16_t opt_from_part_child(RelationNode** child) {
    if (*child != nullptr && ((*child)->kind == kRelRestrict || (*child)->kind == kRelJoin)) return opt_relation(child);
    const int8_t inside = opt_join.from_part;
    if (inside != kInKeptFromPart) opt_join.from_part = kOutsideFromPart;
    const int16_t rc = opt_relation(child);
    opt_join.from_part = inside;
    return rc;
}

int16_t join_steps(JoinNode* join) {
    for (ExpressionNode** condition : {&join->equal, &join->other}) {
        if (*condition == nullptr) continue;
        if (const int16_t rc = opt_expression(condition, 1); rc != 0) return rc;
        if (const int16_t rc = opt_join_expr(condition); rc != 0) return rc;
    }
    if (const int16_t rc = opt_from_part_child(&join->left); rc != 0) return rc;
    if (const int16_t rc = join_on_operand(&join->left); rc != 0) return rc;
    if (const int16_t rc = opt_from_part_child(&join->right); rc != 0) return rc;
    return join_on_operand(&join->right);
}

int16_t restrict_steps(RelationNode** node) {
    auto* restrict = as<RestrictNode>(*node);
    if (const int16_t rc = opt_expression(&restrict->condition, 1); rc != 0) return rc;
    // a condition that is not TRUE and is TRUE after the filing was filed
    const bool filed = !is_true_literal(restrict->condition);
    if (const int16_t rc = opt_join_expr(&restrict->condition); rc != 0) return rc;
    if (const int16_t rc = opt_from_part_child(&restrict->child); rc != 0) return rc;
    if (opt_global.on_main_path != 0 && opt_stack_top == opt_query_stack && opt_join.join_level == 0 &&
        is_false_or_maybe(restrict->condition))
        return kOptEmptyResult;
    return drop_true_restrict(node, filed);
}

}  // namespace

int16_t opt_relation(RelationNode** node) {
    if (*node == nullptr) return 0;
    switch ((*node)->kind) {
        case kRelBase: return opt_base_relation(node);
        case kRelJoin: return opt_join_relation(node);
        case kRelRestrict: return opt_restrict_relation(node);
        case kRelProject:
        case kRelProjectRef: return opt_project_relation(node);
        case kRelMinus: return opt_minus_relation(node);
        case kRelUnion: return opt_union_relation(node);
        case kRelIntersect: return opt_intersection_relation(node);
        case kRelApply: return opt_apply_relation(node);
        case kRelApplyGid: return opt_apply_gid_relation(node);
        case kRelSort: return opt_sort_relation(node);
        case kRelQuery: return opt_query_relation(node);
        default: return kOptNotImplemented;
    }
}

int16_t opt_base_relation(RelationNode** node) {
    auto* base = as<BaseNode>(*node);
    base->rowid_column = 0;
    base->access = 0;
    // UPDATE and DELETE read their target's rows again by record id: the data server
    // delivers the record id of table entry t as computed column 256 + t.
    const bool changes_target =
        opt_global.statement_code == kStmtUpdate || opt_global.statement_code == kStmtDelete;
    if (changes_target && (opt_query_stack[0].flags & kFrameBuffered) != 0 && opt_stack_top == opt_query_stack &&
        base->object == 0)
        base->rowid_column = kRecordIdColumnBase;
    return 0;
}

int16_t opt_join_relation(RelationNode** node) {
    auto* join = as<JoinNode>(*node);
    const int16_t saved = opt_global.on_main_path;
    opt_global.on_main_path = 0;
    ++opt_join.join_level;
    const FromPartState outside = enter_from_part(*node);
    const int16_t rc = join_steps(join);
    leave_from_part(outside);
    --opt_join.join_level;
    opt_global.on_main_path = saved;
    return rc;
}

// A restrict's condition is optimised, then, inside a FROM part that the rebuild takes
// apart, its conjuncts are filed into the join array (opt_join_expr) before its child is
// optimised; a HAVING over a grouped apply is never filed.
int16_t opt_restrict_relation(RelationNode** node) {
    if (as<RestrictNode>(*node)->child == nullptr) return kOptBadStructure;
    const FromPartState outside = enter_from_part(*node);
    const int16_t rc = restrict_steps(node);
    leave_from_part(outside);
    return rc;
}

int16_t opt_minus_relation(RelationNode** node) {
    return opt_set_operation(node);
}

int16_t opt_union_relation(RelationNode** node) {
    return opt_set_operation(node);
}

int16_t opt_intersection_relation(RelationNode** node) {
    return opt_set_operation(node);
}

int16_t opt_sort_relation(RelationNode** node) {
    auto* sort = as<SortNode>(*node);
    // A keyless sort is a buffer the optimiser put there and stays rewindable.
    if (sort->count != 0) sort->rewindable = 0;
    return opt_relation(&sort->child);
}

int16_t opt_query_relation(RelationNode** node) {
    auto* query = as<QueryNode>(*node);
    RelationSet saved{};
    const RelationSet outer = opt_join.included;
    const int16_t nesting = opt_stack_top->project_nesting;
    set_base_included(query->query.root, &saved);
    opt_join.included = outer;
    opt_stack_top->project_nesting = 0;
    int16_t rc = opt_side_relation(&query->query.root);
    merge_base_included(saved);
    if (rc == 0) rc = build_rest_join(&query->query.root);
    if (rc == 0) {
        RelationNode* root = query->query.root;
        query->query.root = nullptr;
        free_relation(&query->header);
        *node = root;
        set_base_joined();
    }
    opt_stack_top->project_nesting = nesting;
    return rc;
}

int16_t buffer_relation(RelationNode** root) {
    RelationNode* node = *root;
    if (node == nullptr) return 0;
    if (node->kind == kRelSort) {
        as<SortNode>(node)->rewindable = 1;
        return 0;
    }
    if (node->kind == kRelProject) {
        const RelationNode* child = as<ProjectNode>(node)->child;
        if (child != nullptr && (child->kind == kRelApply || child->kind == kRelApplyGid)) return 0;
    }
    SortNode* sort = new_sort_rel(node, 0);
    if (sort == nullptr) return kOptNoMemory;
    sort->rewindable = 1;
    *root = &sort->header;
    return 0;
}

}  // namespace qx
