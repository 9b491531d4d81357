// A user's outer joins beside unnested relations: built here as nested loops, and the
// null-extended base relations marked.
#include <algorithm>
#include <utility>
#include <vector>

#include "client/optimiser/expressions/node_edit.h"
#include "client/optimiser/driver/optimiser.h"
#include "client/optimiser/rewriting/outer_pairs.h"
#include "client/optimiser/state/opt_state.h"
#include "client/optimiser/state/tree_visit.h"
#include "client/optimiser/unnesting/unnesting_rules.h"
#include "client/translation/tree_free.h"
#include "query/tree/node_allocator.h"
#include "query/tree/node_constructors.h"

namespace qx::unnesting {

namespace {

// The leaves of a FROM part: relations over one base table each, joined without keys
// or conditions; false for another shape.
bool from_part_leaves(RelationNode* node, std::vector<std::pair<int16_t, RelationNode*>>* leaves) {
    if (node == nullptr) return false;
    if (node->kind == kRelJoin) {
        auto* join = as<JoinNode>(node);
        int value = 0;
        if (join->equal != nullptr || (join->other != nullptr && (!is_true_false_expr(join->other, &value) || value != 1)))
            return false;
        return from_part_leaves(join->left, leaves) && from_part_leaves(join->right, leaves);
    }
    std::vector<int16_t> bases;
    base_relations(&bases, node);
    Scan scan;
    scan_relation(&scan, node);
    if (bases.size() != 1 || (node->kind != kRelBase && node->kind != kRelRestrict) || !scan.plain || scan.outer != 0)
        return false;
    if (node->kind == kRelRestrict && holds_outer_code(as<RestrictNode>(node)->condition)) return false;
    leaves->push_back({bases[0], node});
    return true;
}

// A join of its inputs without keys or conditions.
bool keyless_join(RelationNode* node) {
    if (node->kind != kRelJoin) return false;
    auto* join = as<JoinNode>(node);
    int value = 0;
    return join->equal == nullptr &&
           (join->other == nullptr || (is_true_false_expr(join->other, &value) && value == 1));
}

// Base relations joined without keys or conditions.
bool base_product(RelationNode* node) {
    if (node == nullptr) return false;
    if (keyless_join(node)) return base_product(as<JoinNode>(node)->left) && base_product(as<JoinNode>(node)->right);
    return node->kind == kRelBase;
}

// Inner joins grouped as one operand of a later outer join: a project over the
// restricted product of their base tables, its conditions plain.
bool inner_group(RelationNode* node) {
    if (node->kind != kRelProject || as<ProjectNode>(node)->child == nullptr ||
        as<ProjectNode>(node)->child->kind != kRelRestrict)
        return false;
    auto* restrict = as<RestrictNode>(as<ProjectNode>(node)->child);
    Scan scan;
    scan_relation(&scan, node);
    return base_product(restrict->child) && scan.plain && scan.subqueries == 0 && scan.outer == 0 &&
           !holds_outer_code(restrict->condition);
}

// A FROM part whose leaves are those of from_part_leaves, inner groups or nested
// queries (derived tables, views kept whole), one of the latter two at least.
bool from_part_with_groups(RelationNode* node, bool* grouped) {
    if (node == nullptr) return false;
    if (keyless_join(node))
        return from_part_with_groups(as<JoinNode>(node)->left, grouped) &&
               from_part_with_groups(as<JoinNode>(node)->right, grouped);
    if (inner_group(node) || node->kind == kRelQuery) {
        *grouped = true;
        return true;
    }
    std::vector<std::pair<int16_t, RelationNode*>> leaves;
    return from_part_leaves(node, &leaves);
}

// The base relations an expression reads (none of another kind).
void read_relations(void* set, ExpressionNode* node) {
    if (node->kind == kExprColumn) {
        auto* relations = static_cast<std::vector<int16_t>*>(set);
        const int16_t r = as<ColumnNode>(node)->column.relation;
        if (std::find(relations->begin(), relations->end(), r) == relations->end()) relations->push_back(r);
    }
    visit_expression_children(node, {set, nullptr, read_relations});
}

// A key comparison in ON form between two relations: the kept one and the
// null-extended one (code 4 keeps the first operand's rows, 5 the second's; 6, which
// keeps both, is not taken here).
bool outer_key(ExpressionNode* node, int16_t* kept, int16_t* extended) {
    if (node->kind != kExprOperator) return false;
    auto* op = as<OperatorNode>(node);
    const uint32_t code = op_code(op->word);
    if (op_class(op->word) != kClassCompare || (code != kCompEqualFirstNull && code != kCompEqualSecondNull) ||
        operand_count(op) != 2 || op->operands[0] == nullptr || op->operands[1] == nullptr)
        return false;
    std::vector<int16_t> first, second;
    read_relations(&first, op->operands[0]);
    read_relations(&second, op->operands[1]);
    if (first.size() != 1 || second.size() != 1 || first[0] == second[0]) return false;
    *kept = code == kCompEqualFirstNull ? first[0] : second[0];
    *extended = code == kCompEqualFirstNull ? second[0] : first[0];
    return true;
}

// A key comparison in ON form that keeps the rows of both relations.
bool full_outer_key(ExpressionNode* node) {
    if (node->kind != kExprOperator) return false;
    auto* op = as<OperatorNode>(node);
    return op_class(op->word) == kClassCompare && op_code(op->word) == kCompEqualOrNull && operand_count(op) == 2;
}

// A full outer join keeps the unmatched rows of both sides, which the nested-loop joins
// do not: its FROM part stays one of its own, under a keyless sort (a buffer, which the
// join trees rebuild inside as a derived relation), restricted by every conjunct without
// a subquery (its ON conditions and the plain WHERE ones): the join trees build it as
// they build the query without the subqueries. The relations the unnesting joins come
// above the buffer and the subquery predicates stay in the restriction above those, as
// SQL applies them after the joins. The conjuncts moved leave TRUE in their places.
// False without memory.
bool part_of_its_own(RestrictNode* restrict, const std::vector<ExpressionNode**>& on) {
    std::vector<ExpressionNode*> made;  // a TRUE for each place, an AND for each but one
    RestrictNode* below = new_restrict_rel(restrict->child);
    SortNode* buffer = below != nullptr ? new_sort_rel(&below->header, 0) : nullptr;
    bool ok = buffer != nullptr;
    for (size_t i = 0; ok && i < on.size(); ++i) {
        LiteralNode* yes = new_bool_literal(kTrue);
        if (yes != nullptr) made.push_back(&yes->header);
        OperatorNode* both =
            i == 0 ? nullptr : new_binary_bool_expr(make_operator(kClassBoolean, kBoolAnd, 2), nullptr, nullptr);
        if (both != nullptr) made.push_back(&both->header);
        ok = yes != nullptr && (i == 0 || both != nullptr);
    }
    if (!ok) {
        for (ExpressionNode* e : made) free_expression(e);
        if (below != nullptr) {
            below->child = nullptr;
            free_node(below);
        }
        if (buffer != nullptr) free_node(buffer);
        return false;
    }
    size_t m = 0;
    ExpressionNode* condition = nullptr;
    for (ExpressionNode** place : on) {
        ExpressionNode* c = *place;
        *place = made[m++];
        if (condition != nullptr) {
            auto* both = as<OperatorNode>(made[m++]);
            both->operands[0] = condition;
            both->operands[1] = c;
            c = &both->header;
        }
        condition = c;
    }
    below->condition = condition;
    below->header.relation = restrict->child->relation;
    buffer->header.relation = restrict->child->relation;
    restrict->child = &buffer->header;
    return true;
}

// The base relations a join's second input shows above it (not those below a
// grouping or a projection, whose rows are computed).
void null_extend(RelationNode* node) {
    if (node == nullptr) return;
    switch (node->kind) {
        case kRelBase:
            if (OptTableEntry* entry = opt_table_entry(as<BaseNode>(node)->object)) entry->flags |= kEntryNullExtended;
            break;
        case kRelRestrict: null_extend(as<RestrictNode>(node)->child); break;
        case kRelJoin:
            null_extend(as<JoinNode>(node)->left);
            null_extend(as<JoinNode>(node)->right);
            break;
        default: break;
    }
}

void mark_outer_sides(void*, RelationNode* node) {
    if (node->kind == kRelJoin && as<JoinNode>(node)->left != nullptr &&
        (as<JoinNode>(node)->left->access_flags & kAccessPreservedSide) != 0)
        null_extend(as<JoinNode>(node)->right);
    visit_relation_children(node, {nullptr, mark_outer_sides, nullptr});
}

// The data server reads a sort's rows by its child's description: a keyless sort that
// is a preserved side hands the flag to the child (the FROM part rebuilt under it).
void carry_preserved(void*, RelationNode* node) {
    if (node->kind == kRelSort && (node->access_flags & kAccessPreservedSide) != 0 && as<SortNode>(node)->child != nullptr)
        as<SortNode>(node)->child->access_flags |= kAccessPreservedSide;
    visit_relation_children(node, {nullptr, carry_preserved, nullptr});
}

}  // namespace

// A restriction holding subqueries beside a user's outer joins: the unnested relations
// are joined to its child, a FROM part the join trees no longer rebuild, so its outer
// joins are built here as the nested-loop joins the unnesting uses: the relations no
// outer join null-extends joined first, then each null-extended relation joined outer
// to them on its ON conditions (made plain), the rows so far preserved. The WHERE
// conditions stay in the restriction above. A full outer join, and any outer join this
// does not build (one without an equality between its tables, a relation null-extended
// by two, an ON condition over other relations), gets a FROM part of its own
// (part_of_its_own). False without memory.
bool build_user_outer_joins(RestrictNode* restrict) {
    std::vector<ExpressionNode**> conjuncts, on;
    collect_conjuncts(&restrict->condition, &conjuncts);
    for (ExpressionNode** place : conjuncts)
        if (holds_outer_code(*place)) on.push_back(place);
    std::vector<std::pair<int16_t, RelationNode*>> leaves;
    if (on.empty()) return true;
    const auto of_its_own = [&] {
        std::vector<ExpressionNode**> plain;
        for (ExpressionNode** place : conjuncts) {
            Scan scan;
            scan_expression(&scan, *place);
            if (scan.subqueries == 0) plain.push_back(place);
        }
        return part_of_its_own(restrict, plain);
    };
    // inner joins grouped under an outer join, or a nested query as a side: a FROM part
    // of its own
    bool grouped = false;
    if (!from_part_leaves(restrict->child, &leaves))
        return from_part_with_groups(restrict->child, &grouped) && grouped ? of_its_own() : true;
    if (std::any_of(on.begin(), on.end(), [](ExpressionNode** place) { return full_outer_key(*place); }))
        return of_its_own();
    const auto leaf_of = [&](int16_t r) {
        for (size_t i = 0; i < leaves.size(); ++i)
            if (leaves[i].first == r) return static_cast<int>(i);
        return -1;
    };
    // partner[i]: the leaf whose rows leaf i's null-extended rows are joined to
    std::vector<int> partner(leaves.size(), -1);
    for (ExpressionNode** place : on) {
        int16_t kept = -1, extended = -1;
        if (!outer_key(*place, &kept, &extended)) continue;
        const int k = leaf_of(kept), e = leaf_of(extended);
        if (k < 0 || e < 0 || (partner[static_cast<size_t>(e)] >= 0 && partner[static_cast<size_t>(e)] != k))
            return of_its_own();
        partner[static_cast<size_t>(e)] = k;
    }
    // every ON condition within one outer pair
    std::vector<std::vector<ExpressionNode**>> of(leaves.size());
    for (ExpressionNode** place : on) {
        Scan scan;
        scan_expression(&scan, *place);
        std::vector<int16_t> read;
        read_relations(&read, *place);
        if (!scan.plain || scan.outer != 0 || read.empty() || read.size() > 2) return of_its_own();
        int pair = -1, pairs = 0;
        for (size_t e = 0; e < leaves.size(); ++e) {
            if (partner[e] < 0) continue;
            const int16_t a = leaves[static_cast<size_t>(partner[e])].first, b = leaves[e].first;
            bool inside = true;
            for (int16_t r : read) inside = inside && (r == a || r == b);
            if (inside) pair = static_cast<int>(e), ++pairs;
        }
        if (pairs != 1) return of_its_own();
        of[static_cast<size_t>(pair)].push_back(place);
    }
    // the join order: the relations never null-extended, then each null-extended one
    // once its partner is joined
    std::vector<size_t> order;
    std::vector<bool> placed(leaves.size(), false);
    for (size_t i = 0; i < leaves.size(); ++i)
        if (partner[i] < 0) order.push_back(i), placed[i] = true;
    if (order.empty()) return of_its_own();
    for (bool progress = true; progress;) {
        progress = false;
        for (size_t i = 0; i < leaves.size(); ++i)
            if (!placed[i] && placed[static_cast<size_t>(partner[i])]) order.push_back(i), placed[i] = progress = true;
    }
    if (order.size() != leaves.size()) return of_its_own();
    // the ON conditions, plain, for each null-extended relation; TRUE in their places
    std::vector<ExpressionNode*> conditions(leaves.size(), nullptr);
    const auto free_conditions = [&] {
        for (ExpressionNode* e : conditions)
            if (e != nullptr) free_expression(e);
    };
    for (size_t i = 0; i < leaves.size(); ++i) {
        for (ExpressionNode** place : of[i]) {
            ExpressionNode* c = copy(*place);
            if (c != nullptr) make_plain(c);
            if (c != nullptr) c = unwrap_on_test(c);
            if (c != nullptr && conditions[i] != nullptr) c = compare(make_operator(kClassBoolean, kBoolAnd, 2), conditions[i], c);
            conditions[i] = c;
            if (c == nullptr) {
                free_conditions();
                return false;
            }
        }
    }
    std::vector<LiteralNode*> trues;
    for (size_t i = 0; i < on.size() + leaves.size(); ++i) {
        LiteralNode* yes = new_bool_literal(kTrue);
        if (yes == nullptr) {
            for (LiteralNode* t : trues) free_expression(&t->header);
            free_conditions();
            return false;
        }
        trues.push_back(yes);
    }
    std::vector<JoinNode*> joins;
    for (size_t n = 1; n < order.size(); ++n) {
        JoinNode* j = new_join_rel(nullptr, nullptr, nullptr, nullptr);
        if (j == nullptr) {
            for (JoinNode* k : joins) free_node(k);
            for (LiteralNode* t : trues) free_expression(&t->header);
            free_conditions();
            return false;
        }
        joins.push_back(j);
    }
    // no failure from here on: the old joins go, the new ones take the leaves
    std::vector<JoinNode*> old;
    struct Joins {
        static void collect(RelationNode* node, std::vector<JoinNode*>* out) {
            if (node->kind != kRelJoin) return;
            out->push_back(as<JoinNode>(node));
            collect(as<JoinNode>(node)->left, out);
            collect(as<JoinNode>(node)->right, out);
        }
    };
    Joins::collect(restrict->child, &old);
    for (JoinNode* j : old) {
        if (j->other != nullptr) free_expression(j->other);
        free_node(j);
    }
    size_t t = 0;
    RelationNode* tree = leaves[order[0]].second;
    for (size_t n = 1; n < order.size(); ++n) {
        const size_t i = order[n];
        JoinNode* j = joins[n - 1];
        j->left = tree;
        j->right = leaves[i].second;
        if (conditions[i] != nullptr) {
            j->other = conditions[i];
            preserve(tree);
        } else {
            j->other = &trues[t++]->header;
        }
        tree = &j->header;
    }
    restrict->child = tree;
    for (ExpressionNode** place : on) {
        free_expression(*place);
        *place = &trues[t++]->header;
    }
    for (; t < trues.size(); ++t) free_expression(&trues[t]->header);
    return true;
}

}  // namespace qx::unnesting

namespace qx {

void mark_null_extended_sides(RelationNode* root) {
    if (root != nullptr) unnesting::mark_outer_sides(nullptr, root);
}

void carry_preserved_sides(RelationNode* root) {
    if (root != nullptr) unnesting::carry_preserved(nullptr, root);
}

}  // namespace qx
