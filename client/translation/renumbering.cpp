/*
 * Moves a query tree into another query's numbering by one recursive walk that changes the nodes
 * in place. Relations and expressions call each other as they nest, and every column reference
 * ends in adjust_column_var. The walk only adds to *nested, so the caller sets its starting value.
 * A second pass would shift the numbers again, so each tree must be walked once, and its
 * QuerySupport adjusted once with the same shifts to keep matching it.
 */
#include "client/translation/renumbering.h"

namespace qx::translate {

namespace {

// The sum is formed in int and cut back to 16 bits without a check, so the shifts must keep the
// numbers within int16_t.
int16_t shifted(int16_t value, int delta) {
    return static_cast<int16_t>(value + delta);
}

}  // namespace

// With a negative shift of 2, {-2, 5} becomes {-4, 5}, and {-1, 4} becomes {-3, 4} unless merging.
// With merge on and a computed shift of 3, {-1, 4} becomes {-1, 7}. With a base shift of 3, {0, 1}
// becomes {3, 1} at level 0 and stays {0, 1} deeper.
void adjust_column_var(ColumnReference* column, int level, const Renumbering& shifts) {
    if (column->relation < 0) {
        if (shifts.merge && column->relation == -1)
            column->column = shifted(column->column, shifts.computed_shift);
        else
            column->relation = shifted(column->relation, -shifts.negative_shift);
    } else if (level == 0) {
        column->relation = shifted(column->relation, shifts.base_shift);
    }
}

void adjust_expression(ExpressionNode* node, int level, int16_t* nested,
                       const Renumbering& shifts) {
    // Optional parts may be null, such as the argument of COUNT(*), so the callers pass them on
    // without a test.
    if (node == nullptr) return;
    switch (node->kind) {
        case kExprColumn:
            adjust_column_var(&as<ColumnNode>(node)->column, level, shifts);
            break;
        // The walk's level would be wrong here: inside a subquery it is 1 or more, while a
        // reference whose own level is 0 still needs the base shift.
        case kExprOuterColumn: {
            auto* outer = as<OuterColumnNode>(node);
            adjust_column_var(&outer->column, outer->level, shifts);
            break;
        }
        // The deeper level protects only the subquery's own base tables; negative numbers inside
        // it still move.
        case kExprSubquery:
            adjust_relation(as<SubqueryNode>(node)->query.root, level + 1, nested, shifts);
            break;
        case kExprOperator: {
            auto* op = as<OperatorNode>(node);
            for (uint32_t i = 0; i < operand_count(op); ++i)
                adjust_expression(op->operands[i], level, nested, shifts);
            break;
        }
        case kExprConversion:
            adjust_expression(as<ConversionNode>(node)->operand, level, nested, shifts);
            break;
        case kExprComposite: {
            auto* composite = as<CompositeNode>(node);
            for (uint16_t i = 0; i < composite->count; ++i)
                adjust_expression(composite->elements[i], level, nested, shifts);
            break;
        }
        default:  // literals and value lists hold no reference
            break;
    }
}

void adjust_relation(RelationNode* node, int level, int16_t* nested, const Renumbering& shifts) {
    if (node == nullptr) return;
    // The relation number byte follows the table number it copies.
    auto base_number = [&](int16_t* object) {
        // Below level 0 both the table number and its byte copy stay as they are.
        if (level != 0) return;
        *object = shifted(*object, shifts.base_shift);
        node->relation = static_cast<uint8_t>(*object);
    };
    switch (node->kind) {
        case kRelBase:
            base_number(&as<BaseNode>(node)->object);
            break;
        case kRelIndex: {
            auto* index = as<IndexNode>(node);
            base_number(&index->object);
            adjust_expression(index->key, level, nested, shifts);
            break;
        }
        case kRelJoin: {
            auto* join = as<JoinNode>(node);
            adjust_relation(join->left, level, nested, shifts);
            adjust_relation(join->right, level, nested, shifts);
            adjust_expression(join->equal, level, nested, shifts);
            adjust_expression(join->other, level, nested, shifts);
            break;
        }
        case kRelRestrict:
            adjust_relation(as<RestrictNode>(node)->child, level, nested, shifts);
            adjust_expression(as<RestrictNode>(node)->condition, level, nested, shifts);
            break;
        case kRelProject:
        case kRelProjectRef: {
            auto* project = as<ProjectNode>(node);
            adjust_relation(project->child, level, nested, shifts);
            // The reference field is adjusted for this kind alone; a plain projection skips it.
            if (node->kind == kRelProjectRef) adjust_column_var(&project->reference, level, shifts);
            for (uint16_t i = 0; i < project->count; ++i) {
                adjust_column_var(&project->specs[i].column, level, shifts);
                adjust_expression(project->specs[i].value, level, nested, shifts);
            }
            break;
        }
        case kRelMinus:
        case kRelUnion:
        case kRelIntersect: {
            auto* set = as<SetOperationNode>(node);
            for (uint16_t i = 0; i < set->count; ++i) adjust_column_var(&set->columns[i], level, shifts);
            adjust_relation(set->left, level, nested, shifts);
            adjust_relation(set->right, level, nested, shifts);
            break;
        }
        case kRelGroup: {
            auto* group = as<GroupNode>(node);
            adjust_relation(group->child, level, nested, shifts);
            adjust_column_var(&group->group_id, level, shifts);
            for (uint16_t i = 0; i < group->count; ++i)
                adjust_column_var(&group->columns[i], level, shifts);
            break;
        }
        case kRelApply:
        case kRelApplyGid: {
            auto* apply = as<ApplyNode>(node);
            if (node->kind == kRelApplyGid) adjust_column_var(&apply->group_id, level, shifts);
            adjust_relation(apply->child, level, nested, shifts);
            for (uint16_t i = 0; i < apply->count; ++i) {
                adjust_column_var(&apply->items[i].result, level, shifts);
                adjust_expression(apply->items[i].argument, level, nested, shifts);
            }
            break;
        }
        case kRelSort: {
            auto* sort = as<SortNode>(node);
            for (uint16_t i = 0; i < sort->count; ++i)
                adjust_column_var(&sort->items[i].column, level, shifts);
            adjust_relation(sort->child, level, nested, shifts);
            break;
        }
        case kRelQuery: {
            auto* query = as<QueryNode>(node);
            // Nodes inside the embedded root and inside subqueries count too, so the total covers
            // the whole tree.
            ++*nested;
            query->relation_number = shifted(query->relation_number, -shifts.negative_shift);
            // Merging stops at this border: for a negative shift of 2, {-1, 4} inside becomes {-3,
            // 4} even where the outer walk merges. The zero base shift keeps the embedded query's
            // own table numbers.
            const Renumbering inner = {shifts.negative_shift, 0, false, 0};
            adjust_relation(query->query.root, 0, nested, inner);
            break;
        }
        // An unlisted kind is left alone and its children are not visited, so a new kind that
        // holds references or children needs a case above.
        default:
            break;
    }
}

// Only the column references change; descriptors, domains and the nested and computed counts keep
// their values.
void adjust_query_support(QuerySupport* support, const Renumbering& shifts) {
    if (support == nullptr) return;
    for (uint16_t i = 0; i < support->item_count; ++i)
        adjust_column_var(&support->entries[i].column, 0, shifts);
}

}  // namespace qx::translate
