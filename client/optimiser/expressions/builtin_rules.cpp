// Built-in functions (opt_bi_op): constant ascii, chr and length, the per-row string
// functions, and the words column of a condition.
#include "client/optimiser/expressions/expression_walk.h"
#include "client/optimiser/expressions/node_edit.h"
#include "client/optimiser/state/opt_state.h"

namespace qx {

namespace {

// The operand count is matched along with the code: kBiSubstr counts only with three operands,
// kBiConcat only with two.
bool per_row_string(uint32_t code, uint32_t operands) {
    switch (operands) {
        case 1:
            return code == kBiUpper || code == kBiLower || code == kBiLpad || code == kBiLtrim ||
                   code == kBiRpad || code == kBiRtrim;
        case 2:
            return code == kBiConcat;
        case 3:
            return code == kBiSubstr || code == kBiLocate || code == kBiReplace || code == kBiTranslate ||
                   code == kBiLocatewords || code == kBiLeft || code == kBiRight;
        default:
            return false;
    }
}

// words() in a condition: the word index of the column may serve it. A projection's
// words column (aggregates/index_shortcuts.cpp) is registered apart.
int16_t words_column(OperatorNode* node) {
    ExpressionNode* operand = node->operands[0];
    if (operand == nullptr || operand->kind != kExprColumn) return 0;
    auto* column = as<ColumnNode>(operand);
    OptTableEntry* entry = opt_stack_top->entries != nullptr ? opt_table_entry(column->column.relation) : nullptr;
    if (entry == nullptr) return 0;
    // An entry has room for one such column. The same column may come again, but after column 3 a
    // words() on column 5 is refused. The flag tells whether the stored column is valid yet.
    if ((entry->flags & kEntryWordsInCondition) != 0 && entry->words_condition_column != column->column.column)
        return kOptNotImplemented;
    entry->words_condition_column = column->column.column;
    entry->flags |= kEntryWordsInCondition;
    // A column that already has one of the two words types is left alone, so a repeated visit does
    // not convert it twice.
    if (column->header.type != kWordsUnicodeType && column->header.type != kWordsVarcharType)
        column->header.type = words_type(column->header.type);
    return 0;
}

}  // namespace

// Folds first and returns at once, because place then holds the literal and no longer the
// operator. When calc_literal yields no literal, its rc is the result.
int16_t opt_bi_op(ExpressionNode** place) {
    auto* node = as<OperatorNode>(*place);
    const uint32_t code = op_code(node->word);
    const uint32_t n = operand_count(node);
    if (n == 1 && (code == kBiAscii || code == kBiChr || code == kBiLength) && is_literal(node->operands[0])) {
        int16_t rc = 0;
        LiteralNode* value = calc_literal(node->word, node->header.type, as<LiteralNode>(node->operands[0]),
                                          nullptr, &rc);
        if (value == nullptr) return rc;
        replace_expression(place, &value->header);
        opt_changed();
        return 0;
    }
    // Marks the bottom frame, not the current one, so a string function inside a nested query is
    // recorded for the whole statement. The words() test below looks at the current frame instead.
    if (per_row_string(code, n)) opt_query_stack[0].flags |= kFrameStringBuiltin;
    if (n == 1 && code == kBiWords && (opt_stack_top->flags & kFrameCondition) != 0) return words_column(node);
    return 0;
}

}  // namespace qx
