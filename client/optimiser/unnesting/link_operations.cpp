// A rewrite linked into the outer query: S's value in the predicate's place, S's WHERE
// among the outer conditions, the computed relation joined to the restriction's child.
#include "client/optimiser/expressions/node_edit.h"
#include "client/optimiser/state/opt_state.h"
#include "client/optimiser/unnesting/unnesting_rules.h"
#include "client/translation/tree_free.h"
#include "query/tree/node_allocator.h"
#include "query/tree/node_constructors.h"

namespace qx::unnesting {

namespace {

// The subquery operand gives way to the column of the computed relation that holds
// S's value: false without memory (u->error set).
bool link_column(Unnesting* u, const Operand& s, ExpressionNode* value) {
    if (value == nullptr) {
        u->error = kOptNoMemory;
        return false;
    }
    free_expression(*s.place);
    *s.place = value;
    return true;
}

// The restriction's child becomes a join of it with the computed relation, on TRUE
// or, joined outer, on the rewrite's condition with the child preserved. The computed
// relation is read again for every row of the other side: a rewindable buffer holds
// it. False without memory (the relation and condition then freed).
bool theta_join(RestrictNode* restrict, const Rewrite& rw) {
    SortNode* buffer = rw.as_table ? nullptr : new_sort_rel(rw.relation, 0);
    RelationNode* right = rw.as_table ? rw.relation : (buffer != nullptr ? &buffer->header : nullptr);
    LiteralNode* yes = rw.on == nullptr ? new_bool_literal(kTrue) : nullptr;
    ExpressionNode* condition = rw.on != nullptr ? rw.on : (yes != nullptr ? &yes->header : nullptr);
    JoinNode* join = right != nullptr && condition != nullptr
                         ? new_join_rel(restrict->child, right, nullptr, condition)
                         : nullptr;
    if (join == nullptr) {
        if (condition != nullptr) free_expression(condition);
        if (buffer != nullptr) free_node(buffer);
        free_relation(rw.relation);
        return false;
    }
    if (buffer != nullptr) buffer->rewindable = 1;
    if (rw.preserve) preserve(restrict->child);
    restrict->child = &join->header;
    return true;
}

}  // namespace

// S's project column `c` in the subquery's place.
bool link_project(Unnesting* u, const Operand& s, TypeWord type, ColumnReference c) {
    return link_column(u, s, column(type, c));
}

// The result of S's aggregate item in the subquery's place, typed as S's value; a
// count joined outer is read through nvl(count, 0).
bool link_apply(Unnesting* u, const Operand& s, TypeWord type, const AggregateItem& item, bool outer_count) {
    ExpressionNode* value = column(type, item.result);
    return link_column(u, s, outer_count ? nvl_zero(value) : value);
}

// S's WHERE restrict dissolved into `condition`, the outer restriction's where S's rows
// are joined as they are: its condition ANDed in, its child in its place. (Where S is
// grouped first, its WHERE stays below the grouping, which reads S's rows.) False
// without memory, nothing changed.
bool link_restrict(RelationNode** slot, ExpressionNode** condition) {
    if (*slot == nullptr || (*slot)->kind != kRelRestrict) return true;
    auto* restrict = as<RestrictNode>(*slot);
    if (restrict->condition != nullptr) {
        OperatorNode* both = new_binary_bool_expr(make_operator(kClassBoolean, kBoolAnd, 2), *condition, restrict->condition);
        if (both == nullptr) return false;
        *condition = &both->header;
        restrict->condition = nullptr;
    }
    *slot = restrict->child;
    restrict->child = nullptr;
    free_node(restrict);
    return true;
}

// The first input of an outer join is its preserved side; a derived table gives way to
// its root when it is optimised, which then carries the flag.
void preserve(RelationNode* node) {
    for (; node != nullptr; node = node->kind == kRelQuery ? as<QueryNode>(node)->query.root : nullptr)
        node->access_flags |= kAccessPreservedSide;
}

// The rewrite linked into the outer query: its relations joined to the restriction's
// child (`theta_join`), its predicate in the old one's place among the restriction's
// conjuncts, where the join array files it as a join condition between the outer
// relation and the computed one, or as a restriction. A rewrite that must leave a
// predicate (EXISTS, a correlation, an outer join) and has none ran out of memory.
// 1 linked, 0 with u->error set (what the rewrite built freed).
int link_query(Unnesting* u, RestrictNode* restrict, ExpressionNode** place, const Rewrite& rw, bool needs_predicate) {
    RelationNode* more[] = {rw.second, rw.third};
    const auto free_more = [&more](size_t from) {
        for (size_t i = from; i < 2; ++i)
            if (more[i] != nullptr) free_relation(more[i]);
    };
    if (u->error != 0 || rw.relation == nullptr || (rw.preserve && rw.on == nullptr)) {
        if (rw.relation != nullptr) free_relation(rw.relation);
        if (rw.on != nullptr) free_expression(rw.on);
        free_more(0);
        if (u->error == 0) u->error = kOptNoMemory;
        return 0;
    }
    if (!theta_join(restrict, rw)) {
        free_more(0);
        u->error = kOptNoMemory;
        return 0;
    }
    for (size_t i = 0; i < 2; ++i) {
        if (more[i] != nullptr && !theta_join(restrict, Rewrite{.relation = more[i]})) {
            free_more(i + 1);
            u->error = kOptNoMemory;
            return 0;
        }
    }
    if (rw.predicate != nullptr) {
        if (!rw.holds_old) free_expression(*place);
        *place = rw.predicate;
    } else if (needs_predicate || rw.preserve) {
        u->error = kOptNoMemory;
    }
    return 1;
}

// A semi-join's relation (each outer row meets one of its rows at most) linked with
// the predicate that joins it; a missing predicate is a failure of memory.
int link_semi_join(Unnesting* u, RestrictNode* restrict, ExpressionNode** place, RelationNode* relation,
                   ExpressionNode* predicate) {
    Rewrite rw;
    rw.relation = relation;
    rw.predicate = predicate;
    if (predicate == nullptr) u->error = kOptNoMemory;
    return link_query(u, restrict, place, rw, true);
}

}  // namespace qx::unnesting
