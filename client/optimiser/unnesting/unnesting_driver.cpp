// The unnesting's driver: each subquery predicate of a restriction routed to its rule,
// rounds until nothing changes, and the refusal of what is left.
#include <algorithm>
#include <utility>
#include <vector>

#include "client/optimiser/state/opt_state.h"
#include "client/optimiser/state/tree_visit.h"
#include "client/optimiser/unnesting/unnesting_rules.h"
#include "client/translation/query_support.h"

namespace qx::unnesting {

namespace {

// The marks of the subqueries still in the tree: a freed one's place may be taken by
// a copy.
void live_subquery(void* set, ExpressionNode* node);
void live_subquery_in(void* set, RelationNode* node) {
    visit_relation_children(node, {set, live_subquery_in, live_subquery});
}
void live_subquery(void* set, ExpressionNode* node) {
    if (node->kind == kExprSubquery) static_cast<std::vector<const SubqueryNode*>*>(set)->push_back(as<SubqueryNode>(node));
    visit_expression_children(node, {set, live_subquery_in, live_subquery});
}
void prune_marks(Unnesting* u) {
    std::vector<const SubqueryNode*> live;
    if ((*u->query)->root != nullptr) live_subquery_in(&live, (*u->query)->root);
    std::erase_if(u->marks, [&live](const SubqueryMark& m) {
        return std::find(live.begin(), live.end(), m.subquery) == live.end();
    });
}

Operand subquery_operand(ExpressionNode** slot) {
    Operand out;
    ExpressionNode* e = *slot;
    if (e == nullptr) return out;
    if (e->kind == kExprSubquery) {
        out.place = slot;
    } else if (e->kind == kExprConversion && as<ConversionNode>(e)->operand != nullptr &&
               as<ConversionNode>(e)->operand->kind == kExprSubquery) {
        out.place = &as<ConversionNode>(e)->operand;
        out.wrapper = as<ConversionNode>(e);
    }
    if (out.place != nullptr) out.holder = slot;
    return out;
}

// A conversion over a subquery rooted in a one-column project moves inside it: the
// project's column becomes a computed one, the conversion of its old value. The values
// compared are then S's own: a semi-join makes them distinct after the conversion (two
// values of S converted to one would otherwise each meet the outer row).
void move_conversion_inside(Unnesting* u, Operand* s) {
    auto* sub = as<SubqueryNode>(*s->place);
    if (s->wrapper == nullptr || !one_column_project(sub->query.root)) return;
    auto* project = as<ProjectNode>(sub->query.root);
    ConversionNode* conversion = s->wrapper;
    conversion->operand = project->specs[0].value;
    project->specs[0].value = &conversion->header;
    project->specs[0].column = fresh(u);
    sub->header.type = conversion->header.type;
    *s->holder = &sub->header;
    *s = Operand{s->holder, nullptr, s->holder};
}

// A one-column project whose value reads a column of S and no computed column.
bool project_of_columns(const RelationNode* root) {
    if (!one_column_project(root)) return false;
    Scan scan;
    scan_expression(&scan, as<ProjectNode>(root)->specs[0].value);
    std::vector<std::pair<ColumnReference, TypeWord>> read;
    InnerColumns c{own_relations(const_cast<RelationNode*>(root)), &read};
    inner_column(&c, as<ProjectNode>(root)->specs[0].value);
    return scan.max_computed == 0 && !read.empty();
}

// S's rows come from its FROM part. Only a tree the compiler does not build has none
// (a subquery's SELECT needs FROM): it is refused before a rule reads S, -12829 where S
// would be joined as a set of rows (no FROM part to join), -12828 where an aggregate of
// S would be computed over its tables (they yield no relation).
bool without_from_part(Unnesting* u, SubqueryNode* sub, bool as_set) {
    if (decompose_subq(sub->query.root).from != nullptr) return false;
    u->error = as_set ? kOptInvalidSubquery : kOptInvalidJoin;
    return true;
}

// Row values: {x1, ..., xn} IN (S), = ANY (S) and = (S) without correlation, NOT IN
// and <> ALL with or without it, over a project of S's n columns (another count
// -12233). Other row comparisons with S are left to the refusal.
int unnest_row_value(Unnesting* u, RestrictNode* restrict, ExpressionNode** place) {
    auto* p = as<OperatorNode>(*place);
    const OperatorWord w = p->word;
    const uint32_t cls = op_class(w);
    if (operand_count(p) != 2 || op_code(w) != kCompEqual || p->operands[0] == nullptr ||
        p->operands[0]->kind != kExprComposite || p->operands[1] == nullptr || p->operands[1]->kind != kExprSubquery ||
        holds_subquery(p->operands[0]))
        return 0;
    auto* x = as<CompositeNode>(p->operands[0]);
    auto* sub = as<SubqueryNode>(p->operands[1]);
    const RelationNode* root = sub->query.root;
    const bool in_form = !op_negated(w) && (cls == kClassCompare || (cls == kClassQuantified && (w & kAnyBit) != 0));
    const bool not_in_form = cls == kClassQuantified && op_negated(w) && (w & kAnyBit) == 0;
    if ((!in_form && !not_in_form) || root == nullptr || root->kind != kRelProject) return 0;
    if (without_from_part(u, sub, in_form)) return 0;
    const auto* project = as<ProjectNode>(root);
    if (project->count != x->count) {
        u->error = kQueryColumnCount;
        return 0;
    }
    for (uint16_t k = 0; k < project->count; ++k)
        if (project->specs[k].value == nullptr) return 0;
    std::vector<ExpressionNode**> places;
    std::vector<Correlation> pairs;
    if (!uncorrelated(u, sub)) {
        if (!not_in_form || !correlation(sub, &places, &pairs) || !reachable(restrict, pairs)) return 0;
        for (const Correlation& c : pairs)
            if (!is_equality(c) && !one_pair(pairs)) return 0;
        if (!drop_correlation(places)) {
            u->error = kOptNoMemory;
            return 0;
        }
    }
    const Operand s{&p->operands[1], nullptr, &p->operands[1]};
    const Rewrite rw = in_form ? row_semi_join(u, x, sub) : equal_quant_to_aggregate(u, s, &x->header, pairs);
    return link_query(u, restrict, place, rw, true);
}

// 1 rewritten, 0 left as it is (the refusal of what remains answers it); u->error
// set on failure.
int unnest_predicate(Unnesting* u, RestrictNode* restrict, ExpressionNode** place) {
    if ((*place)->kind != kExprOperator) return 0;
    // x op ANY (S) over comparisons the quantified rules do not take: EXISTS with x op y
    if (!any_as_exists(u, place, false) && u->error != 0) return 0;
    // EXISTS and IN correlated by one theta comparison: a quantified comparison now
    if (!theta_semi_join(u, restrict, place) && u->error != 0) return 0;
    // the same beside equalities with a converted or computed side of S: grouped on it
    if (const int r = theta_grouped_semi_join(u, restrict, place); r != 0 || u->error != 0) return r;
    // EXISTS and IN over several such comparisons: a join with the distinct outer values
    // they read
    if (!any_as_exists(u, place, true) && u->error != 0) return 0;
    if (const int r = comparisons_semi_join(u, restrict, place); r != 0 || u->error != 0) return r;
    auto* p = as<OperatorNode>(*place);
    const OperatorWord w = p->word;
    const uint32_t cls = op_class(w), code = op_code(w);
    if ((w & kRowValueBit) != 0) return unnest_row_value(u, restrict, place);
    Rewrite rw;
    std::vector<ExpressionNode**> places;
    std::vector<Correlation> pairs;
    // Theta correlations only in an anti-join over one pair of relations.
    const auto correlated = [&](SubqueryNode* sub, bool anti) {
        if (!correlation(sub, &places, &pairs) || !reachable(restrict, pairs)) return false;
        for (const Correlation& c : pairs)
            if (!is_equality(c) && !(anti && one_pair(pairs))) return false;
        if (drop_correlation(places)) return true;
        u->error = kOptNoMemory;
        return false;
    };
    if (cls == kClassCompare && code == kExists && operand_count(p) == 1) {
        if (p->operands[0] == nullptr || p->operands[0]->kind != kExprSubquery) return 0;
        auto* sub = as<SubqueryNode>(p->operands[0]);
        if (without_from_part(u, sub, false)) return 0;
        ForAll f;
        if (!op_negated(w) && for_all_shape(u, sub, &f) && reachable(restrict, f.pairs)) {
            rw = forall_to_aggregate(u, p, &f);
        } else if (uncorrelated(u, sub)) {
            rw = exists_to_aggregate(u, p);
        } else {
            if (sub->query.root->kind != kRelProject) return 0;
            if (correlated(sub, op_negated(w))) {
                rw = op_negated(w) ? correlated_not_exists(u, p, pairs) : correlated_semi_join(u, p, nullptr, pairs);
            } else {
                // comparisons with computed sides: an anti-join on them as written
                if (u->error != 0 || !op_negated(w)) return 0;
                places.clear();
                pairs.clear();
                rw = theta_not_exists(u, restrict, p);
                if (rw.relation == nullptr && u->error == 0) return 0;
            }
        }
    } else if ((cls == kClassCompare || cls == kClassQuantified) && code >= 1 && code <= 3 && operand_count(p) == 2) {
        Operand s = subquery_operand(&p->operands[1]);
        ExpressionNode* other = p->operands[0];
        if (s.place == nullptr && cls == kClassCompare) {
            s = subquery_operand(&p->operands[0]);
            other = p->operands[1];
        }
        if (s.place == nullptr || holds_subquery(other)) return 0;
        move_conversion_inside(u, &s);
        auto* sub = as<SubqueryNode>(*s.place);
        const RelationNode* root = sub->query.root;
        const bool equal = code == kCompEqual && !op_negated(w);
        const bool not_in_form = cls == kClassQuantified && code == kCompEqual && op_negated(w) && (w & kAnyBit) == 0;
        const bool as_set = root->kind == kRelProject && !one_row_root(root) &&
                            (cls == kClassCompare || (equal && (w & kAnyBit) != 0));
        if (without_from_part(u, sub, as_set)) return 0;
        if (!uncorrelated(u, sub)) {
            // x IN (S), x = ANY (S) and x = (S): a semi-join on S's value (a column of
            // its tables, derived tables or views, or computed by its project); never
            // the quantified rewrites below, which read = as = ALL.
            const bool in_form = equal && (cls == kClassCompare || (w & kAnyBit) != 0);
            const bool set = in_form && one_column_project(root);
            const AggregateItem* item = root->kind == kRelApply && as<ApplyNode>(root)->count == 1
                                            ? &as<ApplyNode>(root)->items[0]
                                            : nullptr;
            const bool aggregate = cls == kClassCompare && item != nullptr &&
                                   ((item->distinct == 0 && (item->function == kAggregateMax || item->function == kAggregateMin ||
                                                             item->function == kAggregateSum || item->function == kAggregateAvg)) ||
                                    item->function == kAggregateCount);
            const bool anti = not_in_form && project_of_columns(root);
            const bool quantifier = cls == kClassQuantified && !in_form && !not_in_form && project_of_columns(root);
            if (!set && !aggregate && !anti && !quantifier) return 0;
            if (!correlated(sub, anti)) {
                // an aggregate over comparisons the rules for columns do not take:
                // computed per distinct outer key; NOT IN and the ALL forms: an
                // anti-join on them as written
                const bool all = (w & kAnyBit) == 0 && (anti || quantifier);
                if (u->error != 0 || (!all && !aggregate)) return 0;
                places.clear();
                pairs.clear();
                rw = aggregate ? theta_aggregate(u, restrict, p, s) : theta_anti_join(u, restrict, p, s);
                if (rw.relation == nullptr && u->error == 0) return 0;
                return link_query(u, restrict, place, rw, true);
            }
            // A count joined outer keeps the rows of one outer relation only.
            if (item != nullptr && item->function == kAggregateCount)
                for (const Correlation& c : pairs)
                    if (c.outer.relation != pairs[0].outer.relation) {
                        u->error = kOptInvalidSubquery;
                        return 0;
                    }
            if (set)
                rw = correlated_semi_join(u, p, &s, pairs);
            else if (aggregate)
                rw = unnest_JA_subq(u, p, s, pairs);
            else if (anti)
                rw = equal_quant_to_aggregate(u, s, other, pairs);
            else
                rw = quantifier_to_aggregate(u, p, s, pairs);
        } else if (cls == kClassCompare) {
            if (one_row_root(root)) {
                rw = unnest_a(u, s);
            } else if (!one_column_project(root)) {
                return 0;
            } else if (equal) {
                rw = unnest_jn(u, restrict, p, s, w);  // read as IN
            } else if (is_single_row_rel(u, sub)) {
                rw = unnest_a(u, s);  // one row at most, joined as it is
            } else {
                u->error = kOptInvalidSubquery;  // a comparison with a set of rows
                return 0;
            }
        } else {
            // S's one aggregate (grouped or not) as its root: the ordering and = ALL,
            // <> ANY forms aggregate it again; IN and = ANY read it projected.
            const bool aggregate_root = (root->kind == kRelApply || root->kind == kRelApplyGid) &&
                                        as<ApplyNode>(root)->count == 1;
            if (aggregate_root && ((equal && (w & kAnyBit) != 0) || not_in_form)) {
                RelationNode* projected = project_aggregate(sub->query.root, sub->header.type);
                if (projected == nullptr) {
                    u->error = kOptNoMemory;
                    return 0;
                }
                sub->query.root = projected;
                root = projected;
            } else if (aggregate_root) {
                rw = quantifier_to_aggregate(u, p, s, pairs);
                return link_query(u, restrict, place, rw, false);
            }
            if (!one_column_project(root) || (not_in_form && !aggregate_root && !project_of_columns(root))) return 0;
            if (equal && (w & kAnyBit) != 0)
                rw = unnest_jn(u, restrict, p, s, make_operator(kClassCompare, kCompEqual, 2));
            else if (not_in_form)
                rw = equal_quant_to_aggregate(u, s, other, pairs);
            else
                rw = quantifier_to_aggregate(u, p, s, pairs);
        }
    } else {
        return 0;
    }
    return link_query(u, restrict, place, rw, (cls == kClassCompare && code == kExists) || !pairs.empty());
}

// The subquery predicates among the restriction's top-level conjuncts: true when one
// was rewritten; u->error set on failure.
bool unnest_subq(Unnesting* u, RestrictNode* restrict) {
    std::vector<ExpressionNode**> conjuncts;
    Scan scan;
    if (restrict->condition != nullptr) scan_expression(&scan, restrict->condition);
    if (scan.subqueries != 0 && !build_user_outer_joins(restrict)) {
        u->error = kOptNoMemory;
        return false;
    }
    collect_conjuncts(&restrict->condition, &conjuncts);
    bool changed = false;
    for (ExpressionNode** place : conjuncts) {
        if (unnest_predicate(u, restrict, place) != 0) {
            changed = true;
            prune_marks(u);
        }
        if (u->error != 0) return changed;
    }
    return changed;
}

// The restrictions of the outermost level (not those inside subqueries).
void collect_restricts(void* list, RelationNode* node) {
    if (node->kind == kRelRestrict) static_cast<std::vector<RestrictNode*>*>(list)->push_back(as<RestrictNode>(node));
    visit_relation_children(node, {list, collect_restricts, nullptr});
}

}  // namespace

}  // namespace qx::unnesting

namespace qx {

int16_t unnest_subqueries(QueryHeader** query) {
    using namespace unnesting;
    SubqueryCounts counts{};
    count_subq_relation((*query)->root, &counts);
    if (counts.error != 0) return counts.error;
    if ((*query)->root == nullptr) return 0;
    // Every rule starts at a subquery expression: without one there is nothing to do.
    Scan first;
    scan_relation(&first, (*query)->root);
    if (first.subqueries == 0) return 0;
    Unnesting u{query, highest_computed((*query)->root), 0, {}};
    if (const int16_t rc = adjust_subquerys(query, counts.tables, &u.marks); rc != 0) return rc;
    if ((*query)->support != nullptr) u.next_computed = std::max(u.next_computed, (*query)->support->computed_count);
    // A subquery inside an unnested one reaches the outermost level with it: rounds
    // until nothing changes.
    for (int round = 0; round < kQueryFrames; ++round) {
        std::vector<RestrictNode*> restricts;
        collect_restricts(&restricts, (*query)->root);
        bool changed = false;
        for (RestrictNode* r : restricts) {
            changed = unnest_subq(&u, r) || changed;
            if (u.error != 0) return u.error;
        }
        if (!changed) break;
    }
    // What no rule filed (under OR or NOT, in a value, a shape left above) is not sent:
    // the data server does not evaluate subquery expressions.
    Scan left;
    scan_relation(&left, (*query)->root);
    return left.subqueries != 0 ? kOptInvalidSubquery : 0;
}

}  // namespace qx
