// A scalar comparison with a correlated aggregate whose correlation the rules for
// equalities of columns do not take (theta comparisons, equalities that convert or
// compute a side): the aggregate is a function of the outer key K alone, so it is
// computed once per distinct K of the outer table and joined back on K.
#include <utility>
#include <vector>

#include "client/optimiser/state/opt_state.h"
#include "client/optimiser/state/tree_visit.h"
#include "client/optimiser/unnesting/unnesting_rules.h"
#include "client/translation/tree_free.h"
#include "query/tree/node_constructors.h"

namespace qx::unnesting {

namespace {

// The column an outer side reads through conversions only (NULL exactly when the
// column is), or null.
ColumnNode* strict_column(ExpressionNode* e) {
    while (e != nullptr && e->kind == kExprConversion) e = as<ConversionNode>(e)->operand;
    return e != nullptr && e->kind == kExprColumn ? as<ColumnNode>(e) : nullptr;
}

// The relation that every outer side reads, each side a strict column of it: a base
// table of the outermost header, or -1.
int16_t key_relation(const std::vector<Theta>& found, int16_t tables) {
    int16_t relation = -1;
    for (const Theta& t : found) {
        auto* op = as<OperatorNode>(*t.place);
        const ColumnNode* c = strict_column(op->operands[1 - t.inner_side]);
        if (c == nullptr || c->column.relation < 0 || c->column.relation >= tables ||
            (relation != -1 && c->column.relation != relation))
            return -1;
        relation = c->column.relation;
    }
    return relation;
}

void and_in(ExpressionNode** all, ExpressionNode* e) {
    *all = *all == nullptr ? e : compare(make_operator(kClassBoolean, kBoolAnd, 2), *all, e);
}

// The outer sides, their keys and S's sides as the rewrite builds them.
struct Keys {
    std::vector<ExpressionNode*> outer;  // o of each comparison, as written
    std::vector<ExpressionNode*> inner;  // s of each comparison
    std::vector<OperatorWord> words;     // s word o
    std::vector<std::pair<ColumnReference, TypeWord>> by;  // the key columns, once each
    std::vector<ColumnReference> key;    // the key column of each comparison
};

void free_keys(Keys* k) {
    for (auto* list : {&k->outer, &k->inner})
        for (ExpressionNode* e : *list)
            if (e != nullptr) free_expression(e);
    k->outer.clear();
    k->inner.clear();
}

// D: the distinct keys over the copy `table` of the outer table (its rows whatever the
// outer query keeps of them: D holds every key an outer row has). A key column per
// outer side: the copy's column passed on, or the converted one computed.
RelationNode* distinct_keys(Unnesting* u, int16_t table, Keys* k) {
    BaseNode* base = new_base_rel(table, 0, 0);
    ProjectNode* project = base != nullptr ? new_project_rel(&base->header, static_cast<uint16_t>(k->outer.size())) : nullptr;
    if (project == nullptr) {
        if (base != nullptr) free_relation(&base->header);
        return nullptr;
    }
    project->header.relation = static_cast<uint8_t>(table);
    for (ExpressionNode* o : k->outer) {
        ExpressionNode* value = copy(o);
        if (value == nullptr) {
            free_relation(&project->header);
            return nullptr;
        }
        strict_column(value)->column.relation = table;
        const bool passed = value->kind == kExprColumn;
        ColumnReference c = passed ? as<ColumnNode>(value)->column : fresh(u);
        bool known = false;
        for (const auto& b : k->by) known = known || (passed && b.first == c);
        if (known) {
            free_expression(value);
        } else {
            const TypeWord type = value->type;
            if (append_project_spec(project, ProjectSpec{c, value}) != 0) {
                free_expression(value);
                free_relation(&project->header);
                return nullptr;
            }
            k->by.push_back({c, type});
        }
        k->key.push_back(c);
    }
    RelationNode* grouped = build_ja2(u, &project->header, k->by, {});
    if (grouped == nullptr) free_relation(&project->header);
    return grouped;
}

}  // namespace

// x op (SELECT agg(v) FROM S WHERE ... AND s1 w1 o1 AND ...), the correlation a set of
// comparisons with outer sides o that are columns of one outer table (perhaps
// converted), not all plain equalities of columns. agg over S's rows meeting the
// comparisons depends on K = (o1, ...) alone: D, the distinct K over a copy of the
// outer table, is joined with S on the comparisons as written (each K once, so S's
// rows are counted once), grouped on K with agg, and joined to the outer rows on
// o = K. An outer row whose K has no group (no row of S, or a NULL key, which meets
// none) gets the empty set's aggregate: MIN, MAX, SUM and AVG are joined inner (x op
// NULL drops the row), COUNT joined outer and read as nvl(count, 0).
Rewrite theta_aggregate(Unnesting* u, RestrictNode* restrict, OperatorNode* p, const Operand& s) {
    auto* sub = as<SubqueryNode>(*s.place);
    std::vector<Theta> found;
    if (!correlation_conjuncts(sub, &found, true)) return Rewrite{};
    const QueryHeader* header = *u->query;
    const int16_t relation = key_relation(found, static_cast<int16_t>(header->table_count));
    if (relation < 0 || !below(restrict, {relation}) || header->table_count >= 255) return Rewrite{};
    const QueryTableEntry entry = header->tables[relation];
    if (const int16_t rc = append_tables(u, &entry, 1); rc != 0) {
        u->error = rc;
        return Rewrite{};
    }
    const auto table = static_cast<int16_t>((*u->query)->table_count - 1);
    // S changes from here on: a failure is one of memory
    Keys k;
    for (const Theta& t : found) {
        ExpressionNode* inner = nullptr;
        ExpressionNode* outer = nullptr;
        if (!take_sides(t, &inner, &outer)) {
            free_keys(&k);
            u->error = kOptNoMemory;
            return Rewrite{};
        }
        k.inner.push_back(inner);
        k.outer.push_back(outer);
        k.words.push_back(t.word);
    }
    const TypeWord type = sub->header.type;
    RelationNode* root = take_root(sub);
    auto* apply = as<ApplyNode>(root);
    const AggregateItem aggregate = apply->items[0];
    RelationNode* body = apply->child;
    apply->child = nullptr;
    apply->items[0].argument = nullptr;
    free_relation(root);
    RelationNode* keys = distinct_keys(u, table, &k);
    // D joined with S's rows on s w K, as written
    ExpressionNode* on = nullptr;
    for (size_t i = 0; i < k.inner.size() && keys != nullptr; ++i) {
        ExpressionNode* key = column(k.outer[i]->type, k.key[i]);
        and_in(&on, key != nullptr ? compare(k.words[i], k.inner[i], key) : nullptr);
        k.inner[i] = nullptr;
        if (on == nullptr) break;
    }
    JoinNode* joined = on != nullptr ? new_join_rel(keys, body, nullptr, on) : nullptr;
    RelationNode* grouped = joined != nullptr ? build_ja2(u, &joined->header, k.by, {aggregate}) : nullptr;
    if (grouped == nullptr) {
        if (joined != nullptr) {
            free_relation(&joined->header);
        } else {
            if (keys != nullptr) free_relation(keys);
            free_relation(body);
            if (on != nullptr) free_expression(on);
        }
        if (aggregate.argument != nullptr) free_expression(aggregate.argument);
        free_keys(&k);
        u->error = kOptNoMemory;
        return Rewrite{};
    }
    // the outer rows joined on o = K
    ExpressionNode* match = nullptr;
    for (size_t i = 0; i < k.outer.size(); ++i) {
        ExpressionNode* key = column(k.outer[i]->type, k.key[i]);
        and_in(&match, key != nullptr ? compare(make_operator(kClassCompare, kCompEqual, 2), k.outer[i], key) : nullptr);
        k.outer[i] = nullptr;
        if (match == nullptr) break;
    }
    free_keys(&k);
    Rewrite out;
    out.relation = grouped;
    const bool count = aggregate.function == kAggregateCount;
    if (match == nullptr || !link_apply(u, s, type, aggregate, count)) {
        if (match != nullptr) free_expression(match);
        u->error = kOptNoMemory;
        return out;
    }
    out.holds_old = true;
    if (count) {
        out.on = match;
        out.preserve = true;
        out.predicate = &p->header;
    } else {
        out.predicate = compare(make_operator(kClassBoolean, kBoolAnd, 2), &p->header, match);
    }
    return out;
}

}  // namespace qx::unnesting
