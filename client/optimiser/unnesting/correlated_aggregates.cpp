// Subqueries correlated by equalities: S grouped on its correlation columns and
// joined back (inner, or outer for a count), and the anti-joins of NOT EXISTS and NOT IN.
#include <utility>
#include <vector>

#include "client/optimiser/state/opt_state.h"
#include "client/optimiser/state/tree_visit.h"
#include "client/optimiser/unnesting/unnesting_rules.h"
#include "client/translation/tree_free.h"
#include "query/tree/node_constructors.h"

namespace qx::unnesting {

namespace {

// The grouping column added once.
void append_ref(std::vector<std::pair<ColumnReference, TypeWord>>* by, ColumnReference c, TypeWord type) {
    for (const auto& b : *by)
        if (b.first == c) return;
    by->push_back({c, type});
}

}  // namespace

// An apply per group over `child` by the columns, passing each through, with the
// given aggregate items (COUNT(*) when none).
RelationNode* build_ja2(Unnesting* u, RelationNode* child, const std::vector<std::pair<ColumnReference, TypeWord>>& by,
                       std::vector<AggregateItem> aggregates) {
    GroupNode* group = new_group_rel(child, static_cast<uint16_t>(by.size()));
    if (group == nullptr) return nullptr;
    for (const auto& c : by) group->columns[group->count++] = c.first;
    group->group_id = fresh(u);
    if (aggregates.empty()) aggregates.push_back(AggregateItem{kAggregateCount, 0, 0, nullptr, fresh(u), {}});
    ApplyNode* apply = new_apply_per_gid_rel(&group->header, static_cast<uint16_t>(by.size() + aggregates.size()));
    if (apply == nullptr) {
        group->child = nullptr;
        free_relation(&group->header);
        return nullptr;
    }
    apply->group_id = group->group_id;
    for (const auto& c : by) {
        ExpressionNode* argument = column(c.second, c.first);
        if (argument == nullptr) {
            group->child = nullptr;
            free_relation(&apply->header);
            return nullptr;
        }
        apply->items[apply->count++] = AggregateItem{kAggregatePass, 0, 0, argument, c.first, {}};
    }
    for (const AggregateItem& a : aggregates) apply->items[apply->count++] = a;
    return &apply->header;
}

// The grouping columns of a correlated S's aggregate: S's side of every correlation
// condition, each once.
void unnest_ja2(std::vector<std::pair<ColumnReference, TypeWord>>* by, const std::vector<Correlation>& pairs) {
    for (const Correlation& c : pairs) append_ref(by, c.inner, c.inner_type);
}

// A correlated count's grouped relation joined outer to the outer relations on the
// correlation equalities, the restriction's child preserved (an outer row without a
// group counts no rows): 0, -12829 when there is no correlation to join on, -12593.
int16_t resolve_outer_relation(Rewrite* rw, const std::vector<Correlation>& pairs) {
    if (pairs.empty()) return kOptInvalidSubquery;
    rw->on = correlation_conditions(nullptr, pairs);
    rw->preserve = true;
    return rw->on != nullptr ? 0 : kOptNoMemory;
}

// Correlated EXISTS, IN, = ANY and = over a one-column project: S's rows grouped by
// the projected column and S's correlation columns, joined by the correlation
// equalities, so that each outer row is kept once.
Rewrite correlated_semi_join(Unnesting* u, OperatorNode* p, const Operand* s, const std::vector<Correlation>& pairs) {
    Rewrite out;
    auto* sub = as<SubqueryNode>(s != nullptr ? *s->place : p->operands[0]);
    RelationNode* root = take_root(sub);
    if (root == nullptr) return out;
    auto* project = as<ProjectNode>(root);
    std::vector<std::pair<ColumnReference, TypeWord>> by;
    ColumnReference y{};
    TypeWord y_type = 0;
    const bool computed = s != nullptr && project->specs[0].value->kind != kExprColumn;
    if (s != nullptr) {
        const ExpressionNode* value = project->specs[0].value;
        y = computed ? project->specs[0].column : as<ColumnNode>(value)->column;
        y_type = value->type;
        append_ref(&by, y, y_type);
    }
    unnest_ja2(&by, pairs);
    RelationNode* body = project->child;
    if (computed) {
        // S's project computes the value and passes the correlation columns on
        ProjectNode* values = new_project_rel(project->child, static_cast<uint16_t>(by.size()));
        if (values == nullptr) {
            u->error = kOptNoMemory;
            free_relation(root);
            return out;
        }
        body = &values->header;
        body->relation = project->header.relation;
        values->specs[0] = project->specs[0];
        values->count = 1;
        project->specs[0].value = nullptr;
        for (size_t i = 1; i < by.size(); ++i) {
            ExpressionNode* c = column(by[i].second, by[i].first);
            if (c == nullptr || append_project_spec(values, ProjectSpec{by[i].first, c}) != 0) {
                if (c != nullptr) free_expression(c);
                project->child = nullptr;
                free_relation(root);
                free_relation(body);
                u->error = kOptNoMemory;
                return out;
            }
        }
    }
    project->child = nullptr;
    free_relation(root);
    out.relation = build_ja2(u, body, by, {});
    if (out.relation == nullptr) {
        free_relation(body);
        return out;
    }
    if (s != nullptr) {
        if (!link_project(u, *s, y_type, y)) return out;
        p->word = make_operator(kClassCompare, kCompEqual, 2);
        out.holds_old = true;
        out.predicate = correlation_conditions(&p->header, pairs);
    } else {
        out.predicate = correlation_conditions(nullptr, pairs);
    }
    return out;
}

// A correlated MAX, MIN, SUM or AVG: computed per group of S's correlation columns
// and joined by the correlation equalities (an outer row without a group had a NULL
// to compare with). A COUNT is joined outer and read as nvl(count, 0): an outer row
// without a group counts no rows.
Rewrite unnest_JA_subq(Unnesting* u, OperatorNode* p, const Operand& s, const std::vector<Correlation>& pairs) {
    Rewrite out;
    auto* sub = as<SubqueryNode>(*s.place);
    const TypeWord type = sub->header.type;
    RelationNode* root = take_root(sub);
    if (root == nullptr) return out;
    auto* apply = as<ApplyNode>(root);
    const AggregateItem aggregate = apply->items[0];
    std::vector<std::pair<ColumnReference, TypeWord>> by;
    unnest_ja2(&by, pairs);
    RelationNode* body = apply->child;
    out.relation = build_ja2(u, body, by, {aggregate});
    if (out.relation == nullptr) return out;
    apply->child = nullptr;
    apply->items[0].argument = nullptr;
    free_relation(root);
    const bool count = aggregate.function == kAggregateCount;
    if (!link_apply(u, s, type, aggregate, count)) return out;
    out.holds_old = true;
    if (count) {
        u->error = resolve_outer_relation(&out, pairs);
        out.predicate = &p->header;
    } else {
        out.predicate = correlation_conditions(&p->header, pairs);
    }
    return out;
}

void inner_column(void* context, ExpressionNode* node) {
    auto* c = static_cast<InnerColumns*>(context);
    if (node->kind == kExprColumn && holds(c->own, as<ColumnNode>(node)->column.relation))
        append_ref(c->by, as<ColumnNode>(node)->column, node->type);
    visit_expression_children(node, {context, nullptr, inner_column});
}

// An anti-join: the outer row is kept where no row of S's body meets `on`. The
// body's rows are grouped on the columns `on` reads of them, with COUNT(*), and
// joined with the restriction's child preserved; a row kept alone has a NULL count.
// `by`: columns the body computes that `on` reads (S's one aggregate).
Rewrite unnest_notin(Unnesting* u, RelationNode* body, ExpressionNode* on,
                     std::vector<std::pair<ColumnReference, TypeWord>> by) {
    Rewrite out;
    if (on == nullptr) {
        free_relation(body);
        return out;
    }
    InnerColumns c{own_relations(body), &by};
    inner_column(&c, on);
    out.relation = build_ja2(u, body, by, {});
    if (out.relation == nullptr) {
        free_relation(body);
        free_expression(on);
        return out;
    }
    out.on = on;
    out.preserve = true;
    out.predicate = is_null(column(kInt4Type, as<ApplyNode>(out.relation)->items[by.size()].result));
    return out;
}

// A correlated NOT EXISTS: an anti-join on the correlation conditions.
Rewrite correlated_not_exists(Unnesting* u, OperatorNode* p, const std::vector<Correlation>& pairs) {
    RelationNode* body = take_body(as<SubqueryNode>(p->operands[0]), nullptr);
    if (body == nullptr) return Rewrite{};
    return unnest_notin(u, body, correlation_conditions(nullptr, pairs));
}

}  // namespace qx::unnesting
