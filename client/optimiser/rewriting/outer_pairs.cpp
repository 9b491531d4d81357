// Outer pairs before any condition of the query is rewritten: the comparisons of codes
// 4 to 6 between two table entries name the pairs and their null-extended sides; a
// conjunct in plain form that rejects the NULLs of a null-extended relation takes that
// relation's extension away (WHERE n.c = 5 after LEFT JOIN n keeps no NULL-extended
// row), and a pair left with no null-extended side is an inner join whose ON-form
// comparisons become plain. The pairs that stay outer mark their table entries, so that
// every rule after this sees them.
#include "client/optimiser/rewriting/outer_pairs.h"

#include <algorithm>
#include <bitset>
#include <utility>
#include <vector>

#include "client/optimiser/expressions/node_edit.h"
#include "client/optimiser/rewriting/rewrite_support.h"
#include "client/optimiser/state/opt_state.h"
#include "client/optimiser/state/tree_visit.h"
#include "client/translation/tree_free.h"

namespace qx {

namespace {

struct OuterPair {
    int16_t a, b;           // a < b
    bool a_extended, b_extended;
    // The relations under each side of its join: the join trees build the outer joins
    // in ascending pair order, each taking the parts built before it that hold a and b.
    std::bitset<256> a_side, b_side;
};

struct PairScan {
    // top-level conjuncts of the conditions above every join: they see the joined rows
    std::vector<ExpressionNode**> conjuncts;
    std::vector<OperatorNode*> on_form;  // every comparison in ON form but those below
    std::vector<ExpressionNode*> on_form_enclosing;  // the OR or NOT above each, or null
    // the carriers of ON tests under an OR or NOT (translation/search_conditions.h),
    // each with the outermost OR or NOT above it, whose ON condition they follow
    std::vector<std::pair<OperatorNode*, ExpressionNode*>> nested_carriers;
    ExpressionNode* enclosing = nullptr;  // the OR or NOT being visited
    bool nested = false;  // a subquery: left alone
    bool above_joins = true;
    // a nested query (a derived table, a parenthesised view, a set operation's operand)
    // is a query of its own: its pairs are its own, its WHERE conditions its own
    bool unplaceable_below = false;
    // the base relations under each project below the joins (a merged view, inner
    // joins grouped as one operand): an outer join NULL-extends them together
    std::vector<std::bitset<256>> taken_whole;
};

void base_relations_below(void* context, RelationNode* node) {
    if (node == nullptr) return;
    if (node->kind == kRelBase && as<BaseNode>(node)->object >= 0 && as<BaseNode>(node)->object < 256)
        static_cast<std::bitset<256>*>(context)->set(static_cast<size_t>(as<BaseNode>(node)->object));
    if (node->kind == kRelQuery) return;
    visit_relation_children(node, {context, base_relations_below, nullptr});
}

bool simplify_pairs(RelationNode* root);

bool is_base_relation(int16_t r) {
    return r >= 0 && r < opt_global.table_entry_count && r < 256;
}

// A nested query relation (a derived table, a parenthesised view) is named by the
// relation of its result columns, -2 and below; in the pairs and their sides it is
// 256 plus that, above every base entry. Relation -1 is the computed columns'.
int16_t pair_id(int16_t r) {
    return r >= 0 ? r : static_cast<int16_t>(256 + r);
}
int16_t column_relation(int16_t id) {
    return id >= opt_global.table_entry_count ? static_cast<int16_t>(id - 256) : id;
}
bool nested_relation(int16_t r) {
    return r < -1 && 256 + r >= opt_global.table_entry_count + opt_global.derived_relation_count;
}

// The relations of a two-operand comparison: one each, distinct base entries or nested
// query relations, as pair ids.
bool between_two(const OperatorNode* op, int16_t* r1, int16_t* r2) {
    if (!is_comparison(&op->header, op_class(op->word))) return false;
    if (!(within_one_relation(op->operands[0], r1) && within_one_relation(op->operands[1], r2) && *r1 != *r2 &&
          (is_base_relation(*r1) || nested_relation(*r1)) && (is_base_relation(*r2) || nested_relation(*r2))))
        return false;
    *r1 = pair_id(*r1);
    *r2 = pair_id(*r2);
    return true;
}

bool key_code(uint32_t code) {
    return code >= kCompEqualFirstNull && code <= kCompEqualOrNull;
}

void collect_expression(void* context, ExpressionNode* node);
void collect_relation(void* context, RelationNode* node);
bool on_test_shape(const ExpressionNode* node);

bool or_or_not(const ExpressionNode* node) {
    constexpr uint32_t kAndCode = 2;
    if (node->kind != kExprOperator) return false;
    const OperatorWord w = as<OperatorNode>(node)->word;
    return op_class(w) == kClassBoolean && op_code(w) != kAndCode;
}

void collect_expression(void* context, ExpressionNode* node) {
    auto* scan = static_cast<PairScan*>(context);
    if (node == nullptr) return;
    if (node->kind == kExprSubquery) {
        scan->nested = true;
        return;
    }
    if (in_on_form(node)) {
        if (scan->enclosing != nullptr && on_test_shape(node))
            scan->nested_carriers.emplace_back(as<OperatorNode>(node), scan->enclosing);
        else {
            scan->on_form.push_back(as<OperatorNode>(node));
            scan->on_form_enclosing.push_back(scan->enclosing);
        }
    }
    const bool opens = scan->enclosing == nullptr && or_or_not(node);
    if (opens) scan->enclosing = node;
    visit_expression_children(node, {context, collect_relation, collect_expression});
    if (opens) scan->enclosing = nullptr;
}

void split_conjuncts(PairScan* scan, ExpressionNode** place) {
    if (is_op(*place, kClassBoolean, 2, 2)) {
        split_conjuncts(scan, &as<OperatorNode>(*place)->operands[0]);
        split_conjuncts(scan, &as<OperatorNode>(*place)->operands[1]);
        return;
    }
    scan->conjuncts.push_back(place);
}

void collect_relation(void* context, RelationNode* node) {
    auto* scan = static_cast<PairScan*>(context);
    if (node == nullptr) return;
    if (node->kind == kRelQuery) {
        if (!simplify_pairs(as<QueryNode>(node)->query.root)) scan->unplaceable_below = true;
        return;
    }
    if (node->kind == kRelRestrict && scan->above_joins && as<RestrictNode>(node)->condition != nullptr)
        split_conjuncts(scan, &as<RestrictNode>(node)->condition);
    // a restriction below a join (a view's WHERE on one side) filters before the join
    // and removes no NULL-extended row
    const bool above = scan->above_joins;
    const uint32_t k = node->kind;
    if (k == kRelProject && !above) {
        std::bitset<256> whole;
        base_relations_below(&whole, node);
        if (whole.count() > 1) scan->taken_whole.push_back(whole);
    }
    if (k != kRelRestrict && k != kRelProject && k != kRelSort && k != kRelGroup && k != kRelApply &&
        k != kRelApplyGid)
        scan->above_joins = false;
    visit_relation_children(node, {context, collect_relation, collect_expression});
    scan->above_joins = above;
}

}  // namespace

bool holds_outer_code(const ExpressionNode* node) {
    bool found = false;
    struct Finder {
        static void expression(void* context, ExpressionNode* e) {
            if (e == nullptr || *static_cast<bool*>(context)) return;
            if (in_on_form(e)) *static_cast<bool*>(context) = true;
            else visit_expression_children(e, {context, nullptr, expression});
        }
    };
    Finder::expression(&found, const_cast<ExpressionNode*>(node));
    return found;
}

namespace {

// A column of `relation` as the operand itself or under arithmetic and conversions
// (NULL in, NULL out).
bool reads_directly(const ExpressionNode* node, int16_t relation) {
    if (node == nullptr) return false;
    if (node->kind == kExprColumn) return as<ColumnNode>(node)->column.relation == relation;
    if (node->kind == kExprConversion) return reads_directly(as<ConversionNode>(node)->operand, relation);
    if (node->kind != kExprOperator || op_class(as<OperatorNode>(node)->word) != kClassMath) return false;
    const auto* op = as<OperatorNode>(node);
    for (uint32_t i = 0; i < operand_count(op); ++i)
        if (reads_directly(op->operands[i], relation)) return true;
    return false;
}

// A plain conjunct that is never TRUE when a column of `relation` it reads is NULL.
bool rejects_nulls(const ExpressionNode* conjunct, int16_t relation) {
    const OperatorNode* op = as_operator(const_cast<ExpressionNode*>(conjunct));
    if (op == nullptr || op_class(op->word) != kClassCompare || (op->word & kRowValueBit) != 0) return false;
    const uint32_t code = op_code(op->word);
    const bool tested = code == kCompGreater || code == kCompLess || code == kCompEqual || code == 7 ||
                        code == kCompLike || (code == kCompIsNull && op_negated(op->word));
    if (!tested) return false;
    for (uint32_t i = 0; i < operand_count(op); ++i)
        if (reads_directly(op->operands[i], relation)) return true;
    return false;
}

uint32_t plain_form(uint32_t op_class_, uint32_t code) {
    if (op_class_ == kClassQuantified) return kCompEqual;
    switch (code) {
        case kCompGreaterOrNull: return kCompGreater;
        case kCompLessOrNull: return kCompLess;
        case 14: return 7;
        case kCompLikeOrNull: return kCompLike;
        default: return kCompEqual;  // 4, 5, 6
    }
}

}  // namespace

void make_plain(ExpressionNode* node) {
    struct Plain {
        static void expression(void*, ExpressionNode* e) {
            if (e == nullptr) return;
            if (in_on_form(e)) {
                auto* op = as<OperatorNode>(e);
                // a filter mark left in `spare` is read in ON form only (filter_relation)
                // and cleared with the others (clear_filter_marks)
                op->word = with_code(op->word, plain_form(op_class(op->word), op_code(op->word)));
            }
            visit_expression_children(e, {nullptr, nullptr, expression});
        }
    };
    Plain::expression(nullptr, node);
}

namespace {

bool true_literal(const ExpressionNode* node) {
    return truth_of(node) == kTrue;
}

// c = TRUE of a boolean c (the comparison's code not read).
bool on_test_shape(const ExpressionNode* node) {
    if (!is_comparison(node, kClassCompare)) return false;
    const auto* op = as<OperatorNode>(node);
    const uint32_t code = op_code(op->word);
    return code >= kCompEqual && code <= kCompEqualOrNull && !op_negated(op->word) &&
           type_code(op->operands[0]->type) == kTypeBoolean && true_literal(op->operands[1]);
}

// The relations of the columns under the node.
void read_relations(void* out, ExpressionNode* node) {
    if (node == nullptr) return;
    if (node->kind == kExprColumn) static_cast<std::vector<int16_t>*>(out)->push_back(as<ColumnNode>(node)->column.relation);
    visit_expression_children(node, {out, nullptr, read_relations});
}

std::vector<int16_t> relations_read(const OperatorNode* op) {
    std::vector<int16_t> read;
    read_relations(&read, const_cast<ExpressionNode*>(&op->header));
    return read;
}

// Some comparison in ON form under the node other than a carrier of an ON test.
bool holds_on_comparison(const ExpressionNode* node) {
    bool found = false;
    struct Finder {
        static void expression(void* context, ExpressionNode* e) {
            if (e == nullptr || *static_cast<bool*>(context)) return;
            if (in_on_form(e) && !on_test_shape(e)) *static_cast<bool*>(context) = true;
            else visit_expression_children(e, {context, nullptr, expression});
        }
    };
    Finder::expression(&found, const_cast<ExpressionNode*>(node));
    return found;
}

// The relations the node reads, as a subset test of {a, b}.
bool reads_within_pair(const ExpressionNode* node, const OuterPair& p) {
    std::vector<int16_t> read;
    read_relations(&read, const_cast<ExpressionNode*>(node));
    for (const int16_t r : read)
        if (pair_id(r) != p.a && pair_id(r) != p.b) return false;
    return !read.empty();
}

bool within_pair(const OperatorNode* op, const OuterPair& p) {
    return reads_within_pair(&op->header, p);
}

// An ON-form comparison anywhere, nested queries and subqueries included.
void find_on_form(void* found, ExpressionNode* node);
void find_on_form_below(void* found, RelationNode* node) {
    visit_relation_children(node, {found, find_on_form_below, find_on_form});
}
void find_on_form(void* found, ExpressionNode* node) {
    if (node == nullptr) return;
    if (in_on_form(node)) *static_cast<bool*>(found) = true;
    else visit_expression_children(node, {found, find_on_form_below, find_on_form});
}


// The pair the key comparisons in ON form under the node name, all of them one pair:
// (a, b) as pair ids, a < b, or (-1, -1) when they name none or several.
std::pair<int16_t, int16_t> pair_named_under(ExpressionNode* node) {
    struct Finder {
        int16_t a = -1, b = -1;
        bool several = false;
        static void expression(void* context, ExpressionNode* e) {
            auto* f = static_cast<Finder*>(context);
            if (e == nullptr || f->several) return;
            int16_t r1 = -1, r2 = -1;
            if (in_on_form(e) && op_class(as<OperatorNode>(e)->word) == kClassCompare &&
                key_code(op_code(as<OperatorNode>(e)->word)) && between_two(as<OperatorNode>(e), &r1, &r2)) {
                const int16_t a = std::min(r1, r2), b = std::max(r1, r2);
                if (f->a >= 0 && (f->a != a || f->b != b)) f->several = true;
                f->a = a;
                f->b = b;
            }
            visit_expression_children(e, {context, nullptr, expression});
        }
    };
    Finder finder;
    if (node != nullptr) Finder::expression(&finder, node);
    if (finder.several) return {-1, -1};
    return {finder.a, finder.b};
}

// An ON-form comparison that reads one base relation (a filter, or a carrier of one)
// keeps that relation in its spare field: the rules may fold it to a constant (an IS
// NULL test of a NOT NULL column), which the join trees then file with that relation's
// join all the same (filter_relation). clear_filter_marks clears the fields.
void mark_filter(OperatorNode* op) {
    // a boolean column's carrier stays `c = TRUE` once plain
    if (on_test_shape(&op->header) && op->operands[0]->kind == kExprColumn) return;
    const std::vector<int16_t> read = relations_read(op);
    if (read.empty() || !is_base_relation(read.front())) return;
    for (const int16_t r : read)
        if (r != read.front()) return;
    op->header.spare = static_cast<uint16_t>(read.front() + 1);
}

void clear_marks_of_relation(void* context, RelationNode* node);
void clear_marks_of_expression(void* context, ExpressionNode* node) {
    if (node == nullptr) return;
    node->spare = 0;
    visit_expression_children(node, {context, clear_marks_of_relation, clear_marks_of_expression});
}
void clear_marks_of_relation(void* context, RelationNode* node) {
    if (node != nullptr) visit_relation_children(node, {context, clear_marks_of_relation, clear_marks_of_expression});
}

// The sides of each pair's join, as the join trees build them: the pairs in ascending
// order, each joining the parts that hold its two relations.
void sides_of_joins(std::vector<OuterPair>* pairs, const std::vector<std::bitset<256>>& taken_whole) {
    std::sort(pairs->begin(), pairs->end(),
              [](const OuterPair& x, const OuterPair& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });
    std::vector<std::bitset<256>> parts = taken_whole;
    const auto part_of = [&parts](int16_t r) {
        for (size_t k = 0; k < parts.size(); ++k)
            if (parts[k].test(static_cast<size_t>(r))) return k;
        parts.emplace_back();
        parts.back().set(static_cast<size_t>(r));
        return parts.size() - 1;
    };
    for (OuterPair& p : *pairs) {
        const size_t a = part_of(p.a), b = part_of(p.b);
        p.a_side = parts[a];
        p.b_side = parts[b];
        if (a == b) continue;
        parts[a] |= parts[b];
        parts[b].reset();
    }
}

}  // namespace

ExpressionNode* unwrap_on_test(ExpressionNode* node) {
    if (node != nullptr && node->kind == kExprOperator && op_class(as<OperatorNode>(node)->word) == kClassBoolean) {
        // the carriers under AND, OR and NOT of an ON condition
        auto* op = as<OperatorNode>(node);
        for (uint32_t i = 0; i < operand_count(op); ++i)
            if (op->operands[i] != nullptr) op->operands[i] = unwrap_on_test(op->operands[i]);
        return node;
    }
    if (!on_test_shape(node) || in_on_form(node)) return node;
    auto* op = as<OperatorNode>(node);
    ExpressionNode* c = op->operands[0];
    if (c->kind == kExprColumn) return node;
    op->operands[0] = nullptr;
    free_expression(node);
    return c;
}

int16_t filter_relation(const ExpressionNode* node) {
    if (node != nullptr && node->kind == kExprOperator && op_class(as<OperatorNode>(node)->word) == kClassBoolean) {
        // the AND, OR and NOT of one ON condition: the one relation its filters read
        const auto* op = as<OperatorNode>(node);
        int16_t found = -1;
        for (uint32_t i = 0; i < operand_count(op); ++i) {
            const int16_t r = filter_relation(op->operands[i]);
            if (r < 0) continue;
            if (found >= 0 && found != r) return -1;
            found = r;
        }
        return found;
    }
    if (!in_on_form(node) || node->spare == 0) return -1;
    // a carrier of TRUE declines no pair
    if (on_test_shape(node) && true_literal(as<OperatorNode>(node)->operands[0])) return -1;
    return static_cast<int16_t>(node->spare - 1);
}

void clear_filter_marks(RelationNode* root) {
    clear_marks_of_relation(nullptr, root);
}

int16_t prepare_outer_pairs(RelationNode* root) {
    if (root == nullptr || opt_query_stack[0].entries == nullptr) return 0;
    return simplify_pairs(root) ? 0 : kOptNotImplemented;
}

namespace {

bool simplify_pairs(RelationNode* root) {
    PairScan scan;
    collect_relation(&scan, root);
    if (scan.unplaceable_below) return false;
    if (scan.nested) {
        // refused before any rule reads an ON filter of a nested query as a WHERE
        // condition
        bool found = false;
        find_on_form_below(&found, root);
        return !found;
    }
    if (scan.on_form.empty()) return true;
    std::vector<OuterPair> pairs;
    for (OperatorNode* op : scan.on_form) {
        int16_t r1 = -1, r2 = -1;
        const uint32_t code = op_code(op->word);
        if (op_class(op->word) != kClassCompare || !key_code(code) || !between_two(op, &r1, &r2)) continue;
        const bool first_extended = code != kCompEqualFirstNull, second_extended = code != kCompEqualSecondNull;
        const int16_t a = r1 < r2 ? r1 : r2, b = r1 < r2 ? r2 : r1;
        const bool a_extended = r1 < r2 ? first_extended : second_extended;
        const bool b_extended = r1 < r2 ? second_extended : first_extended;
        OuterPair* found = nullptr;
        for (OuterPair& p : pairs)
            if (p.a == a && p.b == b) found = &p;
        if (found == nullptr) pairs.push_back({a, b, a_extended, b_extended, {}, {}});
        else found->a_extended |= a_extended, found->b_extended |= b_extended;
    }
    // the sides follow the join trees' order of the relations, which for nested query
    // relations is not their ids': one of them at most
    int16_t nested = -1;
    for (const OuterPair& p : pairs)
        for (const int16_t r : {p.a, p.b}) {
            if (r < opt_global.table_entry_count) continue;
            if (nested >= 0 && nested != r) return false;
            nested = r;
        }
    sides_of_joins(&pairs, scan.taken_whole);
    // the pair each comparison's OR or NOT names, read before the codes follow the sides
    std::vector<std::pair<int16_t, int16_t>> named(scan.on_form.size(), {-1, -1});
    for (size_t k = 0; k < scan.on_form.size(); ++k) named[k] = pair_named_under(scan.on_form_enclosing[k]);
    // simplification: a plain conjunct that rejects the NULLs of a relation under a
    // null-extended side rejects every row that side's extension makes
    const auto rejected = [&](const std::bitset<256>& side) {
        for (ExpressionNode** place : scan.conjuncts) {
            if (holds_outer_code(*place)) continue;
            for (size_t r = 0; r < side.size(); ++r)
                if (side.test(r) && rejects_nulls(*place, column_relation(static_cast<int16_t>(r)))) return true;
        }
        return false;
    };
    for (OuterPair& p : pairs) {
        if (p.a_extended && rejected(p.a_side)) p.a_extended = false;
        if (p.b_extended && rejected(p.b_side)) p.b_extended = false;
    }
    // the key comparisons follow their pair's sides
    for (OperatorNode* op : scan.on_form) {
        int16_t r1 = -1, r2 = -1;
        if (op_class(op->word) != kClassCompare || !key_code(op_code(op->word)) || !between_two(op, &r1, &r2))
            continue;
        for (const OuterPair& p : pairs) {
            if (!((p.a == r1 && p.b == r2) || (p.a == r2 && p.b == r1))) continue;
            const bool first = r1 == p.a ? p.a_extended : p.b_extended;
            const bool second = r2 == p.a ? p.a_extended : p.b_extended;
            const uint32_t code = first && second ? kCompEqualOrNull
                                  : first         ? kCompEqualSecondNull
                                  : second        ? kCompEqualFirstNull
                                                  : kCompEqual;
            op->word = with_code(op->word, code);
        }
    }
    // A pair that stays outer marks its entries, and its comparisons stay in ON form
    // until the join trees file them. Those of a pair made inner are plain conditions
    // of an inner join. A comparison that is left in ON form must lie within outer
    // pairs: an outer join without an equality between its tables, or an ON filter on
    // a relation of an inner and an outer pair at once (unless the OR or NOT of its ON
    // around it reads the other relation of one of them), is refused.
    auto outer = [](const OuterPair& p) { return p.a_extended || p.b_extended; };
    const auto mark_side = [](const std::bitset<256>& side) {
        for (size_t r = 0; r < side.size(); ++r)
            if (side.test(r))
                if (OptTableEntry* entry = opt_table_entry(static_cast<int16_t>(r))) entry->flags |= kEntryNullExtended;
    };
    for (const OuterPair& p : pairs) {
        if (!outer(p)) continue;
        for (const int16_t r : {p.a, p.b}) {
            const bool extended = r == p.a ? p.a_extended : p.b_extended;
            if (OptTableEntry* entry = opt_table_entry(r))
                entry->flags |= extended ? kEntryNullExtended : kEntryPreserved;
        }
        // the relations joined under an extended side before it are null-extended too
        if (p.a_extended) mark_side(p.a_side);
        if (p.b_extended) mark_side(p.b_side);
    }
    bool placeable = true;
    for (size_t k = 0; k < scan.on_form.size(); ++k) {
        OperatorNode* op = scan.on_form[k];
        if (!in_on_form(&op->header)) continue;
        bool in_inner = false, in_outer = false;
        // a constant ON condition belongs to the query's one outer join, if it has one
        const bool constant = relations_read(op).empty();
        for (const OuterPair& p : pairs) {
            if (constant ? pairs.size() != 1 : !within_pair(op, p)) continue;
            (outer(p) ? in_outer : in_inner) = true;
        }
        if (in_inner && in_outer) {
            // a filter of a relation an inner and an outer pair share, under an OR or NOT
            // of its ON that names one pair (a filter the translation tied to its join):
            // that pair's
            const OuterPair* own = nullptr;
            for (const OuterPair& p : pairs)
                if (p.a == named[k].first && p.b == named[k].second && within_pair(op, p)) own = &p;
            if (own != nullptr) {
                in_inner = !outer(*own);
                in_outer = outer(*own);
            }
        }
        const ExpressionNode* around = scan.on_form_enclosing[k];
        if (in_inner && in_outer && around != nullptr) {
            // a filter of a relation an inner and an outer pair share, under an OR or NOT
            // of its ON that reads another relation too: the pairs that hold them all
            bool inner_around = false, outer_around = false;
            for (const OuterPair& p : pairs)
                if (reads_within_pair(around, p)) (outer(p) ? outer_around : inner_around) = true;
            if (inner_around != outer_around) {
                in_inner = inner_around;
                in_outer = outer_around;
            }
        }
        if (in_inner && !in_outer) {
            op->word = with_code(op->word, plain_form(op_class(op->word), op_code(op->word)));
            continue;
        }
        if (!in_outer || in_inner) placeable = false;
        mark_filter(op);
    }
    // a carrier under an OR or NOT stays in ON form while its condition holds another
    // comparison in ON form, and is plain once that condition is
    for (const auto& [carrier, around] : scan.nested_carriers)
        if (!holds_on_comparison(around)) carrier->word = with_code(carrier->word, kCompEqual);
    return placeable;
}

}  // namespace
}  // namespace qx
