// Filing conjuncts into the join array, copying restrictions across equalities and
// building restrictions from chains.
#include <algorithm>
#include <utility>

#include "client/optimiser/driver/optimiser.h"
#include "client/optimiser/expressions/expression_order.h"
#include "client/optimiser/expressions/expression_walk.h"
#include "client/optimiser/expressions/node_edit.h"
#include "client/optimiser/index_choice/index_choice.h"
#include "client/optimiser/joins/join_array.h"
#include "client/optimiser/rewriting/outer_pairs.h"
#include "client/optimiser/rewriting/rewrite_support.h"
#include "client/translation/tree_free.h"
#include "common/base/statement_codes.h"
#include "query/tree/node_allocator.h"
#include "query/tree/node_constructors.h"
#include "query/tree/tree_copy.h"
#include "query/tree/tree_predicates.h"
#include "values/truth_value.h"
#include "values/type_word.h"

namespace qx {

namespace {

constexpr uint32_t kOrCode = 1;
constexpr uint32_t kAndCode = 2;
constexpr uint32_t kNotCode = 4;
constexpr OperatorWord kAndWord = make_operator(kClassBoolean, kAndCode, 2);
constexpr OperatorWord kOrWord = make_operator(kClassBoolean, kOrCode, 2);

// The array's relation that delivers the column, or -1.
int relation_of(const JoinArray& array, ColumnReference column) {
    int relation = column.relation;
    if (relation < 0) relation = get_relation_index(column);
    if (relation < 0) return -1;
    for (size_t i = 0; i < array.relations.size(); ++i) {
        const JoinRelation& r = array.relations[i];
        if (r.base ? r.relation == relation : has_relation(r.relations, relation)) return static_cast<int>(i);
    }
    return -1;
}

bool is_and(const ExpressionNode* node) {
    return node != nullptr && node->kind == kExprOperator && as<OperatorNode>(node)->word == kAndWord;
}

bool plain_column(const ExpressionNode* node) {
    return node != nullptr && node->kind == kExprColumn;
}

bool literal_operand(const ExpressionNode* node) {
    return node != nullptr && (node->kind == kExprLiteral || node->kind == kExprValueList);
}

bool is_words_column(const ExpressionNode* node) {
    if (node == nullptr || node->kind != kExprOperator) return false;
    const auto* op = as<OperatorNode>(node);
    return op_class(op->word) == kClassBuiltin && op_code(op->word) == kBiWords && op_operands(op->word) == 1 &&
           plain_column(op->operands[0]);
}

// A restriction of a base relation an index may serve: a column (or words() of one)
// compared with literals or a value list.
bool sargable(const JoinRelation& r, const ExpressionNode* node) {
    if (!r.base || node->kind != kExprOperator) return false;
    const auto* op = as<OperatorNode>(node);
    const uint32_t cls = op_class(op->word);
    if (cls != kClassCompare && cls != kClassQuantified) return false;
    const uint32_t n = op_operands(op->word);
    const ExpressionNode* first = op->operands[0];
    if (!plain_column(first) && !is_words_column(first)) return false;
    if (n == 1) return cls == kClassCompare;
    if (n == 2) return literal_operand(op->operands[1]);
    if (n == 3) return op->operands[1]->kind == kExprLiteral && op->operands[2]->kind == kExprLiteral;
    return false;
}

// Two columns the data server can merge on: the same type, ordered without a
// collating sequence.
bool joinable_columns(const ExpressionNode* a, const ExpressionNode* b) {
    return plain_column(a) && plain_column(b) && a->type == b->type && orderable_with(a) && orderable_with(b);
}

bool is_equality(OperatorWord w) {
    return op_class(w) == kClassCompare && op_code(w) == kCompEqual && !op_negated(w) && op_operands(w) == 2;
}

// A computed operand a derived column may stand for: operators and conversions over
// columns and literals, no division (the projection computes it for every row of its
// table, also where the comparison would never have been evaluated).
bool computable(const ExpressionNode* node) {
    switch (node->kind) {
        case kExprColumn:
        case kExprLiteral: return true;
        case kExprConversion: return computable(as<ConversionNode>(node)->operand);
        case kExprOperator: {
            const auto* op = as<OperatorNode>(node);
            if (op_class(op->word) == kClassMath && (op_code(op->word) == kMathDiv || op_code(op->word) == kMathRem))
                return false;
            for (uint32_t i = 0; i < op_operands(op->word); ++i)
                if (!computable(op->operands[i])) return false;
            return true;
        }
        default: return false;
    }
}

// A type a derived join column can carry: ordered alike by value on both sides,
// without a collating sequence (no texts).
bool computed_key_type(const ExpressionNode* node) {
    const uint32_t code = type_code(node->type);
    return code != kTypeChar && code != kTypeVarchar && code != kTypeUnicode && orderable_with(node);
}

int single(const JoinSet& set) {
    for (int i = 0; i < 256; ++i)
        if (set.test(static_cast<size_t>(i))) return i;
    return -1;
}

int last(const JoinSet& set) {
    for (int i = 255; i >= 0; --i)
        if (set.test(static_cast<size_t>(i))) return i;
    return -1;
}

bool key_code(uint32_t code) {
    return code >= kCompEqualFirstNull && code <= kCompEqualOrNull;
}

// The relations of a two-operand comparison of codes 4-6: one each, distinct.
bool outer_key(const JoinArray& array, const ExpressionNode* node, int* first, int* second) {
    if (node == nullptr || node->kind != kExprOperator) return false;
    const auto* op = as<OperatorNode>(node);
    if (op_class(op->word) != kClassCompare || op_operands(op->word) != 2 || !key_code(op_code(op->word)))
        return false;
    JoinSet a, b;
    if (!set_expr_tmap(array, op->operands[0], &a) || !set_expr_tmap(array, op->operands[1], &b) ||
        a.count() != 1 || b.count() != 1 || a == b)
        return false;
    *first = single(a);
    *second = single(b);
    return true;
}

// build_join_col: the operand is replaced by a derived column {-1, n} of relation r,
// which r's access path projects (prepended to its projection chain).
int16_t build_join_col(JoinArray* array, OperatorNode* comparison, int operand, int r) {
    ExpressionNode*& slot = comparison->operands[operand];
    const int16_t n = new_derived_column();
    if (n < 0) return n;
    ColumnNode* column = new_column_var(slot->type, -1, n);
    if (column == nullptr) return kOptNoMemory;
    JoinRelation& relation = array->relations[static_cast<size_t>(r)];
    register_rel_index(ColumnReference{-1, n}, relation.relation);
    relation.computed.insert(relation.computed.begin(), ProjectSpec{{-1, n}, slot});
    slot = &column->header;
    return 0;
}

// An equality between relations `first` (operand 0) and `second` (operand 1) whose
// computed operands become derived columns when it then joins the two (3 of
// join_array.h); otherwise it is left as it is. 0 or a code.
int16_t computed_join_operands(JoinArray* array, OperatorNode* comparison, int first, int second) {
    if (opt_global.statement_code != kStmtSelect || !is_equality(comparison->word)) return 0;
    ExpressionNode* operands[2] = {comparison->operands[0], comparison->operands[1]};
    if (operands[0]->type != operands[1]->type || (plain_column(operands[0]) && plain_column(operands[1]))) return 0;
    const int relations[2] = {first, second};
    // the first relation of a buffered statement is read by record id above the joins
    const bool buffered = (opt_query_stack[0].flags & kFrameBuffered) != 0;
    for (int k = 0; k < 2; ++k) {
        if (plain_column(operands[k])) {
            if (!orderable_with(operands[k])) return 0;
            continue;
        }
        const JoinRelation& r = array->relations[static_cast<size_t>(relations[k])];
        if (!r.base || (buffered && r.relation == 0) || (operands[k]->kind != kExprOperator &&
                                                         operands[k]->kind != kExprConversion) ||
            !computable(operands[k]) || !computed_key_type(operands[k]))
            return 0;
    }
    if (opt_global.next_derived_column < 3) return 0;
    for (int k = 0; k < 2; ++k)
        if (!plain_column(operands[k]))
            if (const int16_t rc = build_join_col(array, comparison, k, relations[k]); rc != 0) return rc;
    return 0;
}

// The relation whose outer pair with r keeps r's rows (the first one).
int preserving_partner(JoinArray* array, int r) {
    const auto n = static_cast<int>(array->relations.size());
    for (int o = 0; o < n; ++o)
        if (o != r && (join_pair(array, r, o).preserved & (r < o ? kPreservedLower : kPreservedHigher)) != 0) return o;
    return -1;
}

// The pairs of the key comparisons (codes 4-6) under AND, OR and NOT: *one whether
// they name one pair only, (*i, *j) that pair (-1 without one).
void named_pair(const JoinArray& array, const ExpressionNode* node, int* i, int* j, bool* one) {
    if (node == nullptr) return;
    if (node->kind == kExprOperator && op_class(as<OperatorNode>(node)->word) == kClassBoolean) {
        const auto* op = as<OperatorNode>(node);
        for (uint32_t k = 0; k < operand_count(op); ++k) named_pair(array, op->operands[k], i, j, one);
        return;
    }
    int first = -1, second = -1;
    if (!outer_key(array, node, &first, &second)) return;
    if (first > second) std::swap(first, second);
    if (*i >= 0 && (*i != first || *j != second)) *one = false;
    *i = first;
    *j = second;
}

// An ON-form conjunct over more than two relations: one of an outer join's ON that
// reads tables joined before it besides the join's own two, tied to their pair by key
// comparisons (translation/search_conditions.h). It is the residual of the one outer
// pair those name, read over the parts its join is built on, which must hold all its
// relations (the join trees refuse the join otherwise). Any other is refused.
int16_t file_conjunct(JoinArray* array, ExpressionNode* node);

// Two ONs' conjuncts tied to their pairs by one disjunct (c OR NOT (x = y OR x <> y) of
// a constant c, translation/search_conditions.h) are one conjunct after the rules'
// distributivity: c OR (A AND B), which names both pairs. Split back into c OR A and
// c OR B, each filed alone (*split); nothing when no operand of the OR is an AND.
int16_t file_shared_disjunct(JoinArray* array, ExpressionNode* node, bool* split) {
    *split = false;
    if (node->kind != kExprOperator || as<OperatorNode>(node)->word != kOrWord) return 0;
    auto* op = as<OperatorNode>(node);
    const int k = is_and(op->operands[1]) ? 1 : is_and(op->operands[0]) ? 0 : -1;
    if (k < 0) return 0;
    ResultCode code = 0;
    ExpressionNode* copy = dup_expression(op->operands[1 - k], &code);
    if (copy == nullptr) return 0;
    *split = true;
    auto* both = as<OperatorNode>(op->operands[k]);
    op->operands[k] = both->operands[0];
    both->word = kOrWord;
    both->operands[0] = copy;
    const int16_t rc = file_conjunct(array, node);
    const int16_t rc2 = file_conjunct(array, &both->header);
    return rc != 0 ? rc : rc2;
}

int16_t file_tied_residual(JoinArray* array, ExpressionNode* node, const JoinSet& set) {
    int i = -1, j = -1;
    bool one = true;
    named_pair(*array, node, &i, &j, &one);
    if (!one) {
        bool split = false;
        const int16_t rc = file_shared_disjunct(array, node, &split);
        if (split) return rc;
    }
    if (!one || i < 0 || !set.test(static_cast<size_t>(i)) || !set.test(static_cast<size_t>(j)) ||
        join_pair(array, i, j).preserved == 0) {
        add_to_chain(&array->complex, node);
        return kOptNotImplemented;
    }
    make_plain(node);
    add_to_chain(&join_pair(array, i, j).theta, unwrap_on_test(node));
    return 0;
}

// An ON-form conjunct over the relations of `set` (4 of join_array.h).
int16_t file_on_form(JoinArray* array, ExpressionNode* node, const JoinSet& set) {
    auto refuse = [&] {
        add_to_chain(&array->complex, node);
        return kOptNotImplemented;
    };
    if (set.count() == 1) {
        const int r = single(set);
        JoinRelation& rel = array->relations[static_cast<size_t>(r)];
        make_plain(node);
        node = unwrap_on_test(node);
        if (rel.null_extended == 1 && rel.preserved == 0) {
            add_to_chain(sargable(rel, node) ? &rel.sargable : &rel.other, node);
            return 0;
        }
        // kept by its one pair, or by a pair that keeps both sides and is its only one
        const int partner = rel.preserved == 1 ? preserving_partner(array, r) : -1;
        const bool both =
            partner >= 0 && join_pair(array, r, partner).preserved == (kPreservedLower | kPreservedHigher);
        if (partner >= 0 && (rel.null_extended == 0 || (both && rel.null_extended == 1))) {
            add_to_chain(&join_pair(array, r, partner).theta, node);
            return 0;
        }
        return refuse();
    }
    if (set.count() > 2) return file_tied_residual(array, node, set);
    if (set.count() != 2) return refuse();
    const int i = single(set);
    JoinSet rest = set;
    rest.reset(static_cast<size_t>(i));
    const int j = single(rest);
    JoinPair& pair = join_pair(array, i, j);
    if (pair.preserved == 0) return refuse();
    int first = -1, second = -1;
    const bool key = outer_key(*array, node, &first, &second) && !op_negated(as<OperatorNode>(node)->word);
    make_plain(node);
    if (key) {
        auto* op = as<OperatorNode>(node);
        if (const int16_t rc = computed_join_operands(array, op, first, second); rc != 0) {
            add_to_chain(&array->complex, node);
            return rc;
        }
        // a key the data server cannot merge on is a residual (link_join_expr): a
        // two-sided pair without a key is a nested loop
        link_join_expr(array, op, first, second);
        return 0;
    }
    add_to_chain(&pair.theta, unwrap_on_test(node));
    return 0;
}

int constant_truth(const ExpressionNode* node);

// An ON condition that is, or folded to, a constant: the residual of the FROM part's
// one outer join (4 of join_array.h), where it decides only which pairs join; refused
// beside another outer join (the translation ties each to its own join there). It is
// a conjunct of its ON's AND, where unknown declines a pair as FALSE does: a MAYBE is
// made FALSE, and one known only when the statement runs is tested there. A TRUE one
// (a comparison the rules folded) declines no pair: it is dropped.
int16_t file_constant_on_form(JoinArray* array, ExpressionNode* node) {
    make_plain(node);
    node = unwrap_on_test(node);
    if (constant_truth(node) == kTrue) {
        free_expression(node);
        return 0;
    }
    JoinPair* outer = nullptr;
    int pairs = 0;
    for (JoinPair& pair : array->pairs)
        if (pair.preserved != 0) outer = &pair, ++pairs;
    if (pairs != 1) {
        add_to_chain(&array->complex, node);
        return kOptNotImplemented;
    }
    if (constant_truth(node) == kMaybe) {
        LiteralNode* never = new_bool_literal(kFalse);
        if (never == nullptr) {
            add_to_chain(&array->complex, node);
            return kOptNoMemory;
        }
        free_expression(node);
        node = &never->header;
    }
    add_to_chain(&outer->theta, node);
    return 0;
}

bool in_outer_pair(const JoinArray& array, const JoinSet& set) {
    for (size_t r = 0; r < array.relations.size(); ++r)
        if (set.test(r) && (array.relations[r].null_extended != 0 || array.relations[r].preserved != 0)) return true;
    return false;
}

bool reads_null_extended(const JoinArray& array, const JoinSet& set) {
    for (size_t r = 0; r < array.relations.size(); ++r)
        if (set.test(r) && array.relations[r].outer_joined.any()) return true;
    return false;
}

// The truth of boolean literals under NOT, AND and OR (the rules leave NOT MAYBE as it
// stands), or -1 for anything else.
int constant_truth(const ExpressionNode* node) {
    const int literal = truth_of(node);
    if (literal >= 0 || node == nullptr || node->kind != kExprOperator) return literal;
    const auto* op = as<OperatorNode>(node);
    const uint32_t code = op_code(op->word);
    if (op_class(op->word) != kClassBoolean || operand_count(op) != (code == kNotCode ? 1u : 2u)) return -1;
    const int first = constant_truth(op->operands[0]);
    if (first < 0) return -1;
    if (code == kNotCode) return bool_not_calc(static_cast<TruthValue>(first));
    const int second = constant_truth(op->operands[1]);
    if (second < 0 || (code != kOrCode && code != kAndCode)) return -1;
    return b_bool_calc(code, static_cast<TruthValue>(first), static_cast<TruthValue>(second));
}

// Some comparison in ON form in the expression reads two relations or more: an ON
// condition between them. One over a single relation is a test the rules made of a
// WHERE condition (x IS NULL OR x = 5 as x *= 5).
bool outer_code_over_two(const JoinArray& array, const ExpressionNode* node) {
    if (node == nullptr) return false;
    if (in_on_form(node)) {
        JoinSet read;
        return !set_expr_tmap(array, node, &read) || read.count() > 1;
    }
    if (node->kind == kExprOperator) {
        const auto* op = as<OperatorNode>(node);
        for (uint32_t i = 0; i < op_operands(op->word); ++i)
            if (outer_code_over_two(array, op->operands[i])) return true;
    } else if (node->kind == kExprConversion) {
        return outer_code_over_two(array, as<ConversionNode>(node)->operand);
    }
    return false;
}

// A conjunct that is no constant, over the relations of `set` (mapped: set_expr_tmap
// succeeded).
int16_t file_mapped(JoinArray* array, ExpressionNode* node, bool mapped, const JoinSet& set) {
    // an outer code on relations of no outer pair is a test the rules made (a IS NULL
    // OR a = 5 as a *= 5), filed as it stands
    // the walk for an outer code last: most conjuncts read no outer pair
    if (mapped && in_outer_pair(*array, set) && holds_outer_code(node)) return file_on_form(array, node, set);
    // an ON condition between two relations that no outer pair joins: its join is not
    // known, and joined inner it would lose the rows the outer join keeps
    if (mapped && set.count() == 2 && join_pair(array, single(set), last(set)).preserved == 0 &&
        outer_code_over_two(*array, node)) {
        add_to_chain(&array->complex, node);
        return kOptNotImplemented;
    }
    if (mapped && set.none() && holds_outer_code(node)) {
        // an ON filter of one relation that the rules folded (alone, or under the AND,
        // OR or NOT of its ON): its relation's join
        const int16_t filtered = filter_relation(node);
        const int r = filtered >= 0 ? relation_of(*array, ColumnReference{filtered, 0}) : -1;
        if (r < 0) return file_constant_on_form(array, node);
        JoinSet own;
        own.set(static_cast<size_t>(r));
        return file_on_form(array, node, own);
    }
    const size_t members = mapped ? set.count() : 0;
    if (members == 0 || members > 2 || reads_null_extended(*array, set)) {
        add_to_chain(&array->complex, node);
        return 0;
    }
    if (members == 1) {
        JoinRelation& r = array->relations[static_cast<size_t>(single(set))];
        add_to_chain(sargable(r, node) ? &r.sargable : &r.other, node);
        return 0;
    }
    int i = single(set);
    JoinSet rest = set;
    rest.reset(static_cast<size_t>(i));
    const int j = single(rest);
    if (node->kind == kExprOperator && op_class(as<OperatorNode>(node)->word) == kClassCompare &&
        op_operands(as<OperatorNode>(node)->word) == 2) {
        auto* op = as<OperatorNode>(node);
        JoinSet a, b;
        if (set_expr_tmap(*array, op->operands[0], &a) && set_expr_tmap(*array, op->operands[1], &b) &&
            a.count() == 1 && b.count() == 1 && a != b) {
            if (const int16_t rc = computed_join_operands(array, op, single(a), single(b)); rc != 0) {
                add_to_chain(&array->complex, node);
                return rc;
            }
            link_join_expr(array, op, single(a), single(b));
            return 0;
        }
    }
    add_to_chain(&join_pair(array, i, j).theta, node);
    return 0;
}

int16_t file_conjunct(JoinArray* array, ExpressionNode* node) {
    int value = 0;
    if (is_true_false_expr(node, &value) && value == 1) {
        free_expression(node);
        return 0;
    }
    // FALSE or MAYBE over no relation (x <> NULL folds to MAYBE, NOT (x = NULL) to NOT
    // MAYBE): the FROM part is empty, and every relation gets an always-false restrict,
    // so that no product is read to apply it (it stays in the complex chain, over the
    // whole)
    const int truth = constant_truth(node);
    if (truth == kFalse || truth == kMaybe) array->always_false = true;
    JoinSet set;
    const bool mapped = set_expr_tmap(*array, node, &set);
    return file_mapped(array, node, mapped, set);
}

int16_t file_condition(JoinArray* array, ExpressionNode* node) {
    if (node == nullptr) return 0;
    if (is_and(node)) {
        auto* op = as<OperatorNode>(node);
        ExpressionNode* first = op->operands[0];
        ExpressionNode* second = op->operands[1];
        op->operands[0] = op->operands[1] = nullptr;
        free_node(op);
        const int16_t rc = file_condition(array, first);
        const int16_t rc2 = file_condition(array, second);
        return rc != 0 ? rc : rc2;
    }
    return file_conjunct(array, node);
}

// The comparisons of codes 4-6 under AND, OR and NOT: the translation wrote each in the
// ON of the outer join that pairs its two relations, its code telling the kept side.
void find_outer_keys(JoinArray* array, const ExpressionNode* node) {
    if (node == nullptr) return;
    if (node->kind == kExprOperator && op_class(as<OperatorNode>(node)->word) == kClassBoolean) {
        const auto* op = as<OperatorNode>(node);
        for (uint32_t i = 0; i < operand_count(op); ++i) find_outer_keys(array, op->operands[i]);
        return;
    }
    int first = -1, second = -1;
    if (!outer_key(*array, node, &first, &second)) return;
    const uint32_t code = op_code(as<OperatorNode>(node)->word);
    // code 4 keeps the first operand's rows and null-extends the second's, 5 the
    // reverse, 6 keeps both
    const bool first_kept = code != kCompEqualSecondNull, second_kept = code != kCompEqualFirstNull;
    JoinPair& pair = join_pair(array, first, second);
    const bool first_lower = first < second;
    if (first_kept) pair.preserved |= first_lower ? kPreservedLower : kPreservedHigher;
    if (second_kept) pair.preserved |= first_lower ? kPreservedHigher : kPreservedLower;
}

bool is_null_test(const ExpressionNode* node) {
    if (node == nullptr) return false;
    if (node->kind == kExprOperator) {
        const auto* op = as<OperatorNode>(node);
        if (op_class(op->word) == kClassCompare && op_code(op->word) == kCompIsNull) return true;
        for (uint32_t i = 0; i < op_operands(op->word); ++i)
            if (is_null_test(op->operands[i])) return true;
    } else if (node->kind == kExprConversion) {
        return is_null_test(as<ConversionNode>(node)->operand);
    }
    return false;
}

// A base-table column of relation `target` standing for `from` in a copy.
bool copy_restriction(const ExpressionNode* restriction, const ColumnNode* target, ExpressionNode** out) {
    *out = nullptr;
    ResultCode code = 0;
    ExpressionNode* copy = dup_expression(restriction, &code);
    if (copy == nullptr) return false;
    auto* op = as<OperatorNode>(copy);
    ExpressionNode* column = dup_expression(&target->header, &code);
    if (column == nullptr) {
        free_expression(copy);
        return false;
    }
    free_expression(op->operands[0]);
    op->operands[0] = column;
    *out = copy;
    return true;
}

// Restrictions of `from`'s column copied to `to`'s column (distribute_base_restrict).
int16_t distribute_base_restrict(JoinArray* array, const ColumnNode* from, int from_relation, const ColumnNode* to,
                                 int to_relation, bool* copied) {
    JoinRelation& source = array->relations[static_cast<size_t>(from_relation)];
    JoinRelation& target = array->relations[static_cast<size_t>(to_relation)];
    Chain made;
    for (const ExpressionNode* r : source.sargable) {
        const auto* op = as<OperatorNode>(r);
        const uint32_t n = op_operands(op->word);
        if (n < 1 || n > 3) return kOptNotImplemented;
        const ExpressionNode* first = op->operands[0];
        if (!plain_column(first) || !(as<ColumnNode>(first)->column == from->column) || first->type != to->header.type)
            continue;
        if (op_class(op->word) == kClassCompare && op_code(op->word) == kCompIsNull) continue;
        bool present = false;
        for (const ExpressionNode* t : target.sargable) {
            const auto* top = as<OperatorNode>(t);
            present = present || (top->word == op->word && plain_column(top->operands[0]) &&
                                  as<ColumnNode>(top->operands[0])->column == to->column);
        }
        for (const ExpressionNode* t : made) present = present || as<OperatorNode>(t)->word == op->word;
        if (present) continue;
        ExpressionNode* copy = nullptr;
        if (!copy_restriction(r, to, &copy)) {
            for (ExpressionNode* m : made) free_expression(m);
            return kOptNoMemory;
        }
        made.push_back(copy);
    }
    for (ExpressionNode* m : made) add_to_chain(&target.sargable, m);
    if (!made.empty()) *copied = true;
    return 0;
}

// ANDs `e` into *out (e AND *out). False when memory ran out (both are freed).
bool and_into(ExpressionNode** out, ExpressionNode* e) {
    if (*out == nullptr) {
        *out = e;
        return true;
    }
    OperatorNode* both = new_binary_bool_expr(kAndWord, e, *out);
    if (both == nullptr) {
        free_expression(e);
        free_expression(*out);
        *out = nullptr;
        return false;
    }
    *out = &both->header;
    return true;
}

// The conjunct's relations are joined, and so is every outer join that null-extends
// one of them.
bool within(const JoinArray& array, const ExpressionNode* e, const JoinSet& joined) {
    JoinSet set;
    if (!set_expr_tmap(array, e, &set) || set.none()) return false;
    JoinSet needed = set;
    for (size_t r = 0; r < array.relations.size(); ++r)
        if (set.test(r)) needed |= array.relations[r].outer_joined;
    return (needed & ~joined).none();
}

}  // namespace

uint32_t pair_entry(uint32_t i, uint32_t j, uint32_t n) {
    const uint32_t I = i + 1, J = j + 1;
    const uint32_t p = n * (n - 1) / 2;
    const auto product = static_cast<uint16_t>((n - I + 1) * (n - I));
    return p - product / 2 + J - I;
}

JoinPair& join_pair(JoinArray* array, int i, int j) {
    if (j < i) std::swap(i, j);
    const auto n = static_cast<uint32_t>(array->relations.size());
    return array->pairs[pair_entry(static_cast<uint32_t>(i), static_cast<uint32_t>(j), n) - 1];
}

void add_to_chain(Chain* chain, ExpressionNode* expression) {
    for (const ExpressionNode* e : *chain) {
        if (comp_expression(e, expression) == 0) {
            free_expression(expression);
            return;
        }
    }
    chain->insert(chain->begin(), expression);
}

void link_join_expr(JoinArray* array, OperatorNode* comparison, int i, int j) {
    if (j < i) {
        std::swap(comparison->operands[0], comparison->operands[1]);
        comparison->word = swap_comp_operator(comparison->word);
        std::swap(i, j);
    }
    JoinPair& pair = join_pair(array, i, j);
    const bool equal =
        is_equality(comparison->word) && joinable_columns(comparison->operands[0], comparison->operands[1]);
    add_to_chain(equal ? &pair.equal : &pair.theta, &comparison->header);
}

bool set_expr_tmap(const JoinArray& array, const ExpressionNode* expression, JoinSet* set) {
    if (expression == nullptr) return true;
    switch (expression->kind) {
        case kExprColumn: {
            const int r = relation_of(array, as<ColumnNode>(expression)->column);
            if (r < 0) return false;
            set->set(static_cast<size_t>(r));
            return true;
        }
        case kExprLiteral:
        case kExprValueList: return true;
        case kExprOperator: {
            const auto* op = as<OperatorNode>(expression);
            for (uint32_t i = 0; i < op_operands(op->word); ++i)
                if (!set_expr_tmap(array, op->operands[i], set)) return false;
            return true;
        }
        case kExprConversion: return set_expr_tmap(array, as<ConversionNode>(expression)->operand, set);
        case kExprComposite: {
            const auto* c = as<CompositeNode>(expression);
            for (uint16_t i = 0; i < c->count; ++i)
                if (!set_expr_tmap(array, c->elements[i], set)) return false;
            return true;
        }
        default: return false;  // subqueries, outer columns, variables
    }
}

void set_outer_pairs(JoinArray* array, const std::vector<ExpressionNode*>& conditions) {
    for (const ExpressionNode* c : conditions) find_outer_keys(array, c);

    const auto n = static_cast<int>(array->relations.size());
    // the parts the outer joins are built over, as build_join takes the pairs
    std::vector<JoinSet> parts(static_cast<size_t>(n));
    std::vector<int> part_of(static_cast<size_t>(n));
    for (int r = 0; r < n; ++r) {
        parts[static_cast<size_t>(r)].set(static_cast<size_t>(r));
        part_of[static_cast<size_t>(r)] = r;
        array->relations[static_cast<size_t>(r)].outer_joined.reset();
    }
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            const uint8_t p = join_pair(array, i, j).preserved;
            if (p == 0) continue;
            const int pi = part_of[static_cast<size_t>(i)], pj = part_of[static_cast<size_t>(j)];
            if (pi != pj) {
                const JoinSet both = parts[static_cast<size_t>(pi)] | parts[static_cast<size_t>(pj)];
                // the lower relation's side is null-extended when the higher one's rows
                // are kept, and the reverse
                for (int r = 0; r < n; ++r) {
                    const int in = part_of[static_cast<size_t>(r)];
                    if ((in == pi && (p & kPreservedHigher) != 0) || (in == pj && (p & kPreservedLower) != 0))
                        array->relations[static_cast<size_t>(r)].outer_joined |= both;
                }
                parts[static_cast<size_t>(pi)] = both;
                parts[static_cast<size_t>(pj)].reset();
                for (int r = 0; r < n; ++r)
                    if (part_of[static_cast<size_t>(r)] == pj) part_of[static_cast<size_t>(r)] = pi;
            }
            JoinRelation& lower = array->relations[static_cast<size_t>(i)];
            JoinRelation& higher = array->relations[static_cast<size_t>(j)];
            if ((p & kPreservedLower) != 0) ++lower.preserved;
            if ((p & kPreservedHigher) != 0) ++higher.preserved;
            if (p == (kPreservedLower | kPreservedHigher)) {
                ++lower.null_extended;
                ++higher.null_extended;
            } else {
                ++((p & kPreservedLower) != 0 ? higher : lower).null_extended;
            }
        }
    }
}

int16_t opt_join_expr(JoinArray* array, ExpressionNode* condition) {
    return file_condition(array, condition);
}

namespace {

// A conjunct the walk files: one the rebuild would file alike, before the FROM part's
// outer pairs are known. Constants stay (a FALSE decides the query), and so do
// conjuncts on a relation of an outer pair and outer codes over several relations.
// *set: its relations.
bool walk_fileable(const JoinArray& array, const ExpressionNode* node, const RelationSet& leaves, JoinSet* set) {
    int value = 0;
    if (is_true_false_expr(node, &value)) return false;
    if (!set_expr_tmap(array, node, set) || set->none()) return false;
    for (size_t r = 0; r < array.relations.size(); ++r)
        if (set->test(r) && !has_relation(leaves, static_cast<int>(r))) return false;
    return !on_outer_relation(node) && (set->count() == 1 || !holds_outer_code(node));
}

}  // namespace

int16_t file_walk_conjuncts(JoinArray* array, const RelationSet& leaves, ExpressionNode** condition) {
    ExpressionNode* node = *condition;
    if (node == nullptr) return 0;
    if (is_and(node)) {
        auto* op = as<OperatorNode>(node);
        const int16_t rc = file_walk_conjuncts(array, leaves, &op->operands[0]);
        const int16_t rc2 = file_walk_conjuncts(array, leaves, &op->operands[1]);
        if (op->operands[0] == nullptr || op->operands[1] == nullptr) {
            *condition = op->operands[0] != nullptr ? op->operands[0] : op->operands[1];
            op->operands[0] = op->operands[1] = nullptr;
            free_node(op);
        }
        return rc != 0 ? rc : rc2;
    }
    JoinSet set;
    if (!walk_fileable(*array, node, leaves, &set)) return 0;
    *condition = nullptr;
    // no constant: what file_conjunct would find first
    return file_mapped(array, node, true, set);
}

int16_t distribute_restrict(JoinArray* array) {
    const auto n = static_cast<int>(array->relations.size());
    for (int round = 0; round < 64; ++round) {
        bool copied = false;
        for (int i = 0; i < n; ++i) {
            for (int j = i + 1; j < n; ++j) {
                if (!array->relations[static_cast<size_t>(i)].base || !array->relations[static_cast<size_t>(j)].base)
                    continue;
                const JoinPair& pair = join_pair(array, i, j);
                // over an outer pair only a preserved side's restrictions go to a
                // null-extended side (which keeps its ON filters to itself)
                const bool to_i = pair.preserved == 0 || pair.preserved == kPreservedHigher;
                const bool to_j = pair.preserved == 0 || pair.preserved == kPreservedLower;
                for (const ExpressionNode* e : pair.equal) {
                    const auto* op = as<OperatorNode>(e);
                    const auto* x = as<ColumnNode>(op->operands[0]);
                    const auto* y = as<ColumnNode>(op->operands[1]);
                    if (x->column.relation < 0 || y->column.relation < 0) continue;  // derived columns
                    if (to_i)
                        if (const int16_t rc = distribute_base_restrict(array, y, j, x, i, &copied); rc != 0) return rc;
                    if (to_j)
                        if (const int16_t rc = distribute_base_restrict(array, x, i, y, j, &copied); rc != 0) return rc;
                }
            }
        }
        if (!copied) break;
    }
    return 0;
}

ExpressionNode* append_rest_expr(Chain* chain) {
    ExpressionNode* out = nullptr;
    bool failed = false;
    // oldest first: each further element becomes element AND previous
    for (auto it = chain->rbegin(); it != chain->rend(); ++it) {
        if (failed) {
            free_expression(*it);
        } else if (out == nullptr) {
            out = *it;
        } else if (OperatorNode* both = new_binary_bool_expr(kAndWord, *it, out)) {
            out = &both->header;
        } else {
            free_expression(*it);
            failed = true;
        }
    }
    chain->clear();
    if (failed) {
        free_expression(out);
        return nullptr;
    }
    return out;
}

int16_t build_theta_expr(JoinArray* array, int a, const JoinSet& joined, ExpressionNode** out) {
    const auto n = static_cast<int>(array->relations.size());
    for (int i = 0; i < n; ++i) {
        if (i == a || !joined.test(static_cast<size_t>(i))) continue;
        Chain& theta = join_pair(array, i, a).theta;
        while (!theta.empty()) {
            ExpressionNode* e = theta.back();
            theta.pop_back();
            if (!and_into(out, e)) return kOptNoMemory;
        }
    }
    return 0;
}

int16_t complex_expr(JoinArray* array, const JoinSet& joined, ExpressionNode** out) {
    for (auto it = array->complex.begin(); it != array->complex.end();) {
        if (!within(*array, *it, joined)) {
            ++it;
            continue;
        }
        ExpressionNode* e = *it;
        it = array->complex.erase(it);
        if (!and_into(out, e)) return kOptNoMemory;
    }
    return 0;
}

int16_t build_restriction(ExpressionNode* condition, RelationNode** relation) {
    if (condition == nullptr) return 0;
    RelationNode* rel = *relation;
    auto and_into = [&](ExpressionNode** place) -> int16_t {
        int value = 0;
        if (*place == nullptr || (is_true_false_expr(*place, &value) && value == 1)) {
            if (*place != nullptr) free_expression(*place);
            *place = condition;
            return 0;
        }
        OperatorNode* both = new_binary_bool_expr(kAndWord, *place, condition);
        if (both == nullptr) {
            free_expression(condition);
            return kOptNoMemory;
        }
        *place = &both->header;
        return 0;
    };
    if (rel->kind == kRelJoin && !is_null_test(condition)) {
        auto* join = as<JoinNode>(rel);
        const bool record_access = join->right != nullptr && join->right->kind == kRelBase &&
                                   as<BaseNode>(join->right)->access == 1;
        const bool outer = (join->left != nullptr && (join->left->access_flags & kAccessOuterSide) != 0) ||
                           (join->right != nullptr && (join->right->access_flags & kAccessOuterSide) != 0);
        if (!record_access && !outer) return and_into(&join->other);
    }
    if (rel->kind == kRelRestrict) return and_into(&as<RestrictNode>(rel)->condition);
    RestrictNode* restrict = new_restrict_rel(rel);
    if (restrict == nullptr) {
        free_expression(condition);
        return kOptNoMemory;
    }
    restrict->condition = condition;
    *relation = &restrict->header;
    return 0;
}

int16_t build_restrict_rel(JoinArray* array, int i, RelationNode** relation) {
    JoinRelation& r = array->relations[static_cast<size_t>(i)];
    if (r.sargable.empty() && r.other.empty() && !array->always_false) return 0;
    Chain all = r.other;
    all.insert(all.end(), r.sargable.begin(), r.sargable.end());
    r.other.clear();
    r.sargable.clear();
    ExpressionNode* condition = nullptr;
    if (array->always_false) {
        for (ExpressionNode* e : all) free_expression(e);
        all.clear();
        // the relation's own key condition folded: its restrict is there already
        if ((*relation)->kind == kRelRestrict && ((*relation)->result_flags & kResultAlwaysFalse) != 0) return 0;
        LiteralNode* literal = new_bool_literal(kFalse);
        if (literal == nullptr) return kOptNoMemory;
        condition = &literal->header;
    } else {
        condition = append_rest_expr(&all);
        if (condition == nullptr) return kOptNoMemory;
        if (const int16_t rc = opt_expression(&condition, 1); rc != 0) {
            free_expression(condition);
            return rc;
        }
    }
    const int truth = truth_of(condition);
    if (truth == kTrue) {
        free_expression(condition);
        return 0;
    }
    RestrictNode* restrict = new_restrict_rel(*relation);
    if (restrict == nullptr) {
        free_expression(condition);
        return kOptNoMemory;
    }
    restrict->condition = condition;
    *relation = &restrict->header;
    if (truth == kFalse || truth == kMaybe) set_always_false(array, i, &restrict->header);
    return 0;
}

void set_always_false(JoinArray* array, int i, RelationNode* restrict) {
    restrict->result_flags |= kResultAlwaysFalse;
    // a null-extended side is empty alone; beside outer joins the flag stays local
    bool outer = false;
    for (const JoinRelation& r : array->relations) outer = outer || r.null_extended != 0 || r.preserved != 0;
    if (!outer && array->relations[static_cast<size_t>(i)].null_extended == 0) array->always_false = true;
}

int16_t build_project_rel(JoinArray* array, int i, const ColumnSet* used, int column_count, RelationNode** relation) {
    JoinRelation& r = array->relations[static_cast<size_t>(i)];
    if (r.computed.empty()) return 0;
    // the used columns of the table passed on (an item without expression: the data
    // server drops it when nothing above reads it), then the chain in its order
    std::vector<ProjectSpec> specs;
    for (int c = 1; c <= column_count; ++c)
        if (c >= 256 || used == nullptr || column_bit(*used, c))
            specs.push_back(ProjectSpec{{r.relation, static_cast<int16_t>(c)}, nullptr});
    specs.insert(specs.end(), r.computed.begin(), r.computed.end());
    ProjectNode* project = new_project_rel(*relation, static_cast<uint16_t>(specs.size()));
    if (project == nullptr) return kOptNoMemory;
    r.computed.clear();
    for (const ProjectSpec& s : specs) {
        if (append_project_spec(project, s) != 0) {
            project->child = nullptr;
            free_relation(&project->header);
            return kOptNoMemory;
        }
    }
    // A table's project carries the table's relation: over an index read with its
    // record fetch (a join of relation 0) it would stand for another table when the
    // FROM part is taken apart again (a grouped apply heading the query and the root).
    project->header.relation = r.base ? r.relation : (*relation)->relation;
    project->header.access_flags |= kAccessComputedColumns;
    *relation = &project->header;
    return 0;
}

int free_join_array(JoinArray* array) {
    int count = 0;
    auto drop = [&count](Chain* chain) {
        for (ExpressionNode* e : *chain) free_expression(e);
        count += static_cast<int>(chain->size());
        chain->clear();
    };
    for (JoinRelation& r : array->relations) {
        drop(&r.sargable);
        drop(&r.other);
        for (ProjectSpec& spec : r.computed) free_expression(spec.value);
        count += static_cast<int>(r.computed.size());
        r.computed.clear();
    }
    for (JoinPair& p : array->pairs) {
        drop(&p.equal);
        drop(&p.theta);
    }
    drop(&array->complex);
    return count;
}

}  // namespace qx
