// Marking the columns an expression reads as needed.
#include "query/columns/needed_columns.h"

#include "common/base/codes.h"
#include "query/tree/work_stack.h"

namespace qx {

// Negative relation numbers go to the registry, the others index the table map. Marking only sets
// a bit, so marking a column twice is harmless.
ResultCode mark_needed_column(ProjectionWork* work, ColumnReference column) {
    if (column.relation < 0) {
        return set_calc_column(work->registry, column.relation, column.column) ? 0 : kColumnLinkError;
    }
    if (column.relation >= work->table_count) return kColumnLinkError;
    TableMapEntry& entry = work->tables[column.relation];
    // Columns count from 1, so 0 is refused too; the check must come before the bit is set, since
    // the number picks the word of the needed set.
    if (column.column < 1 || column.column > entry.table.column_count) return kColumnLinkError;
    set_column_bit(entry.needed, column.column);
    return 0;
}

void forget_needed_column(ProjectionWork* work, ColumnReference column) {
    if (column.relation < 0) {
        reset_calc_column(work->registry, column.relation, column.column);
        return;
    }
    if (column.relation >= work->table_count) return;
    TableMapEntry& entry = work->tables[column.relation];
    // Without this check column 0 would wrap round to a huge bit number and the write below would
    // land far outside the set.
    if (column.column < 1 || column.column > entry.table.column_count) return;
    // For example, column 33 is bit 32, which is bit 0 of word 1.
    const auto bit = static_cast<uint32_t>(column.column - 1);  // column c at bit c - 1
    entry.needed[bit / 32] &= ~(1u << (bit % 32));
}

// A result of 0 stands for failure: project_projection turns it into kColumnLinkError.
TypeWord passed_column_type(const ProjectionWork* work, ColumnReference column) {
    if (column.relation < 0) {
        const CalcColumn* c = get_calc_column(work->registry, column.relation, column.column);
        return c != nullptr ? c->type : 0;
    }
    if (column.relation >= work->table_count) return 0;
    const TableColumns& table = work->tables[column.relation].table;
    if (column.column < 1 || column.column > table.column_count) return 0;
    return table.types[column.column - 1];
}

// Walks the tree with its own stack instead of recursion, so a deep expression uses no call stack.
// A null expression leaves the stack empty and succeeds. On an error the marks already made stay
// set.
ResultCode mark_expression_columns(ProjectionWork* work, const ExpressionNode* expression) {
    WorkStack<const ExpressionNode*> stack;
    if (expression != nullptr && !stack.push(expression)) return kServerNoMemory;
    while (!stack.empty()) {
        const ExpressionNode* node = stack.pop();
        bool pushed = true;
        switch (node->kind) {
            case kExprColumn: {
                const ResultCode code = mark_needed_column(work, as<ColumnNode>(node)->column);
                if (code != 0) return code;
                break;
            }
            case kExprOperator: {
                const auto* op = as<OperatorNode>(node);
                // After one failed push the && skips the remaining ones; the flag is tested once,
                // below the switch.
                for (uint32_t i = 0; i < operand_count(op); ++i)
                    if (op->operands[i] != nullptr) pushed = pushed && stack.push(op->operands[i]);
                break;
            }
            case kExprConversion:
                if (as<ConversionNode>(node)->operand != nullptr)
                    pushed = stack.push(as<ConversionNode>(node)->operand);
                break;
            case kExprComposite: {
                const auto* composite = as<CompositeNode>(node);
                for (uint16_t i = 0; i < composite->count; ++i)
                    if (composite->elements[i] != nullptr) pushed = pushed && stack.push(composite->elements[i]);
                break;
            }
            // Nothing beneath these kinds is visited, so a new kind with operands needs its own
            // case or its columns stay unmarked.
            default:
                break;
        }
        if (!pushed) return kServerNoMemory;
    }
    return 0;
}

}  // namespace qx
