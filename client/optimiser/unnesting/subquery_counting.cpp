// The counting pass of a query holding subqueries.
#include "client/optimiser/state/opt_state.h"
#include "client/optimiser/state/tree_visit.h"
#include "client/optimiser/unnesting/unnesting.h"
#include "client/translation/tree_free.h"

namespace qx {

namespace {

constexpr uint32_t kExists = 10;
constexpr uint32_t kForAll = 11;
constexpr uint32_t kBoolNot = 4;

struct Counting {
    SubqueryCounts* counts;
    uint16_t flags[kQueryFrames];  // per level: kFrameHasSubquery, kFrameHasNotExists, kFrameNotExistsToForAll
    bool under_not_exists[kQueryFrames];  // the level is the operand of a NOT EXISTS
    bool made_for_all[kQueryFrames];      // a FOR ALL was made in the level
    bool next_under_not_exists;           // the next subquery walked is a NOT EXISTS operand
    bool last_made_for_all;               // the subquery walked last holds a FOR ALL
    int depth;
};

bool is_exists(const ExpressionNode* e, bool negated) {
    if (e == nullptr || e->kind != kExprOperator) return false;
    const OperatorWord w = as<OperatorNode>(e)->word;
    return op_class(w) == kClassCompare && op_code(w) == kExists && op_negated(w) == negated;
}

bool is_not(const ExpressionNode* e) {
    return e != nullptr && e->kind == kExprOperator && op_class(as<OperatorNode>(e)->word) == kClassBoolean &&
           op_code(as<OperatorNode>(e)->word) == kBoolNot;
}

void set_code(ExpressionNode* e, uint32_t code, bool negated) {
    OperatorWord& w = as<OperatorNode>(e)->word;
    w = (w & ~(0x1Fu << 27) & ~kNegateBit) | (code << 27) | (negated ? kNegateBit : 0);
}

void count_relation(void* context, RelationNode* node);
void count_expr(void* context, ExpressionNode* node);

// One operand place: NOT of EXISTS becomes NOT EXISTS (the NOT node dropped). A NOT
// EXISTS in a level that is itself the operand of a NOT EXISTS becomes FOR ALL, and
// that enclosing NOT EXISTS becomes EXISTS once its operand is walked. Only that
// predicate: other NOT EXISTS of the levels keep their meaning.
void count_slot(Counting* c, ExpressionNode** slot) {
    if (is_not(*slot) && is_exists(as<OperatorNode>(*slot)->operands[0], false)) {
        ExpressionNode* exists = as<OperatorNode>(*slot)->operands[0];
        as<OperatorNode>(*slot)->operands[0] = nullptr;
        free_expression(*slot);
        *slot = exists;
        set_code(exists, kExists, true);
    }
    const bool not_exists = is_exists(*slot, true);
    if (not_exists) {
        if (c->depth > 0 && c->under_not_exists[c->depth]) {
            c->flags[c->depth - 1] |= kFrameNotExistsToForAll;
            c->made_for_all[c->depth] = true;
            set_code(*slot, kForAll, false);
        }
        c->flags[c->depth] |= kFrameHasNotExists;
    }
    if (is_exists(*slot, true)) c->next_under_not_exists = true;  // its subquery operand, walked next
    c->last_made_for_all = false;
    count_expr(c, *slot);
    if (is_exists(*slot, true) && c->last_made_for_all) set_code(*slot, kExists, false);
}

void count_operands(Counting* c, ExpressionNode* node) {
    if (node->kind != kExprOperator) {
        visit_expression_children(node, {c, count_relation, count_expr});
        return;
    }
    auto* op = as<OperatorNode>(node);
    for (uint32_t i = 0; i < operand_count(op); ++i) count_slot(c, &op->operands[i]);
}

void count_expr(void* context, ExpressionNode* node) {
    auto* c = static_cast<Counting*>(context);
    if (node == nullptr || c->counts->error != 0) return;
    if (node->kind != kExprSubquery) {
        count_operands(c, node);
        return;
    }
    c->flags[c->depth] |= kFrameHasSubquery;
    if (c->depth + 1 >= kQueryFrames) {
        c->counts->error = kOptInvalidSubquery;
        return;
    }
    const QueryHeader& sub = as<SubqueryNode>(node)->query;
    c->counts->tables = static_cast<uint16_t>(c->counts->tables + sub.table_count);
    ++c->depth;
    c->flags[c->depth] = 0;
    c->under_not_exists[c->depth] = c->next_under_not_exists;
    c->made_for_all[c->depth] = false;
    c->next_under_not_exists = false;
    if (sub.root != nullptr) count_relation(c, sub.root);
    c->last_made_for_all = c->made_for_all[c->depth];
    --c->depth;
    const uint16_t all = kFrameHasSubquery | kFrameHasNotExists | kFrameNotExistsToForAll;
    if ((c->flags[c->depth] & all) == all) c->counts->tables = static_cast<uint16_t>(c->counts->tables + sub.table_count);
}

void count_relation(void* context, RelationNode* node) {
    auto* c = static_cast<Counting*>(context);
    if (node == nullptr || c->counts->error != 0) return;
    const uint32_t k = node->kind;
    if (k == kRelProject || k == kRelProjectRef || (k >= kRelMinus && k <= kRelIntersect) || k == kRelApply ||
        k == kRelApplyGid)
        ++c->counts->derived;
    if (k == kRelQuery) {
        if (c->depth + 1 >= kQueryFrames) {
            c->counts->error = kOptInvalidSubquery;
            return;
        }
        ++c->depth;
        c->flags[c->depth] = 0;
        c->under_not_exists[c->depth] = false;
        c->made_for_all[c->depth] = false;
        visit_relation_children(node, {c, count_relation, count_expr});
        --c->depth;
        return;
    }
    if (k == kRelRestrict) {
        auto* r = as<RestrictNode>(node);
        count_relation(c, r->child);
        if (r->condition != nullptr) count_slot(c, &r->condition);
        return;
    }
    visit_relation_children(node, {c, count_relation, count_expr});
}

}  // namespace

void count_subq_relation(RelationNode* root, SubqueryCounts* counts) {
    *counts = SubqueryCounts{};
    Counting c{counts, {}, {}, {}, false, false, 0};
    count_relation(&c, root);
}

}  // namespace qx
