// Projects: their columns optimised (words() of a word-indexed column read from its
// index), the child read through an index when it only passes index columns through,
// and table columns copied by the data server.
#include "client/optimiser/aggregates/aggregate_rules.h"
#include "client/optimiser/driver/optimiser.h"
#include "client/optimiser/expressions/expression_walk.h"
#include "client/optimiser/expressions/node_edit.h"
#include "client/optimiser/state/opt_state.h"
#include "client/optimiser/state/relation_walk.h"
#include "client/translation/tree_free.h"
#include "query/tree/node_constructors.h"

namespace qx {

// Drops the value of a column that merely repeats the column itself: column {0,3} with value {0,3}
// keeps its reference and gets a null value. Negative relation numbers are left alone, as are
// computed values.
int16_t remove_project_column_var(ProjectNode** project) {
    ProjectNode* p = *project;
    for (uint16_t i = 0; i < p->count; ++i) {
        ProjectSpec& spec = p->specs[i];
        const ExpressionNode* v = spec.value;
        if (spec.column.relation < 0 || v == nullptr || v->kind != kExprColumn ||
            !(as<ColumnNode>(v)->column == spec.column))
            continue;
        free_expression(spec.value);
        spec.value = nullptr;
    }
    return 0;
}

int16_t opt_project_relation(RelationNode** node) {
    auto* project = as<ProjectNode>(*node);
    const RelationSet saved = opt_join.included;
    ++opt_stack_top->project_nesting;
    // Errors are carried in rc instead of returned, so that the nesting count raised above is
    // lowered again on every path.
    int16_t rc = 0;
    for (uint16_t i = 0; i < project->count && rc == 0; ++i) {
        rc = opt_expression(&project->specs[i].value, 0);
        if (rc == 0 && register_words_func(&project->specs[i].value) < 0) rc = kOptNoMemory;
    }
    // Noted now, because remove_project_column_var later clears such values and the test fails on
    // a null value.
    const bool pass_through = rc == 0 && is_pass_through_project(project);
    if (rc == 0) rc = opt_relation(&project->child);
    merge_base_included(saved);
    // True only in the first frame of the stack, and only if it has no subquery.
    const bool outermost =
        opt_stack_top == opt_query_stack && (opt_query_stack[0].flags & kFrameHasSubquery) == 0;
    if (rc == 0 && outermost) {
        // May put another node in the child's place, so the child's at-most-one-row flag is copied
        // to the project only afterwards.
        rc = build_rest_join(&project->child);
        if (rc == 0 && project->child != nullptr)
            project->header.result_flags = static_cast<uint8_t>(
                (project->header.result_flags & ~kResultAtMostOneRow) |
                (project->child->result_flags & kResultAtMostOneRow));
        if (rc == 0 && pass_through) rc = find_project_index(project);
        // A nesting of 1 means that no other project of this frame encloses this one.
        if (rc == 0 && opt_stack_top->project_nesting == 1) rc = remove_project_column_var(&project);
    }
    // Converts words() in the projects and applies below for columns already registered; nothing
    // new is registered here.
    if (rc == 0 && words_column_registered()) rc = replace_words_column(&project->child);
    --opt_stack_top->project_nesting;
    return rc;
}

}  // namespace qx
