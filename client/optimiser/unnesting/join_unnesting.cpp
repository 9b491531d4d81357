// Subqueries without correlation joined to the outer query: x IN (S) as a semi-join
// over S's distinct values (or S's key), a scalar S computed once.
#include <algorithm>
#include <vector>

#include "client/dictionary/dictionary_accessors.h"
#include "client/optimiser/state/opt_state.h"
#include "client/optimiser/unnesting/unnesting_rules.h"
#include "client/translation/tree_free.h"
#include "dal/services/dictionary_services.h"
#include "query/tree/node_constructors.h"

namespace qx::unnesting {

namespace {

// The distinct rows of a project's columns: an apply per group passing them through,
// with COUNT(*) so that it stays a grouping.
RelationNode* distinct_values(Unnesting* u, ProjectNode* project) {
    const uint16_t n = project->count;
    GroupNode* group = new_group_rel(&project->header, n);
    if (group == nullptr) return nullptr;
    for (uint16_t i = 0; i < n; ++i) group->columns[i] = project->specs[i].column;
    group->count = n;
    group->group_id = fresh(u);
    group->header.relation = project->header.relation;
    ApplyNode* apply = new_apply_per_gid_rel(&group->header, static_cast<uint16_t>(n + 1));
    if (apply == nullptr) {
        group->child = nullptr;
        free_relation(&group->header);
        return nullptr;
    }
    apply->group_id = group->group_id;
    for (uint16_t i = 0; i < n; ++i) {
        const ColumnReference y = project->specs[i].column;
        ExpressionNode* argument = column(project->specs[i].value->type, y);
        if (argument == nullptr) {
            group->child = nullptr;
            free_relation(&apply->header);
            return nullptr;
        }
        apply->items[apply->count++] = AggregateItem{kAggregatePass, 0, 0, argument, y, {}};
    }
    apply->items[apply->count++] = AggregateItem{kAggregateCount, 0, 0, nullptr, fresh(u), {}};
    return &apply->header;
}

// The keys (primary and candidate) of S's one table, which S reads alone (no derived
// table or view beside it); false for another S.
bool one_table_keys(const Unnesting* u, const SubqueryNode* sub, std::vector<client::TableKeyInfo>* keys) {
    std::vector<int16_t> derived;
    nested_queries(&derived, sub->query.root);
    const SubqueryMark* mark = mark_of(u, sub);
    if (mark == nullptr || mark->tables != 1 || !derived.empty()) return false;
    const QueryTableEntry& table = (*u->query)->tables[mark->first()];
    dd::OpenDatabaseEntry* entry = nullptr;
    if (vm::dd_resolve_database(opt_global.dictionary, &entry, nullptr, table.database) != 0) return false;
    const uint8_t* head = nullptr;
    if (client::describe(entry, table.object_word, 0, &head) != 0 || head == nullptr) return false;
    keys->resize(static_cast<size_t>(client::ret_table_keys(head, nullptr, 0)));
    keys->resize(static_cast<size_t>(client::ret_table_keys(head, keys->data(), static_cast<int>(keys->size()))));
    return true;
}

// x IN (S), x = ANY (S), x = (S) over a one-column project: S's values made distinct.
// S of one table whose projected column is a key of it (primary or candidate): its
// values are distinct already. A derived table or view beside it in S's FROM (its
// tables are not S's) repeats them.
bool projects_a_key(const Unnesting* u, const SubqueryNode* sub) {
    const auto* project = as<ProjectNode>(sub->query.root);
    const ExpressionNode* value = project->specs[0].value;
    std::vector<client::TableKeyInfo> keys;
    if (value->kind != kExprColumn || !one_table_keys(u, sub, &keys) ||
        as<ColumnNode>(value)->column.relation != mark_of(u, sub)->first())
        return false;
    const int16_t column = as<ColumnNode>(value)->column.column;
    for (const client::TableKeyInfo& key : keys)
        if (key.column_count == 1 && key.columns[0] == column) return true;
    return false;
}

// A FROM part of base relations (joined, restricted), which the join trees rebuild.
bool base_from_part(const RelationNode* node) {
    if (node == nullptr) return false;
    if (node->kind == kRelJoin) return base_from_part(as<JoinNode>(node)->left) && base_from_part(as<JoinNode>(node)->right);
    if (node->kind == kRelRestrict) return base_from_part(as<RestrictNode>(node)->child);
    return node->kind == kRelBase;
}

}  // namespace

// S yields at most one row: its WHERE equates every column of a key of its one table
// with a literal (a top-level conjunct each).
bool is_single_row_rel(const Unnesting* u, const SubqueryNode* sub) {
    RestrictNode* where = decompose_subq(sub->query.root).where;
    std::vector<client::TableKeyInfo> keys;
    if (where == nullptr || !one_table_keys(u, sub, &keys)) return false;
    const int16_t first = mark_of(u, sub)->first();
    std::vector<ExpressionNode**> conjuncts;
    collect_conjuncts(&where->condition, &conjuncts);
    std::vector<int16_t> fixed;
    for (ExpressionNode** place : conjuncts) {
        const auto* op = (*place)->kind == kExprOperator ? as<OperatorNode>(*place) : nullptr;
        if (op == nullptr || op_class(op->word) != kClassCompare || op_code(op->word) != kCompEqual ||
            op_negated(op->word) || (op->word & (kAnyBit | kRowValueBit)) != 0 || operand_count(op) != 2)
            continue;
        for (int side = 0; side < 2; ++side) {
            const ExpressionNode* a = op->operands[side];
            const ExpressionNode* b = op->operands[1 - side];
            if (a != nullptr && b != nullptr && a->kind == kExprColumn && as<ColumnNode>(a)->column.relation == first &&
                b->kind == kExprLiteral && as<LiteralNode>(b)->null_flag == 0)
                fixed.push_back(as<ColumnNode>(a)->column.column);
        }
    }
    for (const client::TableKeyInfo& key : keys) {
        bool all = key.column_count != 0;
        for (uint16_t i = 0; i < key.column_count; ++i)
            all = all && std::find(fixed.begin(), fixed.end(), static_cast<int16_t>(key.columns[i])) != fixed.end();
        if (all) return true;
    }
    return false;
}

Rewrite unnest_jn(Unnesting* u, RestrictNode* restrict, OperatorNode* p, const Operand& s, OperatorWord word) {
    Rewrite out;
    auto* sub = as<SubqueryNode>(*s.place);
    const bool distinct = projects_a_key(u, sub);
    RelationNode* root = take_root(sub);
    if (root == nullptr) return out;
    auto* project = as<ProjectNode>(root);
    const TypeWord type = project->specs[0].value->type;
    const ColumnReference y = project->specs[0].column;
    // S's key over its one table: its rows join the outer FROM part as a table of it,
    // S's WHERE among the outer conditions, so that the join trees may read S by the key.
    RelationNode* body = project->child;
    const bool as_table = distinct && base_from_part(restrict->child) && body != nullptr &&
                          (body->kind == kRelBase ||
                           (body->kind == kRelRestrict && as<RestrictNode>(body)->child != nullptr &&
                            as<RestrictNode>(body)->child->kind == kRelBase));
    if (as_table) {
        const ColumnReference key = as<ColumnNode>(project->specs[0].value)->column;
        if (!link_project(u, s, type, key)) {
            free_relation(root);
            return out;
        }
        p->word = word;
        out.predicate = &p->header;
        out.holds_old = true;
        if (!link_restrict(&project->child, &out.predicate)) {
            u->error = kOptNoMemory;
            free_relation(root);
            return out;
        }
        out.relation = project->child;
        out.as_table = true;
        project->child = nullptr;
        free_relation(root);
        return out;
    }
    out.relation = distinct ? root : distinct_values(u, project);
    if (out.relation == nullptr) {
        free_relation(root);
        return out;
    }
    if (!link_project(u, s, type, y)) return out;
    p->word = word;
    return out;
}

// A scalar aggregate: computed once, its column in the subquery's place.
Rewrite unnest_a(Unnesting* u, const Operand& s) {
    Rewrite out;
    auto* sub = as<SubqueryNode>(*s.place);
    const TypeWord type = sub->header.type;
    RelationNode* root = take_root(sub);
    if (root == nullptr) return out;
    out.relation = root;
    if (root->kind == kRelApply)
        link_apply(u, s, type, as<ApplyNode>(root)->items[0], false);
    else
        link_project(u, s, type, as<ProjectNode>(root)->specs[0].column);
    return out;
}

// {x1, ..., xn} IN (S) over S's n columns: a join with S's distinct rows on
// x1 = y1 AND ... AND xn = yn.
Rewrite row_semi_join(Unnesting* u, const CompositeNode* x, SubqueryNode* sub) {
    Rewrite out;
    RelationNode* root = take_root(sub);
    if (root == nullptr) return out;
    auto* project = as<ProjectNode>(root);
    out.relation = distinct_values(u, project);
    if (out.relation == nullptr) {
        free_relation(root);
        u->error = kOptNoMemory;
        return out;
    }
    const OperatorWord equal = make_operator(kClassCompare, kCompEqual, 2);
    for (uint16_t k = 0; k < x->count; ++k) {
        const ProjectSpec& y = project->specs[k];
        ExpressionNode* one = compare(equal, copy(x->elements[k]), column(y.value->type, y.column));
        out.predicate = out.predicate == nullptr ? one : compare(make_operator(kClassBoolean, kBoolAnd, 2), out.predicate, one);
        if (out.predicate == nullptr) break;
    }
    return out;
}

}  // namespace qx::unnesting
