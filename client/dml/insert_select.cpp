/*
 * Changes the type of one result column of a translated query, as INSERT ... SELECT needs when a
 * source column differs from its target. The conversion sits in the projection at the query's
 * root, and one that passes the columns through is added when the root is of another kind. The
 * projection, the support's entry and its descriptor are updated together, because they describe
 * the same column.
 */
#include "client/dml/dml_statements.h"
#include "client/translation/expression_builders.h"
#include "client/translation/query_support.h"
#include "client/translation/tree_free.h"
#include "common/base/result_code.h"
#include "dal/errors/runtime_errors.h"
#include "query/tree/node_constructors.h"

namespace qx {

namespace {

// A project over the root that passes every result column through.
bool pass_through_project(QueryHeader* query) {
    QuerySupport* s = query->support;
    ProjectNode* project = new_project_rel(query->root, s->item_count);
    if (project == nullptr) return false;
    for (uint16_t i = 0; i < s->item_count; ++i) {
        ExpressionNode* column =
            translate::column_var_expression(s->descriptors[i].type, s->entries[i].column, s->entries[i].domain);
        if (column == nullptr || append_project_spec(project, {s->entries[i].column, column}) != 0) {
            free_expression(column);
            project->child = nullptr;  // the root stays the query's
            free_relation(&project->header);
            return false;
        }
    }
    query->root = &project->header;
    return true;
}

}  // namespace

int convert_query_column(QueryHeader* query, uint16_t j, TypeWord type) {
    QuerySupport* s = query->support;
    if (query->root == nullptr || s == nullptr || j >= s->item_count) {
        vm::i_error(kOptimizerBadStructure);
        return 0;
    }
    if (query->root->kind != kRelProject && !pass_through_project(query)) {
        vm::i_error(kOutOfMemory);
        return 0;
    }
    auto* project = as<ProjectNode>(query->root);
    if (j >= project->count) {
        vm::i_error(kOptimizerBadStructure);
        return 0;
    }
    ProjectSpec& spec = project->specs[j];
    ExpressionNode* value = spec.value;
    // A spec without an expression just passes its column on, so a reference to that column, still
    // in its old type, is made to be converted.
    if (value == nullptr) {
        value = translate::column_var_expression(s->descriptors[j].type, spec.column, s->entries[j].domain);
        if (value == nullptr) return 0;
    }
    // Detached first because the conversion takes the expression over; on failure the project then
    // holds no pointer to it.
    spec.value = nullptr;
    ExpressionNode* converted = translate::convert_expression(type, value);
    if (converted == nullptr) return 0;
    spec.value = converted;
    // The converted column gets the next computed number: with computed_count 2 it becomes {-1,
    // 3}.
    const ColumnReference computed{-1, static_cast<int16_t>(s->computed_count + 1)};
    s->computed_count = computed.column;
    spec.column = computed;
    s->descriptors[j].type = type;
    s->entries[j].column = computed;
    return 1;
}

}  // namespace qx
