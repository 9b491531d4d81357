// Subqueries correlated by a comparison other than a plain equality of two columns:
// EXISTS and IN with one such comparison beside equalities are semi-joins read as a
// quantified comparison, NOT EXISTS with computed sides an anti-join on the conditions
// as written.
#include <utility>
#include <vector>

#include "client/optimiser/expressions/node_edit.h"
#include "client/optimiser/state/opt_state.h"
#include "client/optimiser/state/tree_visit.h"
#include "client/optimiser/unnesting/unnesting_rules.h"
#include "client/translation/tree_free.h"
#include "query/tree/node_constructors.h"

namespace qx::unnesting {

namespace {

void read_expression(void* context, ExpressionNode* node) {
    auto* r = static_cast<Reads*>(context);
    switch (node->kind) {
        case kExprColumn: {
            const int16_t relation = as<ColumnNode>(node)->column.relation;
            if (relation == -1) {
                r->plain = false;
            } else if (holds(*r->own, relation)) {
                ++r->inner;
                add_once(&r->inner_relations, relation);
            } else {
                ++r->outer;
                add_once(&r->outer_relations, relation);
            }
            break;
        }
        case kExprLiteral:
        case kExprOperator:
        case kExprConversion:
        case kExprComposite:
        case kExprValueList: break;
        default: r->plain = false;  // a subquery, a variable, an outer computed column
    }
    visit_expression_children(node, {context, nullptr, read_expression});
}

}  // namespace

void add_once(std::vector<int16_t>* set, int16_t r) {
    if (!holds(*set, r)) set->push_back(r);
}

Reads reads_of(const ExpressionNode* e, const Relations& own) {
    Reads r;
    r.own = &own;
    read_expression(&r, const_cast<ExpressionNode*>(e));
    return r;
}

namespace {

// > and < exchanged, = kept, the negation kept: a word b is b mirrored a.
OperatorWord mirrored(OperatorWord word) {
    const uint32_t code = op_code(word);
    const uint32_t other = code == kCompGreater ? kCompLess : code == kCompLess ? kCompGreater : code;
    return make_operator(kClassCompare, other, 2, op_negated(word));
}

bool as_theta(ExpressionNode** place, const Relations& own, Theta* out) {
    const ExpressionNode* e = *place;
    if (e->kind != kExprOperator) return false;
    const auto* op = as<OperatorNode>(e);
    if (op_class(op->word) != kClassCompare || op_code(op->word) < kCompGreater || op_code(op->word) > kCompEqual ||
        (op->word & kRowValueBit) != 0 || operand_count(op) != 2 || op->operands[0] == nullptr ||
        op->operands[1] == nullptr)
        return false;
    const Reads a = reads_of(op->operands[0], own), b = reads_of(op->operands[1], own);
    if (!a.plain || !b.plain) return false;
    const OperatorWord word = make_operator(kClassCompare, op_code(op->word), 2, op_negated(op->word));
    if (a.inner > 0 && a.outer == 0 && b.outer > 0 && b.inner == 0) {
        *out = Theta{place, 0, word, b, a};
        return true;
    }
    if (b.inner > 0 && b.outer == 0 && a.outer > 0 && a.inner == 0) {
        *out = Theta{place, 1, mirrored(word), a, b};
        return true;
    }
    return false;
}

}  // namespace

bool correlation_conjuncts(SubqueryNode* sub, std::vector<Theta>* out, bool aggregate_root) {
    RelationNode* root = sub->query.root;
    if (root == nullptr || root->kind != (aggregate_root ? kRelApply : kRelProject)) return false;
    const Relations own = own_relations(root);
    Scan all;
    all.own = &own;
    scan_relation(&all, root);
    RestrictNode* where = decompose_subq(root).where;
    if (!all.plain || all.subqueries != 0 || all.outer == 0 || where == nullptr) return false;
    std::vector<ExpressionNode**> conjuncts;
    collect_conjuncts(&where->condition, &conjuncts);
    int found = 0;
    for (ExpressionNode** place : conjuncts) {
        const Reads r = reads_of(*place, own);
        if (r.outer == 0) continue;
        Theta t;
        if (!as_theta(place, own, &t)) return false;
        found += r.outer;
        out->push_back(t);
    }
    return found == all.outer;
}

bool plain_equality(const Theta& t, const Relations& own) {
    Correlation c;
    return find_outer_expr(*t.place, own, &c) && is_equality(c);
}

bool below(RestrictNode* restrict, const std::vector<int16_t>& relations) {
    std::vector<int16_t> under;
    if (restrict->child != nullptr) base_relations(&under, restrict->child);
    if (restrict->child != nullptr) nested_queries(&under, restrict->child);
    for (int16_t r : relations)
        if (!holds(under, r)) return false;
    return true;
}

bool take_sides(const Theta& t, ExpressionNode** inner, ExpressionNode** outer) {
    LiteralNode* yes = new_bool_literal(kTrue);
    if (yes == nullptr) return false;
    auto* op = as<OperatorNode>(*t.place);
    *inner = op->operands[t.inner_side];
    *outer = op->operands[1 - t.inner_side];
    op->operands[0] = op->operands[1] = nullptr;
    free_expression(&op->header);
    *t.place = &yes->header;
    return true;
}

namespace {

SubqueryMark* mark_for(Unnesting* u, const SubqueryNode* sub) {
    for (SubqueryMark& m : u->marks)
        if (m.subquery == sub) return &m;
    return nullptr;
}

// The correlation conjuncts leave S's WHERE (TRUE in their places), ANDed as written;
// null without memory (u->error set).
ExpressionNode* take_conditions(Unnesting* u, const std::vector<Theta>& found) {
    ExpressionNode* on = nullptr;
    for (const Theta& t : found) {
        LiteralNode* yes = new_bool_literal(kTrue);
        ExpressionNode* condition = *t.place;
        if (yes == nullptr) {
            if (on != nullptr) free_expression(on);
            u->error = kOptNoMemory;
            return nullptr;
        }
        *t.place = &yes->header;
        on = on == nullptr ? condition : compare(make_operator(kClassBoolean, kBoolAnd, 2), on, condition);
        if (on == nullptr) {
            u->error = kOptNoMemory;
            return nullptr;
        }
    }
    return on;
}

// The relations the correlation's outer sides and `relations` read are joined below
// the restriction.
bool correlation_below(RestrictNode* restrict, const std::vector<Theta>& found, std::vector<int16_t> relations) {
    for (const Theta& t : found)
        for (int16_t r : t.outer.outer_relations) add_once(&relations, r);
    return below(restrict, relations);
}

// S's body for an anti-join on `on` (S's values into `values`); null without memory,
// `on` then freed (u->error set).
RelationNode* anti_join_body(Unnesting* u, SubqueryNode* sub, ExpressionNode* on, std::vector<ExpressionNode*>* values) {
    RelationNode* body = take_body(sub, values);
    if (body == nullptr) {
        free_expression(on);
        u->error = kOptNoMemory;
    }
    return body;
}

}  // namespace

// EXISTS (S) and x IN (S) (= ANY) where S meets the enclosing level through one
// comparison `s op o` other than a plain equality of two columns (o may be computed),
// beside such equalities: some row of S passes exactly when o op' ANY (SELECT s FROM
// S without that comparison), op' the mirror of op (x IN (S), x a column or a
// literal, first adds y = x to S's WHERE). The quantified rules answer that with S's MIN or MAX, per group of the
// equalities and joined outer, so each outer row is kept once and none multiplied;
// the predicate in *place is replaced by the quantified one (true) for the routing to
// take. False, and nothing changed, for any other shape (u->error on failure).
bool theta_semi_join(Unnesting* u, RestrictNode* restrict, ExpressionNode** place) {
    if ((*place)->kind != kExprOperator) return false;
    auto* p = as<OperatorNode>(*place);
    const OperatorWord w = p->word;
    const bool exists = op_class(w) == kClassCompare && op_code(w) == kExists && operand_count(p) == 1 && !op_negated(w);
    const bool in = op_class(w) == kClassQuantified && op_code(w) == kCompEqual && (w & kAnyBit) != 0 &&
                    !op_negated(w) && (w & kRowValueBit) == 0 && operand_count(p) == 2;
    const int s_operand = exists ? 0 : 1;
    if ((!exists && !in) || p->operands[s_operand] == nullptr || p->operands[s_operand]->kind != kExprSubquery)
        return false;
    auto* sub = as<SubqueryNode>(p->operands[s_operand]);
    std::vector<Theta> found;
    if (!correlation_conjuncts(sub, &found)) return false;
    const Relations own = own_relations(sub->query.root);
    const Theta* theta = nullptr;
    for (const Theta& t : found) {
        if (plain_equality(t, own)) continue;
        if (theta != nullptr) return false;  // two of them: no aggregate answers both
        theta = &t;
    }
    if (theta == nullptr || !below(restrict, theta->outer.outer_relations)) return false;
    auto* project = as<ProjectNode>(sub->query.root);
    if (project->child == nullptr) return false;
    ExpressionNode* x = nullptr;
    if (in) {
        // x a column of the enclosing level or a literal, S's value a column of S of x's
        // very type
        x = p->operands[0];
        const ExpressionNode* y = project->count == 1 ? project->specs[0].value : nullptr;
        if (x == nullptr || y == nullptr || y->kind != kExprColumn || !holds(own, as<ColumnNode>(y)->column.relation) ||
            y->type != x->type)
            return false;
        const bool literal = x->kind == kExprLiteral && as<LiteralNode>(x)->null_flag == 0;
        const bool outer_column = x->kind == kExprColumn && as<ColumnNode>(x)->column.relation != -1 &&
                                  !holds(own, as<ColumnNode>(x)->column.relation) &&
                                  below(restrict, {as<ColumnNode>(x)->column.relation});
        if (!literal && !outer_column) return false;
    }
    RestrictNode* where = decompose_subq(sub->query.root).where;
    if (in) {
        ExpressionNode* equal = compare(make_operator(kClassCompare, kCompEqual, 2), copy(project->specs[0].value), copy(x));
        ExpressionNode* both = equal != nullptr ? compare(make_operator(kClassBoolean, kBoolAnd, 2), where->condition, equal)
                                                : nullptr;
        if (both == nullptr) {
            u->error = kOptNoMemory;
            return false;
        }
        where->condition = both;  // the conjuncts' places are looked up again below
    }
    const OperatorWord m = mirrored(theta->word);
    const OperatorWord quantified = make_operator(kClassQuantified, op_code(m), 2, op_negated(m)) | kAnyBit;
    // the comparison's place moved when y = x was ANDed above it: find it again
    std::vector<Theta> again;
    if (!correlation_conjuncts(sub, &again)) {
        u->error = kOptInvalidSubquery;
        return false;
    }
    const Theta* moved = nullptr;
    for (const Theta& t : again)
        if (!plain_equality(t, own)) moved = &t;
    ExpressionNode* inner = nullptr;
    ExpressionNode* outer = nullptr;
    if (moved == nullptr || !take_sides(*moved, &inner, &outer)) {
        u->error = moved == nullptr ? kOptInvalidSubquery : kOptNoMemory;
        return false;
    }
    // S now yields the compared side of its rows
    for (uint16_t i = 0; i < project->count; ++i) {
        if (project->specs[i].value != nullptr) free_expression(project->specs[i].value);
        project->specs[i].value = nullptr;
    }
    project->count = 1;
    project->specs[0].value = inner;
    project->specs[0].column = inner->kind == kExprColumn ? as<ColumnNode>(inner)->column : fresh(u);
    sub->header.type = inner->type;
    OperatorNode* node = new_binary_bool_expr(quantified, outer, &sub->header);
    if (node == nullptr) {
        free_expression(outer);
        u->error = kOptNoMemory;
        return false;
    }
    p->operands[s_operand] = nullptr;
    free_expression(&p->header);
    *place = &node->header;
    // without the comparison S may read the enclosing level no more
    Scan left;
    left.own = &own;
    scan_relation(&left, sub->query.root);
    if (SubqueryMark* m = mark_for(u, sub); m != nullptr && left.outer == 0)
        m->flags = static_cast<uint16_t>(m->flags & ~kSubqueryCorrelated);
    return true;
}

// NOT EXISTS (S) where S meets the enclosing level through comparisons the rules for
// columns do not take (a computed side, a theta one over several relations): an
// anti-join on those comparisons as written, S's rows grouped on the columns they
// read of it.
Rewrite theta_not_exists(Unnesting* u, RestrictNode* restrict, OperatorNode* p) {
    auto* sub = as<SubqueryNode>(p->operands[0]);
    std::vector<Theta> found;
    if (!correlation_conjuncts(sub, &found) || !correlation_below(restrict, found, {})) return Rewrite{};
    ExpressionNode* on = take_conditions(u, found);
    RelationNode* body = on != nullptr ? anti_join_body(u, sub, on, nullptr) : nullptr;
    return body != nullptr ? unnest_notin(u, body, on) : Rewrite{};
}

// x NOT IN (S), x <> ALL (S) and x op ALL (S) (op an ordering or =) where S meets the
// enclosing level through comparisons not all plain equalities of two columns: an
// anti-join on those comparisons as written and a test of each of S's values y that
// makes x fail: for NOT IN y = x OR y IS NULL OR x IS NULL, for op ALL, which compares
// with S's values that are not NULL (as with their MAX or MIN), NOT (x op y) OR
// (x IS NULL AND y IS NOT NULL). Over no such row of S the outer row is kept.
Rewrite theta_anti_join(Unnesting* u, RestrictNode* restrict, OperatorNode* p, const Operand& s) {
    auto* sub = as<SubqueryNode>(*s.place);
    const ExpressionNode* x = p->operands[0];
    const OperatorWord w = p->word;
    const bool not_in = op_code(w) == kCompEqual && op_negated(w);
    if (x == nullptr || sub->query.root == nullptr || op_code(w) > kCompEqual || (w & kAnyBit) != 0)
        return Rewrite{};
    std::vector<Theta> found;
    if (!correlation_conjuncts(sub, &found)) return Rewrite{};
    const Relations own = own_relations(sub->query.root);
    const Reads xs = reads_of(x, own);
    if (!xs.plain || xs.inner != 0) return Rewrite{};
    if (!correlation_below(restrict, found, xs.outer_relations)) return Rewrite{};
    ExpressionNode* on = take_conditions(u, found);
    if (on == nullptr) return Rewrite{};
    // S has changed: a failure from here on is one of memory
    const auto built = [u](Rewrite rw) {
        if (rw.relation == nullptr && u->error == 0) u->error = kOptNoMemory;
        return rw;
    };
    if (not_in) return built(equal_quant_to_aggregate(u, s, x, {}, on));
    std::vector<ExpressionNode*> values;
    RelationNode* body = anti_join_body(u, sub, on, &values);
    if (body == nullptr) return Rewrite{};
    ExpressionNode* y = wrapped(s, values[0]);
    const auto either = [](ExpressionNode* a, ExpressionNode* b) {
        return compare(make_operator(kClassBoolean, kBoolOr, 2), a, b);
    };
    ExpressionNode* fails = compare(make_operator(kClassCompare, op_code(w), 2, !op_negated(w)), copy(x), y);
    const bool literal = x->kind == kExprLiteral && as<LiteralNode>(x)->null_flag == 0;
    if (fails != nullptr && !literal)
        fails = either(fails, compare(make_operator(kClassBoolean, kBoolAnd, 2), is_null(copy(x)), is_null(copy(y), true)));
    ExpressionNode* both = fails != nullptr ? compare(make_operator(kClassBoolean, kBoolAnd, 2), on, fails) : nullptr;
    if (fails == nullptr) free_expression(on);
    if (both == nullptr) {
        free_relation(body);
        u->error = kOptNoMemory;
        return Rewrite{};
    }
    return built(unnest_notin(u, body, both));
}

}  // namespace qx::unnesting

namespace qx::unnesting {

namespace {

// One spec of the project under S's grouping: S's column passed on, or a computed one.
bool add_spec(Unnesting* u, std::vector<ProjectSpec>* specs, ExpressionNode* value) {
    const bool passed = value->kind == kExprColumn && as<ColumnNode>(value)->column.relation != -1;
    for (const ProjectSpec& s : *specs)
        if (passed && s.column == as<ColumnNode>(value)->column) {
            free_expression(value);
            return false;
        }
    specs->push_back(ProjectSpec{passed ? as<ColumnNode>(value)->column : fresh(u), value});
    return true;
}

void free_specs(std::vector<ProjectSpec>* specs) {
    for (ProjectSpec& s : *specs)
        if (s.value != nullptr) free_expression(s.value);
    specs->clear();
}

}  // namespace

// EXISTS (S) and x IN (S) where S meets the enclosing level through equalities the
// rules for columns do not take (S's side converted, as where the conversion merges
// values, or computed; x IN over S's value converted) beside at most one other
// comparison `s op o`: S's rows grouped on S's side of each equality as compared (a
// computed column), with MIN or MAX of s where op is there, joined on the equalities
// and on o op' MIN/MAX (op' the mirror of op). An outer row meets one group at most,
// so it is kept once. 1 rewritten, 0 left as it is (u->error on failure).
int theta_grouped_semi_join(Unnesting* u, RestrictNode* restrict, ExpressionNode** place) {
    if ((*place)->kind != kExprOperator) return 0;
    auto* p = as<OperatorNode>(*place);
    const OperatorWord w = p->word;
    const bool exists = op_class(w) == kClassCompare && op_code(w) == kExists && operand_count(p) == 1 && !op_negated(w);
    const bool in = op_class(w) == kClassQuantified && op_code(w) == kCompEqual && (w & kAnyBit) != 0 &&
                    !op_negated(w) && (w & kRowValueBit) == 0 && operand_count(p) == 2;
    if (!exists && !in) return 0;
    ExpressionNode* slot = p->operands[exists ? 0 : 1];
    const ConversionNode* wrapper = nullptr;
    if (slot != nullptr && slot->kind == kExprConversion) {
        wrapper = as<ConversionNode>(slot);
        slot = wrapper->operand;
    }
    if (slot == nullptr || slot->kind != kExprSubquery) return 0;
    auto* sub = as<SubqueryNode>(slot);
    std::vector<Theta> found;
    if (!correlation_conjuncts(sub, &found)) return 0;
    if (!where_over_from(sub)) return 0;
    auto* project = as<ProjectNode>(sub->query.root);
    const SubqueryParts parts = decompose_subq(sub->query.root);
    const Relations own = own_relations(sub->query.root);
    const Theta* theta = nullptr;
    bool needed = false;
    std::vector<int16_t> outer_relations;
    for (const Theta& t : found) {
        for (int16_t r : t.outer.outer_relations) add_once(&outer_relations, r);
        if (op_code(t.word) == kCompEqual && !op_negated(t.word)) {
            needed = needed || !plain_equality(t, own);
        } else if (theta != nullptr) {
            return 0;  // two of them: no aggregate answers both
        } else {
            theta = &t;
        }
    }
    const ExpressionNode* x = in ? p->operands[0] : nullptr;
    const ExpressionNode* y = in && project->count == 1 ? project->specs[0].value : nullptr;
    if (in) {
        if (x == nullptr || y == nullptr) return 0;
        const Reads xs = reads_of(x, own);
        if (!xs.plain || xs.inner != 0) return 0;
        for (int16_t r : xs.outer_relations) add_once(&outer_relations, r);
    }
    // the rules for columns and for one theta comparison take the rest
    if ((!needed && theta == nullptr) || !below(restrict, outer_relations)) return 0;
    // S's side of x = y as compared
    ExpressionNode* y_side = copy(y);
    if (in && y_side != nullptr && wrapper != nullptr) {
        ConversionNode* c = new_convert_expr(wrapper->header.type, y_side);
        if (c == nullptr) free_expression(y_side);
        y_side = c != nullptr ? &c->header : nullptr;
    }
    if (in && y_side == nullptr) {
        u->error = kOptNoMemory;
        return 0;
    }
    // S changes from here on: a failure is one of memory
    std::vector<ProjectSpec> specs;
    std::vector<std::pair<ColumnReference, TypeWord>> by;
    std::vector<ExpressionNode*> outer_sides;
    ExpressionNode* filter = nullptr;
    std::vector<std::pair<ColumnReference, TypeWord>> keys;  // one per equality
    const auto key = [&](ExpressionNode* inner, ExpressionNode* outer) {
        const TypeWord type = inner->type;
        const bool passed = inner->kind == kExprColumn && as<ColumnNode>(inner)->column.relation != -1;
        const ColumnReference c = passed ? as<ColumnNode>(inner)->column : ColumnReference{};
        if (add_spec(u, &specs, inner)) by.push_back({specs.back().column, type});
        keys.push_back({passed ? c : specs.back().column, type});
        outer_sides.push_back(outer);
    };
    if (in && reads_of(x, own).outer == 0) {
        filter = compare(make_operator(kClassCompare, kCompEqual, 2), y_side, copy(x));
        if (filter == nullptr) u->error = kOptNoMemory;
    } else if (in) {
        key(y_side, copy(x));
    }
    ExpressionNode* value = nullptr;  // s of `s op o`
    ExpressionNode* o = nullptr;
    for (const Theta& t : found) {
        ExpressionNode* inner = nullptr;
        ExpressionNode* outer = nullptr;
        if (!take_sides(t, &inner, &outer)) {
            u->error = kOptNoMemory;
            continue;
        }
        if (&t == theta) {
            value = inner;
            o = outer;
        } else {
            key(inner, outer);
        }
    }
    if (filter != nullptr) {
        ExpressionNode* both = compare(make_operator(kClassBoolean, kBoolAnd, 2), parts.where->condition, filter);
        if (both != nullptr) parts.where->condition = both;
        else u->error = kOptNoMemory;
    }
    // columns s reads pass the project too
    std::vector<std::pair<ColumnReference, TypeWord>> read;
    if (value != nullptr) {
        InnerColumns columns{own, &read};
        inner_column(&columns, value);
    }
    for (const auto& r : read) {
        ExpressionNode* c = column(r.second, r.first);
        if (c == nullptr) u->error = kOptNoMemory;
        if (c != nullptr) add_spec(u, &specs, c);
    }
    const int16_t relation = project->header.relation;
    RelationNode* body = take_body(sub, nullptr);
    ProjectNode* values = body != nullptr && u->error == 0 ? new_project_rel(body, static_cast<uint16_t>(specs.size()))
                                                           : nullptr;
    const auto fail = [&]() {
        free_specs(&specs);
        for (ExpressionNode* e : outer_sides)
            if (e != nullptr) free_expression(e);
        if (value != nullptr) free_expression(value);
        if (o != nullptr) free_expression(o);
        if (u->error == 0) u->error = kOptNoMemory;
        return 0;
    };
    if (values == nullptr) {
        if (body != nullptr) free_relation(body);
        return fail();
    }
    values->header.relation = relation;
    for (ProjectSpec& s : specs) {
        if (append_project_spec(values, s) != 0) {
            free_relation(&values->header);
            return fail();
        }
        s.value = nullptr;
    }
    specs.clear();
    // o op' ANY (s): op' > or >= reads MIN, < or <= MAX, <> both
    std::vector<AggregateItem> items;
    OperatorWord op = 0;
    if (value != nullptr) {
        op = mirrored(theta->word);
        const bool greater = (op_code(op) == kCompGreater) != op_negated(op);
        std::vector<int16_t> functions{greater ? kAggregateMin : kAggregateMax};
        if (op_code(op) == kCompEqual) functions = {kAggregateMin, kAggregateMax};
        for (int16_t f : functions) {
            ExpressionNode* argument = copy(value);
            if (argument == nullptr) u->error = kOptNoMemory;
            items.push_back(AggregateItem{f, 0, 0, argument, fresh(u), {}});
        }
    }
    RelationNode* grouped = u->error == 0 ? build_ja2(u, &values->header, by, items) : nullptr;
    if (grouped == nullptr) {
        for (AggregateItem& i : items)
            if (i.argument != nullptr) free_expression(i.argument);
        free_relation(&values->header);
        return fail();
    }
    // the equalities, then o op' the aggregates
    ExpressionNode* predicate = nullptr;
    const auto and_in = [&predicate](ExpressionNode* e) {
        predicate = predicate == nullptr ? e : compare(make_operator(kClassBoolean, kBoolAnd, 2), predicate, e);
    };
    for (size_t k = 0; k < keys.size(); ++k) {
        and_in(compare(make_operator(kClassCompare, kCompEqual, 2), outer_sides[k], column(keys[k].second, keys[k].first)));
        outer_sides[k] = nullptr;
    }
    if (value != nullptr) {
        const OperatorWord bare = make_operator(kClassCompare, op_code(op), 2, op_negated(op));
        ExpressionNode* test = nullptr;
        for (const AggregateItem& i : items) {
            ExpressionNode* one = compare(bare, copy(o), column(value->type, i.result));
            test = test == nullptr ? one : compare(make_operator(kClassBoolean, kBoolOr, 2), test, one);
        }
        and_in(test);
        free_expression(value);
        free_expression(o);
    }
    return link_semi_join(u, restrict, place, grouped, predicate);
}

}  // namespace qx::unnesting
