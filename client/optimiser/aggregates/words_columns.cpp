// Words columns. A table the query reads only as words(k) of one column k -- in
// expressions, as a grouping column or passed through an apply -- and that has a word
// index on k alone registers k as its words column. Its words(k) become k converted
// to the words type, and the word index, which then covers the table, is read in
// its place: every (word, record) entry is a row whose k is the word. Any other use
// of the table keeps it read row by row, where words(k) is the whole text converted.
#include "client/optimiser/aggregates/aggregate_rules.h"
#include "client/optimiser/expressions/node_edit.h"
#include "client/optimiser/state/opt_state.h"
#include "client/optimiser/state/tree_visit.h"
#include "common/base/statement_codes.h"
#include "query/tree/node_constructors.h"

namespace qx {

namespace {

struct WordsUse {
    int16_t relation;
    int16_t column;
    bool alone = true;  // no use of the table but words(column)
};

bool names_table(const WordsUse& use, ColumnReference c) {
    return c.relation == use.relation;
}

void words_use_expression(void* context, ExpressionNode* node);

void words_use_relation(void* context, RelationNode* node) {
    auto* use = static_cast<WordsUse*>(context);
    const TreeVisitor visitor{context, words_use_relation, words_use_expression};
    switch (node->kind) {
        case kRelApply:
        case kRelApplyGid: {
            // a grouping column passed through stands for the words it groups
            auto* a = as<ApplyNode>(node);
            for (uint16_t i = 0; i < a->count; ++i) {
                const ExpressionNode* arg = a->items[i].argument;
                if (a->items[i].function == kAggregatePass && arg != nullptr && arg->kind == kExprColumn &&
                    as<ColumnNode>(arg)->column == ColumnReference{use->relation, use->column})
                    continue;
                if (arg != nullptr) words_use_expression(context, a->items[i].argument);
            }
            if (a->child != nullptr) words_use_relation(context, a->child);
            return;
        }
        case kRelGroup: {
            const auto* g = as<GroupNode>(node);
            for (uint16_t i = 0; i < g->count; ++i)
                if (names_table(*use, g->columns[i]) && g->columns[i].column != use->column) use->alone = false;
            break;
        }
        case kRelSort: {
            const auto* s = as<SortNode>(node);
            for (uint16_t i = 0; i < s->count; ++i)
                if (names_table(*use, s->items[i].column)) use->alone = false;
            break;
        }
        case kRelProject:
        case kRelProjectRef: {
            const auto* p = as<ProjectNode>(node);
            for (uint16_t i = 0; i < p->count; ++i)
                if (p->specs[i].value == nullptr && names_table(*use, p->specs[i].column)) use->alone = false;
            break;
        }
        default:
            break;
    }
    visit_relation_children(node, visitor);
}

void words_use_expression(void* context, ExpressionNode* node) {
    auto* use = static_cast<WordsUse*>(context);
    if (is_words_of(node, use->relation)) {
        if (as<ColumnNode>(as<OperatorNode>(node)->operands[0])->column.column != use->column) use->alone = false;
        return;
    }
    if (node->kind == kExprColumn && names_table(*use, as<ColumnNode>(node)->column)) {
        use->alone = false;
        return;
    }
    visit_expression_children(node, {context, words_use_relation, words_use_expression});
}

// Registers column k of the relation as its words column when the query reads the
// table only through words(k) and a word index on k may deliver them: true when
// registered (now or before).
bool register_words_column(OptTableEntry* entry, int16_t relation, int16_t column) {
    if ((entry->flags & kEntryWordsColumn) != 0) return entry->words_column == column;
    const OptQueryFrame& outermost = opt_query_stack[0];
    if (opt_stack_top != opt_query_stack || (outermost.flags & kFrameHasSubquery) != 0 ||
        opt_global.statement_code != kStmtSelect || opt_older_server() || outermost.query == nullptr ||
        relation >= opt_global.table_entry_count || (entry->flags & kEntryBaseTable) == 0)
        return false;
    // the buffered result of table entry 0 is read from the table
    if (relation == 0 && (outermost.flags & kFrameBuffered) != 0) return false;
    WordsUse use{relation, column};
    if (outermost.query->root != nullptr) words_use_relation(&use, outermost.query->root);
    if (!use.alone || !has_word_index(relation, column)) return false;
    const int16_t derived = new_derived_column();
    if (derived < 0) return false;
    entry->words_column = column;
    entry->words_derived = derived;
    entry->flags |= kEntryWordsColumn;
    return true;
}

// words(k) in the expression becomes k converted to the words type where k is (or,
// with `may_register`, becomes) its entry's words column: 1 when the expression holds
// words(), 0 when not, -1 without memory.
int words_to_key(ExpressionNode** expr, bool may_register) {
    ExpressionNode* e = *expr;
    if (e == nullptr) return 0;
    if (e->kind == kExprConversion) return words_to_key(&as<ConversionNode>(e)->operand, may_register);
    if (e->kind != kExprOperator) return 0;
    auto* op = as<OperatorNode>(e);
    if (!is_words_of(e, -1)) {
        int found = 0;
        for (uint32_t i = 0; i < operand_count(op); ++i) {
            const int r = words_to_key(&op->operands[i], may_register);
            if (r < 0) return r;
            found |= r;
        }
        return found;
    }
    auto* column = as<ColumnNode>(op->operands[0]);
    const ColumnReference k = column->column;
    OptTableEntry* entry = opt_table_entry(k.relation);
    if (entry == nullptr) return 1;
    const bool registered = (entry->flags & kEntryWordsColumn) != 0 && entry->words_column == k.column;
    if (!registered && !(may_register && register_words_column(entry, k.relation, k.column))) return 1;
    // the word index delivers the word as its key column
    ConversionNode* word = new_convert_expr(e->type, &column->header);
    if (word == nullptr) return -1;
    op->operands[0] = nullptr;
    replace_expression(expr, &word->header);
    return 1;
}

}  // namespace

int register_words_func(ExpressionNode** expr) {
    return words_to_key(expr, true);
}

namespace {

struct WordsReplacement {
    int16_t rc = 0;
};

void replace_in(WordsReplacement* r, ExpressionNode** place) {
    if (r->rc == 0 && *place != nullptr && words_to_key(place, false) < 0) r->rc = kOptNoMemory;
}

void replace_words_relation(void* context, RelationNode* node) {
    auto* r = static_cast<WordsReplacement*>(context);
    // conditions keep words(): a word index reads them as key conditions
    switch (node->kind) {
        case kRelProject:
        case kRelProjectRef:
            for (uint16_t i = 0; i < as<ProjectNode>(node)->count; ++i)
                replace_in(r, &as<ProjectNode>(node)->specs[i].value);
            break;
        case kRelApply:
        case kRelApplyGid:
            for (uint16_t i = 0; i < as<ApplyNode>(node)->count; ++i)
                replace_in(r, &as<ApplyNode>(node)->items[i].argument);
            break;
        default:
            break;
    }
    visit_relation_children(node, {context, replace_words_relation, nullptr});
}

}  // namespace

int16_t replace_words_column(RelationNode** relation) {
    WordsReplacement r;
    if (*relation != nullptr) replace_words_relation(&r, *relation);
    return r.rc;
}

bool words_column_registered() {
    const OptQueryFrame& outermost = opt_query_stack[0];
    if (outermost.entries == nullptr) return false;
    for (uint16_t i = 0; i < opt_global.table_entry_count; ++i)
        if ((outermost.entries[i].flags & kEntryWordsColumn) != 0) return true;
    return false;
}

}  // namespace qx
