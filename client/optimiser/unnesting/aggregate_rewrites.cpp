// EXISTS, NOT EXISTS and the quantified comparisons turned into comparisons with an
// aggregate of S (a count, a minimum, a maximum); NOT IN and <> ALL as anti-joins.
#include <utility>
#include <vector>

#include "client/optimiser/expressions/node_edit.h"
#include "client/optimiser/state/opt_state.h"
#include "client/optimiser/unnesting/unnesting_rules.h"
#include "client/translation/tree_free.h"
#include "query/tree/node_allocator.h"
#include "query/tree/node_constructors.h"

namespace qx::unnesting {

namespace {

// The aggregate put into S over its root project: an apply over it with the given
// functions of the project's column y (COUNT(*) when y is null); their result
// columns in `results`.
RelationNode* build_aggregate(Unnesting* u, RelationNode* child, const ExpressionNode* y,
                         const std::vector<int16_t>& functions, std::vector<ColumnReference>* results) {
    ApplyNode* apply = new_apply_rel(child, static_cast<uint16_t>(functions.size()));
    if (apply == nullptr) return nullptr;
    uint16_t i = 0;
    for (int16_t f : functions) {
        ExpressionNode* argument = y != nullptr ? copy(y) : nullptr;
        if (y != nullptr && argument == nullptr) {
            apply->child = nullptr;
            free_relation(&apply->header);
            return nullptr;
        }
        apply->items[i] = AggregateItem{f, 0, 0, argument, fresh(u), {}};
        results->push_back(apply->items[i].result);
        ++i;
    }
    return &apply->header;
}

// The aggregate put into S over a root apply or apply per group: a new apply over it
// with the given functions of its first result column. -12829 (u->error) for another
// root.
RelationNode* build_aggregate2(Unnesting* u, RelationNode* root, TypeWord type, const std::vector<int16_t>& functions,
                               std::vector<ColumnReference>* results) {
    if (root->kind != kRelApply && root->kind != kRelApplyGid) {
        u->error = kOptInvalidSubquery;
        return nullptr;
    }
    ExpressionNode* y = column(type, as<ApplyNode>(root)->items[0].result);
    RelationNode* out = y != nullptr ? build_aggregate(u, root, y, functions, results) : nullptr;
    if (y != nullptr) free_expression(y);
    return out;
}

}  // namespace

// A root apply or apply per group of one item under a project of its result: S's
// values as a one-column project, which the set forms read. Null without memory.
RelationNode* project_aggregate(RelationNode* root, TypeWord type) {
    const ColumnReference c = as<ApplyNode>(root)->items[0].result;
    ProjectNode* project = new_project_rel(root, 1);
    ExpressionNode* value = project != nullptr ? column(type, c) : nullptr;
    if (value == nullptr || append_project_spec(project, ProjectSpec{c, value}) != 0) {
        if (value != nullptr) free_expression(value);
        if (project != nullptr) free_node(project);
        return nullptr;
    }
    project->header.relation = root->relation;
    return &project->header;
}

Rewrite exists_to_aggregate(Unnesting* u, OperatorNode* p) {
    Rewrite out;
    auto* sub = as<SubqueryNode>(p->operands[0]);
    RelationNode* root = take_root(sub);
    if (root == nullptr) return out;
    // The rows are counted, not their columns: a root project goes.
    if (root->kind == kRelProject && as<ProjectNode>(root)->child != nullptr) {
        RelationNode* child = as<ProjectNode>(root)->child;
        as<ProjectNode>(root)->child = nullptr;
        free_relation(root);
        root = child;
    }
    std::vector<ColumnReference> r;
    out.relation = build_aggregate(u, root, nullptr, {kAggregateCount}, &r);
    if (out.relation == nullptr) {
        free_relation(root);
        return out;
    }
    LiteralNode* zero = new_integer_literal(kInt4Type, 0);
    const OperatorWord word = op_negated(p->word) ? make_operator(kClassCompare, kCompEqual, 2)
                                                  : make_operator(kClassCompare, kCompGreater, 2);
    out.predicate = compare(word, column(kInt4Type, r[0]), zero != nullptr ? &zero->header : nullptr);
    return out;
}

// x NOT IN (S) and x <> ALL (S): true where S (under its correlation) is empty, or x
// is not NULL and S holds neither x nor NULL; so no row of S may meet
// y = x OR y IS NULL OR x IS NULL (the last arm left out for a literal x). `theta`:
// correlation conditions taken from S as written, ANDed to the test (freed on failure).
Rewrite equal_quant_to_aggregate(Unnesting* u, const Operand& s, const ExpressionNode* x, const std::vector<Correlation>& pairs,
                                 ExpressionNode* theta) {
    std::vector<ExpressionNode*> values;
    RelationNode* body = take_body(as<SubqueryNode>(*s.place), &values);
    if (body == nullptr) {
        if (theta != nullptr) free_expression(theta);
        return Rewrite{};
    }
    // a row value {x1, ..., xn} meets a row of S where no pair is surely unequal
    std::vector<const ExpressionNode*> xs{x};
    if (x->kind == kExprComposite) xs.assign(as<CompositeNode>(x)->elements, as<CompositeNode>(x)->elements + as<CompositeNode>(x)->count);
    std::vector<std::pair<ColumnReference, TypeWord>> computed;
    const OperatorWord equal = make_operator(kClassCompare, kCompEqual, 2);
    const OperatorWord either = make_operator(kClassBoolean, kBoolOr, 2);
    ExpressionNode* meets = nullptr;
    bool failed = false;
    for (size_t k = 0; k < values.size(); ++k) {
        ExpressionNode* value = values[k];
        if (value->kind == kExprColumn && as<ColumnNode>(value)->column.relation == -1)
            computed.push_back({as<ColumnNode>(value)->column, value->type});
        ExpressionNode* y = wrapped(s, value);
        ExpressionNode* one = compare(either, compare(equal, copy(xs[k]), y), is_null(y != nullptr ? copy(y) : nullptr));
        const bool literal = xs[k]->kind == kExprLiteral && as<LiteralNode>(xs[k])->null_flag == 0;
        if (one != nullptr && !literal) one = compare(either, one, is_null(copy(xs[k])));
        failed = failed || one == nullptr;
        meets = meets == nullptr ? one : compare(make_operator(kClassBoolean, kBoolAnd, 2), meets, one);
    }
    if (failed && meets != nullptr) {
        free_expression(meets);
        meets = nullptr;
    }
    if (theta != nullptr) meets = compare(make_operator(kClassBoolean, kBoolAnd, 2), theta, meets);
    return unnest_notin(u, body, meets != nullptr ? correlation_conditions(meets, pairs) : nullptr,
                        computed);
}

// The quantified forms over MIN, MAX and COUNT of S's column. Correlated by
// equalities, they are computed per group of S's correlation columns and joined
// outer on the correlation (a row without a group sees a count of 0).
Rewrite quantifier_to_aggregate(Unnesting* u, OperatorNode* p, const Operand& s, const std::vector<Correlation>& pairs) {
    Rewrite out;
    const uint32_t code = op_code(p->word);
    const bool negated = op_negated(p->word), any = (p->word & kAnyBit) != 0;
    auto* sub = as<SubqueryNode>(*s.place);
    std::vector<int16_t> functions;
    if (code == kCompEqual) {
        functions = {kAggregateMin, kAggregateMax, kAggregateCount};
    } else {
        // > and >= are code 1 and code 2 negated.
        const bool greater = (code == kCompGreater) != negated;
        functions = {greater == !any ? kAggregateMax : kAggregateMin, kAggregateCount};
    }
    const bool over_project = sub->query.root->kind == kRelProject;
    const TypeWord type = over_project ? as<ProjectNode>(sub->query.root)->specs[0].value->type : sub->header.type;
    std::vector<ColumnReference> r;
    if (pairs.empty()) {
        RelationNode* root = take_root(sub);
        if (root == nullptr) return out;
        if (over_project) {
            auto* project = as<ProjectNode>(root);
            ColumnNode* y = new_column_var(type, project->specs[0].column.relation, project->specs[0].column.column);
            out.relation = y != nullptr ? build_aggregate(u, root, &y->header, functions, &r) : nullptr;
            if (y != nullptr) free_expression(&y->header);
        } else {
            out.relation = build_aggregate2(u, root, type, functions, &r);
        }
        if (out.relation == nullptr) {
            free_relation(root);
            return out;
        }
    } else {
        std::vector<ExpressionNode*> values;
        RelationNode* body = take_body(sub, &values);
        if (body == nullptr) return out;
        ExpressionNode* value = values[0];
        std::vector<AggregateItem> items;
        for (int16_t f : functions) {
            ExpressionNode* argument = copy(value);
            if (argument == nullptr) {
                for (AggregateItem& i : items) free_expression(i.argument);
                free_expression(value);
                free_relation(body);
                return out;
            }
            items.push_back(AggregateItem{f, 0, 0, argument, fresh(u), {}});
            r.push_back(items.back().result);
        }
        free_expression(value);
        std::vector<std::pair<ColumnReference, TypeWord>> by;
        unnest_ja2(&by, pairs);
        out.relation = build_ja2(u, body, by, items);
        if (out.relation == nullptr) {
            for (AggregateItem& i : items) free_expression(i.argument);
            free_relation(body);
            return out;
        }
        u->error = resolve_outer_relation(&out, pairs);
    }
    const auto counted = [&](ColumnReference c) {
        ExpressionNode* count = column(kInt4Type, c);
        return pairs.empty() ? count : nvl_zero(count);
    };
    const ExpressionNode* x = p->operands[0];
    const auto with = [&](OperatorWord w, ColumnReference c) { return compare(w, copy(x), wrapped(s, column(type, c))); };
    const auto both = [&](uint32_t connective, ExpressionNode* a, ExpressionNode* b) {
        return compare(make_operator(kClassBoolean, connective, 2), a, b);
    };
    if (code == kCompEqual && !negated) {
        // = ALL: every non-NULL value equals x, or there is none.
        const OperatorWord eq = make_operator(kClassCompare, kCompEqual, 2);
        out.predicate = both(kBoolOr, both(kBoolAnd, with(eq, r[0]), with(eq, r[1])), count_is_zero(counted(r[2])));
    } else if (code == kCompEqual) {
        // <> ANY: some non-NULL value differs from x.
        const OperatorWord ne = make_operator(kClassCompare, kCompEqual, 2, true);
        out.predicate = both(kBoolOr, with(ne, r[0]), with(ne, r[1]));
    } else {
        const OperatorWord w = make_operator(kClassCompare, code, 2, negated);
        out.predicate = any ? with(w, r[0]) : both(kBoolOr, with(w, r[0]), count_is_zero(counted(r[1])));
    }
    return out;
}

}  // namespace qx::unnesting
