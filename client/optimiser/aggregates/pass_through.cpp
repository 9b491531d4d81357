// Pass-through projects removed by the numbering walk, outside joins.
#include <algorithm>
#include <vector>

#include "client/optimiser/aggregates/aggregate_rules.h"
#include "client/optimiser/state/opt_state.h"
#include "client/optimiser/state/relation_walk.h"
#include "client/translation/tree_free.h"
#include "common/memory/small_objects.h"
#include "query/tree/tree_copy.h"

namespace qx {

namespace {

// Yields the column node when the expression is nothing but a column reference; null for a missing
// expression or any other kind, so callers can pass a spec's value unchecked.
const ColumnNode* plain_column(const ExpressionNode* e) {
    return e != nullptr && e->kind == kExprColumn ? as<ColumnNode>(e) : nullptr;
}

// Frees a project node with its column expressions; its child stays with the caller.
void free_project_only(ProjectNode* project) {
    // Detached first so that freeing the project cannot reach the child, which the callers have by
    // then put in the project's place.
    project->child = nullptr;
    free_relation(&project->header);
}

// Takes the address of the pointer to the node, so that a removal can relink the parent without
// knowing what kind of node the parent is.
int16_t remove_in(RelationNode** place, bool inside_project, bool under_sort = false);

// Carries the walk one level down. inside_project is handed on unchanged except below a project,
// where it becomes true and stays true for the rest of that branch.
int16_t remove_below(RelationNode* node, bool inside_project) {
    switch (node->kind) {
        case kRelRestrict: return remove_in(&as<RestrictNode>(node)->child, inside_project);
        // A sort root delivers the columns of the project below it (opt_select_stat).
        case kRelSort: return remove_in(&as<SortNode>(node)->child, inside_project, true);
        case kRelProject: return remove_in(&as<ProjectNode>(node)->child, true);
        case kRelGroup: return remove_in(&as<GroupNode>(node)->child, inside_project);
        case kRelApply:
        case kRelApplyGid: return remove_in(&as<ApplyNode>(node)->child, inside_project);
        case kRelQuery: return remove_in(&as<QueryNode>(node)->query.root, inside_project);
        default: return 0;  // joins and set operations: their inputs stay as they are
    }
}

int16_t remove_in(RelationNode** place, bool inside_project, bool under_sort) {
    RelationNode* node = *place;
    if (node == nullptr) return 0;
    // A pass-through project directly under a sort is kept unless a further project lies above,
    // since that upper project then fixes the columns that are delivered.
    if (node->kind == kRelProject && is_pass_through_project(as<ProjectNode>(node)) &&
        (inside_project || !under_sort)) {
        auto* project = as<ProjectNode>(node);
        RelationNode* child = project->child;
        // With a project above, this one adds nothing and is unlinked whatever its child is. The
        // same place is examined again because the child that moved up may be a pass-through
        // project too.
        if (inside_project && child != nullptr) {
            *place = child;
            free_project_only(project);
            return remove_in(place, true);
        }
        int16_t rc = 0;
        // With no project above, the node can go only by merging with a child that has exactly as
        // many columns. Otherwise it stays and the walk continues below it.
        if (child != nullptr && child->kind == kRelProject && as<ProjectNode>(child)->count == project->count)
            rc = remove_project_on_project(place);
        else if (child != nullptr && child->kind >= kRelMinus && child->kind <= kRelIntersect &&
                 as<SetOperationNode>(child)->count == project->count)
            rc = remove_project_on_binary(place);
        else if (child != nullptr && child->kind == kRelApplyGid && as<ApplyNode>(child)->count == project->count)
            rc = remove_project_on_apply_per_gid(place);
        if (rc != 0) return rc;
    }
    // Reads *place again instead of using node: a merge may have freed the project and put its
    // child there.
    return remove_below(*place, inside_project);
}

}  // namespace

// True when each column's value is that very column, so the project neither computes nor renames
// anything. A project without columns does not count as one.
bool is_pass_through_project(const ProjectNode* project) {
    for (uint16_t i = 0; i < project->count; ++i) {
        const ColumnNode* c = plain_column(project->specs[i].value);
        if (c == nullptr || !(c->column == project->specs[i].column)) return false;
    }
    return project->count != 0;
}

int16_t remove_pass_through_projects(RelationNode** root) {
    return remove_in(root, false);
}

// Folds the inner project into the outer one, which keeps its place and column order. If the inner
// computes a = x + 1 and the outer passes a, the outer ends up with a = x + 1. Both nodes must be
// projects; this is not checked here.
int16_t remove_project_on_project(RelationNode** node) {
    auto* outer = as<ProjectNode>(*node);
    auto* inner = as<ProjectNode>(outer->child);
    for (uint16_t i = 0; i < outer->count; ++i)
        if (plain_column(outer->specs[i].value) == nullptr) return kOptBadStructure;
    // Every column must be found before anything moves.
    for (uint16_t i = 0; i < outer->count; ++i) {
        bool found = false;
        for (uint16_t k = 0; k < inner->count && !found; ++k)
            found = inner->specs[k].column == outer->specs[i].column && inner->specs[k].value != nullptr;
        if (!found) return kOptBadStructure;
    }
    for (uint16_t i = 0; i < outer->count; ++i) {
        for (uint16_t k = 0; k < inner->count; ++k) {
            if (!(inner->specs[k].column == outer->specs[i].column)) continue;
            free_expression(outer->specs[i].value);
            // The same column twice above: the second gets a copy.
            bool used = false;
            for (uint16_t j = 0; j < i; ++j) used = used || outer->specs[j].column == outer->specs[i].column;
            if (used) {
                ResultCode err = 0;
                outer->specs[i].value = dup_expression(inner->specs[k].value, &err);
                if (outer->specs[i].value == nullptr) return kOptNoMemory;
            } else {
                // The expression changes owner: clearing the inner pointer keeps the later
                // free_relation from freeing what the outer project now holds.
                outer->specs[i].value = inner->specs[k].value;
                inner->specs[k].value = nullptr;
            }
            break;
        }
    }
    // The inner project is cut out of the chain before it is freed, and takes with it just the
    // expressions that nobody above asked for.
    outer->child = inner->child;
    inner->child = nullptr;
    free_relation(&inner->header);
    return 0;
}

// Reads set->columns up to the project's count, so the caller must have checked that both counts
// agree, as remove_in does. A different column order is no error: the project then simply stays.
int16_t remove_project_on_binary(RelationNode** node) {
    auto* project = as<ProjectNode>(*node);
    auto* set = as<SetOperationNode>(project->child);
    // Only a project that passes the set operation's columns in their own order is
    // transparent; overwriting the references of another order would swap columns.
    for (uint16_t i = 0; i < project->count; ++i) {
        if (plain_column(project->specs[i].value) == nullptr) return kOptBadStructure;
        if (!(set->columns[i] == project->specs[i].column)) return 0;
    }
    for (uint16_t i = 0; i < project->count; ++i) set->columns[i] = project->specs[i].column;
    // The set operation takes over the project's relation number along with its place in the tree.
    set->header.relation = project->header.relation;
    *node = &set->header;
    free_project_only(project);
    return 0;
}

// Puts the apply's items into the project's column order and drops the project: items (b, a, c)
// under a project (a, b, c) become (a, b, c). The counts must be equal, because ordered has room
// for apply->count items and is filled by the project's index.
int16_t remove_project_on_apply_per_gid(RelationNode** node) {
    auto* project = as<ProjectNode>(*node);
    auto* apply = as<ApplyNode>(project->child);
    auto* ordered = static_cast<AggregateItem*>(calloc_memory(apply->count, sizeof(AggregateItem)));
    if (ordered == nullptr) return kOptNoMemory;
    // Each item may serve one column only. With equal counts, finding an item for every column
    // therefore makes the result a permutation, with no item lost or doubled.
    std::vector<bool> taken(apply->count, false);
    for (uint16_t i = 0; i < project->count; ++i) {
        bool found = false;
        for (uint16_t k = 0; k < apply->count && !found; ++k) {
            if (taken[k] || !(apply->items[k].result == project->specs[i].column)) continue;
            ordered[i] = apply->items[k];
            taken[k] = found = true;
        }
        if (!found) {
            // The items were only copied so far, so the apply is still as it was.
            free_memory(ordered);
            return kOptBadStructure;
        }
    }
    // Items are copied as they are, so their argument pointers just change slots; only the scratch
    // array is freed.
    std::copy(ordered, ordered + apply->count, apply->items);
    free_memory(ordered);
    *node = &apply->header;
    free_project_only(project);
    return 0;
}

}  // namespace qx
