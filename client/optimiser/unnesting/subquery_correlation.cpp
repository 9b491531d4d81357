// What a subquery's tree reads: its own relations, the columns of enclosing levels
// (its correlation), and its correlation conditions found, taken out and rebuilt.
#include <algorithm>
#include <utility>
#include <vector>

#include "client/optimiser/expressions/node_edit.h"
#include "client/optimiser/state/tree_visit.h"
#include "client/optimiser/unnesting/unnesting_rules.h"
#include "client/translation/tree_free.h"
#include "query/tree/node_constructors.h"

namespace qx::unnesting {

namespace {

void note(Scan* s, ColumnReference c) {
    if (c.relation == -1) s->max_computed = std::max(s->max_computed, c.column);
}

// The relations of S's tree (`Relations`).
void own_relation(void* set, RelationNode* node);
void own_expression(void* set, ExpressionNode* node) {
    visit_expression_children(node, {set, own_relation, own_expression});
}
void own_relation(void* set, RelationNode* node) {
    auto* out = static_cast<Relations*>(set);
    if (node->kind == kRelBase) out->push_back(as<BaseNode>(node)->object);
    if (node->kind == kRelIndex) out->push_back(as<IndexNode>(node)->object);
    if (node->kind == kRelQuery) out->push_back(as<QueryNode>(node)->relation_number);
    visit_relation_children(node, {set, own_relation, own_expression});
}

// The columns of S's tree that name an enclosing level's relation: each correlation
// condition reads one. -1 when the tree reads a database variable or an outer computed
// column, which no rule unnests.
int count_outer_expr(RelationNode* root, const Relations& own) {
    Scan s;
    s.own = &own;
    scan_relation(&s, root);
    return s.plain ? s.outer : -1;
}

// A column compared through a conversion: the column and the conversion's type.
const ExpressionNode* unwrap(const ExpressionNode* e, TypeWord* cast) {
    *cast = 0;
    if (e != nullptr && e->kind == kExprConversion && as<ConversionNode>(e)->operand != nullptr) {
        *cast = e->type;
        return as<ConversionNode>(e)->operand;
    }
    return e;
}

// S's column may be compared through a conversion only when distinct values stay
// distinct (an integer widened): S's rows are grouped on the column itself, and two
// groups meeting one outer row would repeat it.
bool keeps_values_apart(TypeWord from, TypeWord to) {
    return to == 0 || (type_code(from) == kTypeInt && type_code(to) == kTypeInt && type_length(to) >= type_length(from));
}

}  // namespace

// A comparison conjunct of S's WHERE that reads an enclosing level: S's column, the
// enclosing level's column and the comparison read as `S's word outer's`; false when
// the conjunct reads the enclosing level otherwise.
bool find_outer_expr(const ExpressionNode* conjunct, const Relations& own, Correlation* out) {
    const OperatorNode* op = conjunct->kind == kExprOperator ? as<OperatorNode>(conjunct) : nullptr;
    if (op == nullptr || op_class(op->word) != kClassCompare || op_code(op->word) < kCompGreater ||
        op_code(op->word) > kCompEqual || (op->word & kRowValueBit) != 0 || operand_count(op) != 2)
        return false;
    TypeWord a_cast = 0, b_cast = 0;
    const ExpressionNode* a = unwrap(op->operands[0], &a_cast);
    const ExpressionNode* b = unwrap(op->operands[1], &b_cast);
    OperatorWord word = make_operator(kClassCompare, op_code(op->word), 2, op_negated(op->word));
    const auto outer = [&own](const ExpressionNode* e) {
        return e->kind == kExprColumn && as<ColumnNode>(e)->column.relation != -1 &&
               !holds(own, as<ColumnNode>(e)->column.relation);
    };
    if (outer(a)) {
        std::swap(a, b);
        std::swap(a_cast, b_cast);
        // b < a is a > b, and NOT (b < a) is NOT (a > b)
        if (op_code(word) != kCompEqual)
            word = make_operator(kClassCompare, op_code(word) == kCompLess ? kCompGreater : kCompLess, 2,
                                 op_negated(word));
    }
    if (a->kind != kExprColumn || outer(a) || !outer(b) || as<ColumnNode>(a)->column.relation == -1 ||
        !keeps_values_apart(a->type, a_cast))
        return false;
    *out = {as<ColumnNode>(a)->column, a->type, as<ColumnNode>(b)->column, b->type, word, a_cast, b_cast};
    return true;
}

bool holds(const Relations& set, int16_t r) {
    return std::find(set.begin(), set.end(), r) != set.end();
}

void scan_expression(void* context, ExpressionNode* node) {
    auto* s = static_cast<Scan*>(context);
    if (node->kind == kExprVariable) s->plain = false;
    if (node->kind == kExprSubquery) ++s->subqueries;
    // the renumbering leaves an outer column only for a computed one
    if (node->kind == kExprOuterColumn) s->plain = false;
    if (node->kind == kExprColumn && s->own != nullptr && as<ColumnNode>(node)->column.relation != -1 &&
        !holds(*s->own, as<ColumnNode>(node)->column.relation))
        ++s->outer;
    if (node->kind == kExprColumn && as<ColumnNode>(node)->column.relation == -1)
        s->max_computed = std::max(s->max_computed, as<ColumnNode>(node)->column.column);
    visit_expression_children(node, {context, scan_relation, scan_expression});
}

void scan_relation(void* context, RelationNode* node) {
    auto* s = static_cast<Scan*>(context);
    switch (node->kind) {
        case kRelQuery: break;  // a derived table: its tables are the outermost header's already
        case kRelProject:
        case kRelProjectRef:
            for (uint16_t i = 0; i < as<ProjectNode>(node)->count; ++i) note(s, as<ProjectNode>(node)->specs[i].column);
            break;
        case kRelGroup: note(s, as<GroupNode>(node)->group_id); break;
        case kRelApply:
        case kRelApplyGid:
            note(s, as<ApplyNode>(node)->group_id);
            for (uint16_t i = 0; i < as<ApplyNode>(node)->count; ++i) note(s, as<ApplyNode>(node)->items[i].result);
            break;
        case kRelMinus:
        case kRelUnion:
        case kRelIntersect:
            for (uint16_t i = 0; i < as<SetOperationNode>(node)->count; ++i)
                note(s, as<SetOperationNode>(node)->columns[i]);
            break;
        default: break;
    }
    visit_relation_children(node, {context, scan_relation, scan_expression});
}

// The whole tree's highest computed column (subqueries included).
int16_t highest_computed(RelationNode* root) {
    Scan s;
    if (root != nullptr) scan_relation(&s, root);
    return s.max_computed;
}

Relations own_relations(RelationNode* root) {
    Relations out;
    if (root != nullptr) own_relation(&out, root);
    return out;
}

bool holds_subquery(ExpressionNode* node) {
    Scan s;
    if (node != nullptr) scan_expression(&s, node);
    return !s.plain;
}

SubqueryParts decompose_subq(RelationNode* root) {
    SubqueryParts parts;
    if (root == nullptr) return parts;
    RelationNode* child = nullptr;
    if (root->kind == kRelProject) {
        parts.project = as<ProjectNode>(root);
        child = parts.project->child;
    } else if (root->kind == kRelApply) {
        child = as<ApplyNode>(root)->child;
    }
    if (child != nullptr && child->kind == kRelRestrict) parts.where = as<RestrictNode>(child);
    parts.from = root;
    while (parts.from != nullptr) {
        switch (parts.from->kind) {
            case kRelProject: parts.from = as<ProjectNode>(parts.from)->child; break;
            case kRelApply:
            case kRelApplyGid: parts.from = as<ApplyNode>(parts.from)->child; break;
            case kRelGroup: parts.from = as<GroupNode>(parts.from)->child; break;
            case kRelRestrict: parts.from = as<RestrictNode>(parts.from)->child; break;
            case kRelSort: parts.from = as<SortNode>(parts.from)->child; break;
            default: return parts;
        }
    }
    return parts;
}

// S's WHERE directly under its root project and directly over its FROM part: no
// grouping between them.
bool where_over_from(SubqueryNode* sub) {
    RelationNode* root = sub->query.root;
    if (root == nullptr || root->kind != kRelProject) return false;
    const SubqueryParts parts = decompose_subq(root);
    return parts.where != nullptr && as<ProjectNode>(root)->child == &parts.where->header &&
           parts.from == parts.where->child;
}

// The renumbering's mark of a subquery; none for a copy a rewrite made of one (its
// numbers are the outermost header's all the same), which no rule reading the mark
// takes.
const SubqueryMark* mark_of(const Unnesting* u, const SubqueryNode* sub) {
    for (const SubqueryMark& m : u->marks)
        if (m.subquery == sub) return &m;
    return nullptr;
}

// S reads no column of an enclosing level anywhere, its own subqueries included
// (bit 1 of its mark; a copy's columns are looked at). Those that refer to S's tables
// are unnested in a later round, once S's tables are the outer query's.
bool uncorrelated(const Unnesting* u, const SubqueryNode* sub) {
    if (sub->query.root == nullptr) return false;
    const SubqueryMark* mark = mark_of(u, sub);
    const int outer = count_outer_expr(sub->query.root, own_relations(sub->query.root));
    return outer >= 0 && (mark != nullptr ? (mark->flags & kSubqueryCorrelated) == 0 : outer == 0);
}

bool is_equality(const Correlation& c) {
    return op_code(c.word) == kCompEqual && !op_negated(c.word);
}

// One outer relation and one of S's tables in every correlation condition.
bool one_pair(const std::vector<Correlation>& pairs) {
    for (const Correlation& c : pairs)
        if (c.inner.relation != pairs[0].inner.relation || c.outer.relation != pairs[0].outer.relation) return false;
    return true;
}

// S refers to the enclosing query only through comparisons (=, <>, <, <=, >, >=)
// between one of its columns and one of the enclosing query's, each a top-level
// conjunct of its WHERE: their places and pairs. The caller decides about theta ones.
bool correlation(SubqueryNode* sub, std::vector<ExpressionNode**>* places, std::vector<Correlation>* pairs) {
    if (sub->query.root == nullptr) return false;
    const Relations own = own_relations(sub->query.root);
    const int outer = count_outer_expr(sub->query.root, own);
    RestrictNode* where = decompose_subq(sub->query.root).where;
    // A subquery inside S may refer to S's tables, not to the outermost query (those
    // outer columns would be counted and not paired): it is unnested in the next round,
    // S's tables then the outermost query's.
    if (outer <= 0 || where == nullptr) return false;
    std::vector<ExpressionNode**> conjuncts;
    collect_conjuncts(&where->condition, &conjuncts);
    for (ExpressionNode** place : conjuncts) {
        Scan c;
        c.own = &own;
        scan_expression(&c, *place);
        if (c.outer == 0) continue;
        Correlation pair;
        if (!find_outer_expr(*place, own, &pair)) return false;
        places->push_back(place);
        pairs->push_back(pair);
    }
    return static_cast<int>(pairs->size()) == outer;
}

// The base relations under a relation.
void base_relations(void* set, RelationNode* node) {
    if (node->kind == kRelBase) static_cast<std::vector<int16_t>*>(set)->push_back(as<BaseNode>(node)->object);
    if (node->kind == kRelIndex) static_cast<std::vector<int16_t>*>(set)->push_back(as<IndexNode>(node)->object);
    visit_relation_children(node, {set, base_relations, nullptr});
}

// Derived tables: the relation numbers of the nested query relations under a relation.
void nested_queries(void* set, RelationNode* node) {
    if (node->kind == kRelQuery) static_cast<std::vector<int16_t>*>(set)->push_back(as<QueryNode>(node)->relation_number);
    visit_relation_children(node, {set, nested_queries, nullptr});
}

// Every outermost relation the correlation reads is joined below the restriction
// (a subquery of an unnested one may refer only to the tables it was unnested with).
bool reachable(RestrictNode* restrict, const std::vector<Correlation>& pairs) {
    std::vector<int16_t> below;
    if (restrict->child != nullptr) base_relations(&below, restrict->child);
    if (restrict->child != nullptr) nested_queries(&below, restrict->child);
    for (const Correlation& c : pairs)
        if (std::find(below.begin(), below.end(), c.outer.relation) == below.end()) return false;
    return true;
}

// The correlation conditions leave S (TRUE in their places): false without memory,
// S then as it was.
bool drop_correlation(const std::vector<ExpressionNode**>& places) {
    std::vector<LiteralNode*> trues;
    for (size_t i = 0; i < places.size(); ++i) {
        LiteralNode* yes = new_bool_literal(kTrue);
        if (yes == nullptr) {
            for (LiteralNode* t : trues) free_expression(&t->header);
            return false;
        }
        trues.push_back(yes);
    }
    for (size_t i = 0; i < places.size(); ++i) {
        free_expression(*places[i]);
        *places[i] = &trues[i]->header;
    }
    return true;
}

// outer = inner (inner word outer for a theta pair) for every pair; AND-ed to `first`.
ExpressionNode* correlation_conditions(ExpressionNode* first, const std::vector<Correlation>& pairs) {
    ExpressionNode* out = first;
    const auto converted = [](ExpressionNode* e, TypeWord to) {
        if (e == nullptr || to == 0) return e;
        ConversionNode* node = new_convert_expr(to, e);
        if (node == nullptr) free_expression(e);
        return node != nullptr ? &node->header : nullptr;
    };
    for (const Correlation& c : pairs) {
        const TypeWord inner_type = c.inner_cast != 0 ? c.inner_cast : c.inner_type;
        const TypeWord outer_type = c.outer_cast != 0 ? c.outer_cast : c.outer_type;
        ExpressionNode* inner = converted(column(c.inner_type, c.inner), c.inner_cast);
        if (inner_type != outer_type) inner = converted(inner, outer_type);
        ExpressionNode* outer = converted(column(c.outer_type, c.outer), c.outer_cast);
        ExpressionNode* condition = is_equality(c) ? compare(c.word, outer, inner) : compare(c.word, inner, outer);
        out = out == nullptr ? condition : compare(make_operator(kClassBoolean, kBoolAnd, 2), out, condition);
        if (out == nullptr) return nullptr;
    }
    return out;
}

}  // namespace qx::unnesting
