// Derived relation numbers, computed columns, record-id columns and join aliases.
#include "query/columns/calc_inspection.h"

#include "common/base/codes.h"
#include "query/columns/relation_children.h"
#include "query/columns/set_projection.h"
#include "query/prepare/base_prep.h"
#include "query/tree/tree_predicates.h"
#include "query/tree/work_stack.h"

namespace qx {

namespace {

constexpr uint32_t kBooleanAnd = 2;

bool is_plain_column(const ExpressionNode* e) {
    return e != nullptr && e->kind == kExprColumn;
}

ResultCode number_derived(ProjectionWork* work, RelationNode* node, int16_t* relation) {
    *relation = next_derived_relation(work->registry);
    // Derived numbers are non-zero; a 0 ends the inspection with kColumnLinkError.
    if (*relation == 0) return kColumnLinkError;
    node->relation = static_cast<uint8_t>(*relation);
    return 0;
}

// A projection takes a derived number even when it computes nothing. A negative relation marks a
// computed column, and the source stays (-1, 0) unless its value is a bare column. Given table
// column 0.3, a computed a + b and a computed column that just repeats 0.4, the first is skipped,
// the second registered without a source and the third with source 0.4.
ResultCode register_projection(ProjectionWork* work, ProjectNode* node) {
    int16_t relation = 0;
    ResultCode code = number_derived(work, &node->header, &relation);
    for (uint16_t i = 0; code == 0 && i < node->count; ++i) {
        const ProjectSpec& spec = node->specs[i];
        if (spec.column.relation >= 0 || spec.value == nullptr) continue;  // a table column
        ColumnReference source{-1, 0};
        if (is_plain_column(spec.value)) source = as<ColumnNode>(spec.value)->column;
        code = register_calc_column(work->registry, spec.column.relation, spec.column.column,
                                    spec.value->type, relation, source.relation, source.column);
    }
    return code;
}

bool residual_is_true(const RelationNode* child) {
    return child != nullptr && child->kind == kRelJoin &&
           is_true_literal(as<JoinNode>(child)->other);
}

ResultCode register_apply(ProjectionWork* work, ApplyNode* node) {
    int16_t relation = 0;
    ResultCode code = number_derived(work, &node->header, &relation);
    // Decides whether a count of rows is weighted by the duplicate count: in an apply per group,
    // or above a join whose residual condition is the literal true.
    const bool counts_weighted = node->header.kind == kRelApplyGid || residual_is_true(node->child);
    for (uint16_t i = 0; code == 0 && i < node->count; ++i) {
        AggregateItem& item = node->items[i];
        // A count has the count type whatever it counts, and so does an item without an argument;
        // the others take their argument's type.
        const bool counted = item.function == kAggregateCount || item.argument == nullptr;
        const TypeWord type = counted ? kCountType : item.argument->type;
        ColumnReference source{-1, 0};
        if (item.function == kAggregatePass && is_plain_column(item.argument))
            source = as<ColumnNode>(item.argument)->column;
        // A table column passed through keeps its own reference: nothing is computed.
        if (item.result.relation < 0)
            code = register_calc_column(work->registry, item.result.relation, item.result.column, type,
                                        relation, source.relation, source.column);
        // A row may stand for several equal ones: a value of 5 with a duplicate count of 3 must
        // add 15 to a sum, not 5. Sums and averages are therefore always weighted, a count of rows
        // only under counts_weighted, and a count with an argument or any other function not at
        // all.
        const bool weighted = item.function == kAggregateSum || item.function == kAggregateAvg ||
                              (item.function == kAggregateCount && item.argument == nullptr && counts_weighted);
        if (weighted) {
            item.weighting = 1;
            item.weight = ColumnReference{kComputedRelation, kDuplicateCountColumn};
        }
    }
    return code;
}

// The record-id column a table relation gets, when it gets one.
void give_record_id(ProjectionWork* work, int16_t table, auto* rowid_column) {
    // A column already given is kept. Otherwise the number follows from the table, so that tables
    // differ: table 0 gets kRecordIdColumnBase and table 3 gets that plus 3.
    if (*rowid_column == 0) *rowid_column = static_cast<int16_t>(kRecordIdColumnBase + table);
    // The first table to get here supplies the record id of the whole query; later ones do not
    // replace it.
    if (work->record_id_column == 0) work->record_id_column = static_cast<int16_t>(*rowid_column);
}

// Adds the column pairs of equalities joined by AND.
ResultCode collect_aliases(ProjectionWork* work, const ExpressionNode* condition) {
    // Walks the AND tree without recursion. In a = b AND (c = d AND e > 5) the second operand is
    // popped first, so (c, d) is added before (a, b), and e > 5 adds nothing. An OR or a negated
    // AND is not entered, because the equalities below it need not hold for a row.
    WorkStack<const ExpressionNode*> stack;
    if (condition != nullptr && !stack.push(condition)) return kServerNoMemory;
    while (!stack.empty()) {
        const ExpressionNode* e = stack.pop();
        if (e->kind != kExprOperator) continue;
        const auto* op = as<OperatorNode>(e);
        if (operand_count(op) != 2 || op->operands[0] == nullptr || op->operands[1] == nullptr) continue;
        if (op_class(op->word) == kClassBoolean && op_code(op->word) == kBooleanAnd && !op_negated(op->word)) {
            if (!stack.push(op->operands[0]) || !stack.push(op->operands[1])) return kServerNoMemory;
        } else if (is_comp_equal(op->word) && is_plain_column(op->operands[0]) &&
                   is_plain_column(op->operands[1])) {
            add_alias_pair(work, as<ColumnNode>(op->operands[0])->column,
                           as<ColumnNode>(op->operands[1])->column);
        }
    }
    return 0;
}

}  // namespace

// Walks the tree with an explicit stack, parents before children, so a parent also takes its
// derived number first. It has to run before the projection, which relies on the registered
// columns and the weighting marks. The first error ends the walk; a query without a root skips it
// but still has its needed marks cleared.
ResultCode inspect_calc_columns(ProjectionWork* work, QueryHeader* query, bool update_or_delete) {
    const bool select_flags = (query->select_flags & (kSelectAllRows | kSelectRowsAsSent)) != 0;
    struct Visit {
        RelationNode* node;
        // below an apply, or a projection whose rows are not the answer: the rows are
        // not the table's and carry no record id (the projection would not pass it on)
        bool under_apply;
        bool answer_rows;  // the root, or below a root sort
    };
    WorkStack<Visit> stack;
    if (query->root != nullptr && !stack.push(Visit{query->root, false, true})) return kServerNoMemory;
    ResultCode code = 0;
    while (code == 0 && !stack.empty()) {
        const Visit visit = stack.pop();
        RelationNode* node = visit.node;
        switch (node->kind) {
            case kRelBase: {
                auto* base = as<BaseNode>(node);
                // Here rowid_column names the count and not a record id, so the case ends before
                // give_record_id.
                if (base->access == kAccessCount && base->rowid_column != 0) {
                    // The table's row count is the column it computes.
                    int16_t relation = 0;
                    code = number_derived(work, node, &relation);
                    if (code == 0)
                        code = register_calc_column(work->registry, kComputedRelation, base->rowid_column,
                                                    kCountType, relation, -1, 0);
                    break;
                }
                if (update_or_delete && base->object == 0) give_record_id(work, 0, &base->rowid_column);
                break;
            }
            case kRelIndex: {
                auto* index = as<IndexNode>(node);
                // An update or delete wants the record id of table 0 alone; a select wants one for
                // each index node whose rows reach the answer as they are.
                if ((update_or_delete && index->object == 0) ||
                    (!update_or_delete && select_flags && !visit.under_apply))
                    give_record_id(work, index->object, &index->rowid_column);
                break;
            }
            case kRelJoin: {
                // An outer join's unmatched rows hold NULL for one of the pair.
                const auto* join = as<JoinNode>(node);
                const bool outer =
                    (join->left != nullptr && (join->left->access_flags & kDescOuterSide) != 0) ||
                    (join->right != nullptr && (join->right->access_flags & kDescOuterSide) != 0);
                if (!outer) code = collect_aliases(work, join->equal);
                break;
            }
            case kRelProject:
            case kRelProjectRef:
                code = register_projection(work, as<ProjectNode>(node));
                break;
            case kRelMinus:
            case kRelUnion:
            case kRelIntersect: {
                int16_t relation = 0;
                code = number_derived(work, node, &relation);
                if (code == 0) code = register_set_columns(work, as<SetOperationNode>(node), relation);
                break;
            }
            case kRelApply:
            case kRelApplyGid:
                code = register_apply(work, as<ApplyNode>(node));
                break;
            default:
                break;
        }
        // The left child is taken first: pre-order.
        const RelationChildren children = relation_children(node);
        // In sort, projection, index from the root down, the projection still makes the answer
        // rows, so the index may get a record id. In projection, projection, index the lower one
        // counts as inner, and the index below it is treated as if under an apply.
        const bool inner_projection =
            (node->kind == kRelProject || node->kind == kRelProjectRef) && !visit.answer_rows;
        const bool under_apply =
            visit.under_apply || node->kind == kRelApply || node->kind == kRelApplyGid || inner_projection;
        const bool answer_rows = visit.answer_rows && node->kind == kRelSort;
        // The second child is pushed first so that the first comes off the stack before it. The
        // answer mark passes only through the first child of a sort.
        if (code == 0 &&
            ((children.second != nullptr && !stack.push(Visit{children.second, under_apply, false})) ||
             (children.first != nullptr && !stack.push(Visit{children.first, under_apply, answer_rows}))))
            code = kServerNoMemory;
    }
    if (code != 0) return code;
    // Needs marked so far are dropped here; the record id is marked afterwards, or it would be
    // wiped with them.
    clear_calc_needed(work->registry);
    if (work->record_id_column != 0)
        set_calc_column(work->registry, kComputedRelation, work->record_id_column);
    return 0;
}

}  // namespace qx
