// FOR ALL (the division): NOT EXISTS (e WHERE NOT EXISTS (S)) as the comparison of two
// counts.
#include <cstring>
#include <utility>
#include <vector>

#include "client/optimiser/expressions/node_edit.h"
#include "client/optimiser/state/opt_state.h"
#include "client/optimiser/state/relation_walk.h"
#include "client/optimiser/unnesting/unnesting_rules.h"
#include "client/translation/renumbering.h"
#include "client/translation/tree_free.h"
#include "query/tree/node_allocator.h"
#include "query/tree/node_constructors.h"
#include "query/tree/tree_copy.h"

namespace qx::unnesting {

namespace {

bool is_for_all(const ExpressionNode* e) {
    if (e == nullptr || e->kind != kExprOperator) return false;
    const auto* op = as<OperatorNode>(e);
    return op_class(op->word) == kClassCompare && op_code(op->word) == kForAll && operand_count(op) == 1 &&
           op->operands[0] != nullptr && op->operands[0]->kind == kExprSubquery;
}

}  // namespace

// Table entries appended to the outer header: 0, -12844 past 255 entries, -12593.
int16_t append_tables(Unnesting* u, const QueryTableEntry* entries, uint16_t count) {
    QueryHeader* old = *u->query;
    if (size_t{old->table_count} + count > 255) return kOptBadStructure;
    QueryHeader* merged = regrow_query_header(old, static_cast<uint16_t>(old->table_count + count));
    if (merged == nullptr) return kOptNoMemory;
    if (count != 0) std::memcpy(merged->tables + old->table_count, entries, sizeof(QueryTableEntry) * count);
    free_node(old);
    *u->query = merged;
    return 0;
}

bool for_all_shape(const Unnesting* u, SubqueryNode* middle, ForAll* f) {
    RelationNode* root = middle->query.root;
    const SubqueryParts parts = decompose_subq(root);
    RestrictNode* where = parts.where;
    const SubqueryMark* mark = mark_of(u, middle);
    if (parts.project == nullptr || mark == nullptr || mark->tables != 1 || mark->copy < 0 ||
        where == nullptr || where->child == nullptr || where->child->kind != kRelBase)
        return false;
    const Relations e{mark->first()};
    std::vector<ExpressionNode**> conjuncts;
    collect_conjuncts(&where->condition, &conjuncts);
    for (ExpressionNode** place : conjuncts) {
        if (is_for_all(*place) && f->predicate == nullptr) {
            f->predicate = place;
            continue;
        }
        Scan c;
        c.own = &e;
        scan_expression(&c, *place);
        if (!c.plain || c.subqueries != 0 || c.outer != 0) return false;
    }
    if (f->predicate == nullptr) return false;
    f->s = as<SubqueryNode>(as<OperatorNode>(*f->predicate)->operands[0]);
    Scan inner;
    if (f->s->query.root == nullptr || f->s->query.root->kind != kRelProject) return false;
    scan_relation(&inner, f->s->query.root);
    std::vector<Correlation> all;
    if (inner.subqueries != 0 || !correlation(f->s, &f->places, &all)) return false;
    const Relations middle_own = own_relations(root);
    int with_e = 0;
    for (const Correlation& c : all) {
        if (!is_equality(c)) return false;
        if (!holds(middle_own, c.outer.relation)) {
            f->pairs.push_back(c);  // the outermost query's
        } else if (c.outer.relation == mark->first() && ++with_e == 1) {
            f->with_e = c;
        } else {
            return false;
        }
    }
    // a count joined outer keeps the rows of one outer relation only
    for (const Correlation& c : f->pairs)
        if (c.outer.relation != f->pairs[0].outer.relation) return false;
    return with_e == 1;
}

// FOR ALL (S) holds where every e.x is met by a row of S: the distinct e.x of the
// middle query's rows are counted (and its rows and non-NULL e.x, equal where no e.x
// is NULL), and so are the distinct s.y of S's rows joined with a copy of e on s.y =
// e.x under e's conditions; FOR ALL holds where the counts are equal. Correlated with
// the outermost query, S is counted per group of its correlation columns and joined
// outer (a row without a group counts 0).
Rewrite forall_to_aggregate(Unnesting* u, OperatorNode* p, ForAll* f) {
    Rewrite out;
    LiteralNode* yes = new_bool_literal(kTrue);
    if (yes == nullptr || !drop_correlation(f->places)) {
        if (yes != nullptr) free_expression(&yes->header);
        u->error = kOptNoMemory;
        return out;
    }
    // FOR ALL leaves the middle WHERE; S is kept apart from it.
    as<OperatorNode>(*f->predicate)->operands[0] = nullptr;
    free_expression(*f->predicate);
    *f->predicate = &yes->header;
    // e's tables, S's after them, the copy of e's after S's (the renumbering's order)
    SubqueryNode* s = f->s;
    const SubqueryMark middle = *mark_of(u, as<SubqueryNode>(p->operands[0]));
    const int16_t e = middle.first();
    const QueryTableEntry e_entry = (*u->query)->tables[e];
    RelationNode* e_rows = take_body(as<SubqueryNode>(p->operands[0]), nullptr);
    ResultCode err = 0;
    RelationNode* e_copy = e_rows != nullptr ? dup_relation(e_rows, &err) : nullptr;
    int16_t rc = e_copy != nullptr ? 0 : kOptNoMemory;
    RelationNode* s_rows = rc == 0 ? take_body(s, nullptr) : nullptr;
    free_expression(&s->header);
    if (rc == 0 && s_rows == nullptr) rc = u->error != 0 ? u->error : kOptNoMemory;
    // With a server up to 4004 a DISTINCT count may not stand beside plain ones: e's
    // rows and non-NULL e.x are counted over another copy of e, after S's tables.
    const auto e2 = static_cast<int16_t>((*u->query)->table_count);
    RelationNode* e_rows2 = nullptr;
    if (rc == 0 && opt_older_server()) {
        e_rows2 = dup_relation(e_rows, &err);
        rc = e_rows2 != nullptr ? append_tables(u, &e_entry, 1) : kOptNoMemory;
    }
    if (rc != 0) {
        for (RelationNode* r : {e_rows, e_copy, s_rows, e_rows2})
            if (r != nullptr) free_relation(r);
        u->error = rc;
        return out;
    }
    int16_t nested = 0;
    translate::adjust_relation(e_copy, 0, &nested, translate::Renumbering{0, static_cast<int16_t>(middle.copy - e), false, 0});
    if (e_rows2 != nullptr)
        translate::adjust_relation(e_rows2, 0, &nested, translate::Renumbering{0, static_cast<int16_t>(e2 - e), false, 0});
    // The count of e: COUNT(DISTINCT e.x), COUNT(*), COUNT(e.x), the last two apart
    // for an older server.
    const ColumnReference ex{e, f->with_e.outer.column};
    const TypeWord ex_type = f->with_e.outer_type;
    ApplyNode* e_count = new_apply_rel(e_rows, e_rows2 != nullptr ? 1 : 3);
    ApplyNode* e_nulls = e_count == nullptr || e_rows2 == nullptr ? e_count : new_apply_rel(e_rows2, 2);
    if (e_count == nullptr || e_nulls == nullptr) {
        if (e_count != nullptr) free_relation(&e_count->header);
        else free_relation(e_rows);
        if (e_rows2 != nullptr) free_relation(e_rows2);
        free_relation(e_copy);
        free_relation(s_rows);
        u->error = kOptNoMemory;
        return out;
    }
    e_count->count = 0;
    e_nulls->count = 0;
    e_count->items[e_count->count++] = AggregateItem{kAggregateCount, 0, 1, column(ex_type, ex), fresh(u), {}};
    const ColumnReference nulls_ex{e_nulls == e_count ? e : e2, ex.column};
    const auto rows = static_cast<uint16_t>(e_nulls->count);
    e_nulls->items[e_nulls->count++] = AggregateItem{kAggregateCount, 0, 0, nullptr, fresh(u), {}};
    e_nulls->items[e_nulls->count++] = AggregateItem{kAggregateCount, 0, 0, column(ex_type, nulls_ex), fresh(u), {}};
    out.second = &e_count->header;
    if (e_nulls != e_count) out.third = &e_nulls->header;
    // The count of S over its rows joined with the copy of e.
    Correlation to_copy = f->with_e;
    to_copy.outer.relation = middle.copy;
    ExpressionNode* on_copy = correlation_conditions(nullptr, {to_copy});
    JoinNode* joined = on_copy != nullptr ? new_join_rel(s_rows, e_copy, nullptr, on_copy) : nullptr;
    ExpressionNode* sy = column(f->with_e.inner_type, f->with_e.inner);
    if (joined == nullptr || sy == nullptr || e_count->items[0].argument == nullptr ||
        e_nulls->items[rows + 1].argument == nullptr) {
        if (joined != nullptr) free_relation(&joined->header);
        else {
            free_relation(s_rows);
            free_relation(e_copy);
            if (on_copy != nullptr) free_expression(on_copy);
        }
        if (sy != nullptr) free_expression(sy);
        u->error = kOptNoMemory;
        return out;
    }
    const AggregateItem counted{kAggregateCount, 0, 1, sy, fresh(u), {}};
    if (f->pairs.empty()) {
        ApplyNode* s_count = new_apply_rel(&joined->header, 1);
        if (s_count != nullptr) {
            s_count->items[0] = counted;
            s_count->count = 1;
        }
        out.relation = s_count != nullptr ? &s_count->header : nullptr;
    } else {
        std::vector<std::pair<ColumnReference, TypeWord>> by;
        unnest_ja2(&by, f->pairs);
        out.relation = build_ja2(u, &joined->header, by, {counted});
        if (out.relation != nullptr) u->error = resolve_outer_relation(&out, f->pairs);
    }
    if (out.relation == nullptr) {
        free_relation(&joined->header);
        free_expression(sy);
        u->error = kOptNoMemory;
        return out;
    }
    ExpressionNode* s_total = column(kInt4Type, counted.result);
    if (!f->pairs.empty()) s_total = nvl_zero(s_total);
    const OperatorWord eq = make_operator(kClassCompare, kCompEqual, 2);
    out.predicate = compare(make_operator(kClassBoolean, kBoolAnd, 2),
                            compare(eq, column(kInt4Type, e_nulls->items[rows].result),
                                    column(kInt4Type, e_nulls->items[rows + 1].result)),
                            compare(eq, column(kInt4Type, e_count->items[0].result), s_total));
    return out;
}

}  // namespace qx::unnesting
