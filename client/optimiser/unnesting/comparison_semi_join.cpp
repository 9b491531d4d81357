// Semi-joins on comparisons other than equalities of two columns.
//
// x op ANY (S) (SOME alike) where S meets the enclosing level through comparisons the
// rules for column equalities do not take (an equality whose conversion merges
// values, a theta comparison): EXISTS (S with x op y added to its WHERE), y S's value.
// A top-level conjunct holds when some row of S makes x op y true, which is what
// EXISTS over that WHERE asks; the rules for EXISTS over such comparisons then take
// it. IN (= ANY) is read so only after the rules for IN over one theta comparison
// have declined it.
//
// EXISTS (S) over comparisons no aggregate of S answers (two theta ones, say), each
// of a side over S's columns with one enclosing column K (perhaps converted):
// 1. Whether a row of S passes depends on the outer row's K values alone. M, the
//    distinct K values for which one does, is S's rows joined with copies of the
//    enclosing level's tables (all their rows: a K value they hold that no outer row
//    holds meets no outer row), grouped on the copies' K columns.
// 2. The outer rows join M on K = K': each meets one group at most, so it is kept
//    once and none multiplied.
// 3. An outer row with a K value NULL meets no group, as it passes no comparison that
//    reads the NULL: each outer side is a column under conversions only, which keep
//    a NULL NULL.
#include <algorithm>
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

// A column of the enclosing level under conversions only, or null.
const ColumnNode* outer_column(const ExpressionNode* e) {
    while (e != nullptr && e->kind == kExprConversion) e = as<ConversionNode>(e)->operand;
    return e != nullptr && e->kind == kExprColumn ? as<ColumnNode>(e) : nullptr;
}

// Whether a base relation of the restriction's FROM part (not one inside a derived
// table) is numbered `relation`.
struct BaseSearch {
    int16_t relation;
    bool found = false;
};
void find_base(void* context, RelationNode* node) {
    auto* s = static_cast<BaseSearch*>(context);
    if (node->kind == kRelBase && as<BaseNode>(node)->object == s->relation) s->found = true;
    if (node->kind != kRelQuery) visit_relation_children(node, {context, find_base, nullptr});
}

// Columns of the enclosing relations read from their copies instead: relation
// from[i] becomes first + i.
struct Renaming {
    const std::vector<int16_t>* from;
    int16_t first;
};
void rename_columns(void* context, ExpressionNode* node) {
    const auto* r = static_cast<const Renaming*>(context);
    if (node->kind == kExprColumn) {
        ColumnReference& c = as<ColumnNode>(node)->column;
        for (size_t i = 0; i < r->from->size(); ++i)
            if (c.relation == (*r->from)[i]) {
                c.relation = static_cast<int16_t>(r->first + i);
                break;
            }
    }
    visit_expression_children(node, {context, nullptr, rename_columns});
}

}  // namespace

bool any_as_exists(Unnesting* u, ExpressionNode** place, bool in_form) {
    if ((*place)->kind != kExprOperator) return false;
    auto* p = as<OperatorNode>(*place);
    const OperatorWord w = p->word;
    const bool in = op_code(w) == kCompEqual && !op_negated(w);
    if (op_class(w) != kClassQuantified || (w & kAnyBit) == 0 || (w & kRowValueBit) != 0 || operand_count(p) != 2 ||
        op_code(w) < kCompGreater || op_code(w) > kCompEqual || in != in_form)
        return false;
    ExpressionNode* x = p->operands[0];
    ExpressionNode* slot = p->operands[1];
    ConversionNode* wrapper = nullptr;
    if (slot != nullptr && slot->kind == kExprConversion) {
        wrapper = as<ConversionNode>(slot);
        slot = wrapper->operand;
    }
    if (x == nullptr || slot == nullptr || slot->kind != kExprSubquery || holds_subquery(x)) return false;
    auto* sub = as<SubqueryNode>(slot);
    RelationNode* root = sub->query.root;
    if (root == nullptr || uncorrelated(u, sub) || !one_column_project(root)) return false;
    // S's WHERE directly over its FROM part: y is a value of each of S's rows
    auto* project = as<ProjectNode>(root);
    if (!where_over_from(sub) || holds_subquery(project->specs[0].value)) return false;
    const SubqueryParts parts = decompose_subq(root);
    // correlated by column equalities only: the quantified rules answer it
    std::vector<ExpressionNode**> places;
    std::vector<Correlation> pairs;
    if (correlation(sub, &places, &pairs)) {
        bool equalities = true;
        for (const Correlation& c : pairs) equalities = equalities && is_equality(c);
        if (equalities) return false;
    }
    // y as compared (under the conversion over S, if any) and x, copied: the predicate
    // is given up only once all is built
    ExpressionNode* y = copy(project->specs[0].value);
    if (y != nullptr && wrapper != nullptr) {
        ConversionNode* c = new_convert_expr(wrapper->header.type, y);
        if (c == nullptr) free_expression(y);
        y = c != nullptr ? &c->header : nullptr;
    }
    ExpressionNode* test = compare(make_operator(kClassCompare, op_code(w), 2, op_negated(w)), copy(x), y);
    OperatorNode* both =
        test != nullptr ? new_binary_bool_expr(make_operator(kClassBoolean, kBoolAnd, 2), parts.where->condition, test)
                        : nullptr;
    OperatorNode* exists = both != nullptr ? new_unary_bool_expr(make_operator(kClassCompare, kExists, 1), &sub->header)
                                           : nullptr;
    if (exists == nullptr) {
        if (both != nullptr) {
            both->operands[0] = nullptr;
            free_expression(&both->header);
        } else if (test != nullptr) {
            free_expression(test);
        }
        u->error = kOptNoMemory;
        return false;
    }
    parts.where->condition = &both->header;
    if (wrapper != nullptr)
        wrapper->operand = nullptr;
    else
        p->operands[1] = nullptr;
    free_expression(&p->header);
    *place = &exists->header;
    return true;
}

int comparisons_semi_join(Unnesting* u, RestrictNode* restrict, ExpressionNode** place) {
    if ((*place)->kind != kExprOperator) return 0;
    auto* p = as<OperatorNode>(*place);
    const OperatorWord w = p->word;
    if (op_class(w) != kClassCompare || op_code(w) != kExists || operand_count(p) != 1 || op_negated(w) ||
        p->operands[0] == nullptr || p->operands[0]->kind != kExprSubquery)
        return 0;
    auto* sub = as<SubqueryNode>(p->operands[0]);
    std::vector<Theta> found;
    if (!correlation_conjuncts(sub, &found)) return 0;
    // S's WHERE directly over its FROM part, where the copies join
    if (!where_over_from(sub)) return 0;
    auto* project = as<ProjectNode>(sub->query.root);
    const Relations own = own_relations(sub->query.root);
    bool equalities = true;
    std::vector<int16_t> outer;                                // the enclosing relations K reads
    std::vector<std::pair<ColumnReference, TypeWord>> keys;    // K
    for (const Theta& t : found) {
        equalities = equalities && plain_equality(t, own);
        const ColumnNode* c = outer_column(as<OperatorNode>(*t.place)->operands[1 - t.inner_side]);
        if (c == nullptr) return 0;
        if (!holds(outer, c->column.relation)) {
            BaseSearch search{c->column.relation};
            if (restrict->child != nullptr) find_base(&search, restrict->child);
            if (!search.found) return 0;
            outer.push_back(c->column.relation);
        }
        bool known = false;
        for (const auto& k : keys) known = known || k.first == c->column;
        if (!known) keys.push_back({c->column, c->header.type});
    }
    // the rules for equalities take those
    if (equalities) return 0;
    const auto first = static_cast<int16_t>((*u->query)->table_count);
    if (size_t(first) + outer.size() > 255) return 0;
    std::vector<QueryTableEntry> entries;
    std::vector<BaseNode*> copies;
    for (size_t i = 0; i < outer.size(); ++i) {
        entries.push_back((*u->query)->tables[outer[i]]);
        copies.push_back(new_base_rel(static_cast<int16_t>(first + i), 0, 0));
    }
    const auto free_copies = [&copies](size_t from) {
        for (size_t i = from; i < copies.size(); ++i)
            if (copies[i] != nullptr) free_relation(&copies[i]->header);
    };
    for (BaseNode* b : copies)
        if (b == nullptr) u->error = kOptNoMemory;
    if (u->error == 0) u->error = append_tables(u, entries.data(), static_cast<uint16_t>(entries.size()));
    if (u->error != 0) {
        free_copies(0);
        return 0;
    }
    // S reads the copies where it read the enclosing level (only in these conjuncts)
    Renaming renaming{&outer, first};
    for (const Theta& t : found) rename_columns(&renaming, *t.place);
    const int16_t relation = project->header.relation;
    RelationNode* body = take_body(sub, nullptr);
    if (body == nullptr) {
        free_copies(0);
        u->error = kOptNoMemory;
        return 0;
    }
    auto* where = as<RestrictNode>(body);
    for (size_t i = 0; i < copies.size(); ++i) {
        LiteralNode* yes = new_bool_literal(kTrue);
        JoinNode* join = yes != nullptr ? new_join_rel(where->child, &copies[i]->header, nullptr, &yes->header) : nullptr;
        if (join == nullptr) {
            if (yes != nullptr) free_expression(&yes->header);
            free_copies(i);
            free_relation(body);
            u->error = kOptNoMemory;
            return 0;
        }
        where->child = &join->header;
    }
    // M: the copies' K values grouped, over S's rows that pass
    std::vector<std::pair<ColumnReference, TypeWord>> by;
    ProjectNode* values = new_project_rel(body, static_cast<uint16_t>(keys.size()));
    if (values == nullptr) {
        free_relation(body);
        u->error = kOptNoMemory;
        return 0;
    }
    values->header.relation = static_cast<uint8_t>(relation);
    for (const auto& k : keys) {
        const auto at = std::find(outer.begin(), outer.end(), k.first.relation) - outer.begin();
        const ColumnReference copied{static_cast<int16_t>(first + at), k.first.column};
        ExpressionNode* value = column(k.second, copied);
        if (value == nullptr || append_project_spec(values, ProjectSpec{copied, value}) != 0) {
            if (value != nullptr) free_expression(value);
            free_relation(&values->header);
            u->error = kOptNoMemory;
            return 0;
        }
        by.push_back({copied, k.second});
    }
    RelationNode* grouped = build_ja2(u, &values->header, by, {});
    if (grouped == nullptr) {
        free_relation(&values->header);
        u->error = kOptNoMemory;
        return 0;
    }
    // the outer rows meet M on K = K'
    ExpressionNode* predicate = nullptr;
    for (size_t i = 0; i < keys.size(); ++i) {
        ExpressionNode* equal = compare(make_operator(kClassCompare, kCompEqual, 2), column(keys[i].second, keys[i].first),
                                        column(by[i].second, by[i].first));
        predicate = predicate == nullptr ? equal : compare(make_operator(kClassBoolean, kBoolAnd, 2), predicate, equal);
        if (predicate == nullptr) break;
    }
    return link_semi_join(u, restrict, place, grouped, predicate);
}

}  // namespace qx::unnesting
