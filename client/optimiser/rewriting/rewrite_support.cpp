/*
 * Answers the questions that rewriting rules ask before they change a condition, and carries out
 * two such changes. The tests walk an expression down to its columns and look up their relations
 * in the outermost query frame. Outer-join marks set there by set_null_extended and set_preserved
 * steer on_outer_relation and opt_column_has_nulls, and through them adjust_outer_kept and
 * cannot_be_null, so the marks must be in place before a rule relies on these answers. Where
 * nullability cannot be established, a NULL is assumed possible. The replacing functions allocate
 * before they edit, so running out of memory leaves the tree unchanged.
 */
#include "client/optimiser/rewriting/rewrite_support.h"

#include <vector>

#include "client/dictionary/dictionary_accessors.h"
#include "client/optimiser/expressions/expression_walk.h"
#include "client/optimiser/expressions/node_edit.h"
#include "client/optimiser/state/opt_state.h"
#include "common/base/calc_error.h"
#include "dal/services/dictionary_services.h"
#include "query/tree/node_allocator.h"
#include "values/value_comparison.h"

namespace qx {

namespace {

// The bound is table_entry_count alone, tighter than that of opt_table_entry, which also admits
// derived relations; a column of one of those gets null here.
OptTableEntry* entry_of(const ExpressionNode* node) {
    if (node == nullptr || node->kind != kExprColumn) return nullptr;
    const int16_t relation = as<ColumnNode>(node)->column.relation;
    if (relation < 0 || relation >= opt_global.table_entry_count) return nullptr;
    return opt_table_entry(relation);
}

// Calls `visit` on every column variable under the node; stops when it answers true.
template <class Visit>
bool any_column(const ExpressionNode* node, Visit visit) {
    // `visit` is copied at each level of the recursion, so a visitor that gathers state must
    // capture it by reference, as within_one_relation does.
    if (node == nullptr) return false;
    switch (node->kind) {
        case kExprColumn: return visit(as<ColumnNode>(node));
        case kExprOperator: {
            const auto* op = as<OperatorNode>(node);
            for (uint32_t i = 0; i < operand_count(op); ++i)
                if (any_column(op->operands[i], visit)) return true;
            return false;
        }
        case kExprConversion: return any_column(as<ConversionNode>(node)->operand, visit);
        case kExprComposite: {
            const auto* composite = as<CompositeNode>(node);
            for (uint16_t i = 0; i < composite->count; ++i)
                if (any_column(composite->elements[i], visit)) return true;
            return false;
        }
        // Node kinds not listed are not descended into; a new kind with operands needs its own
        // case, or on_outer_relation would miss the columns below it.
        default: return false;
    }
}

bool outer_code(uint32_t op_class_, uint32_t code) {
    if (op_class_ == kClassQuantified) return code >= 4 && code <= 6;
    return op_class_ == kClassCompare && ((code >= 4 && code <= 6) || (code >= 12 && code <= 15));
}

}  // namespace

bool non_null_literal(const ExpressionNode* node) {
    return is_literal(node) && as<LiteralNode>(node)->null_flag == 0;
}

bool compared(TypeWord first_type, const void* first, TypeWord second_type, const void* second, int32_t* order) {
    const int16_t saved = calc_error;
    // Cleared so that the check below sees just what comp_test raises; an error already pending
    // would make a good comparison look refused. *order is written even on refusal, so the result
    // has to be tested first.
    calc_error = 0;
    *order = comp_test(first_type, first, second_type, second, nullptr);
    const bool ok = calc_error == 0;
    calc_error = saved;
    return ok;
}

int truth_of(const ExpressionNode* node) {
    if (!is_literal(node) || type_code(node->type) != kTypeBoolean) return -1;
    const auto* literal = as<LiteralNode>(node);
    if (literal->null_flag == 1) return kMaybe;
    if (literal->null_flag != 0) return kUnknowable;
    // A stored value above kUnknowable is capped to it, so 200 in the byte would read as
    // unknowable.
    return literal->value[0] > kUnknowable ? kUnknowable : literal->value[0];
}

int16_t bool_literal_replace(ExpressionNode** place, TruthValue value) {
    LiteralNode* literal = new_bool_literal(value);
    if (literal == nullptr) return kOptNoMemory;
    replace_expression(place, &literal->header);
    opt_changed();
    return 0;
}

bool positive_position() {
    return opt_stack_top->positive != 0;
}

bool in_on_form(const ExpressionNode* node) {
    if (node == nullptr || node->kind != kExprOperator) return false;
    const OperatorWord w = as<OperatorNode>(node)->word;
    return outer_code(op_class(w), op_code(w));
}

bool is_comparison(const ExpressionNode* node, uint32_t op_class_) {
    if (node == nullptr || node->kind != kExprOperator) return false;
    const auto* op = as<OperatorNode>(node);
    // The count in the operator word and the node's own count must both be 2, so a caller may then
    // index operands[0] and operands[1].
    return op_class(op->word) == op_class_ && op_operands(op->word) == 2 && operand_count(op) == 2 &&
           (op->word & kRowValueBit) == 0;
}

uint32_t plain_code(OperatorWord word) {
    const uint32_t code = op_code(word);
    return code >= 1 && code <= 3 ? code : 0;
}

bool on_outer_relation(const ExpressionNode* node) {
    return any_column(node, [](const ColumnNode* column) {
        // a column of a nested query relation (a derived table, a parenthesised view)
        // may lie on an outer join's side: its codes stay
        if (column->column.relation < -1) return true;
        // Relation -1 gets this far too; entry_of returns null for it, so it does not count as
        // outer.
        const OptTableEntry* entry = entry_of(&column->header);
        return entry != nullptr && (entry->flags & (kEntryNullExtended | kEntryPreserved)) != 0;
    });
}

bool within_one_relation(const ExpressionNode* node, int16_t* relation_out) {
    bool seen = false, several = false;
    int16_t relation = 0;
    // The walk stops at the first column of a different relation. Columns of relations 2, 2 and 5
    // give false with 2 in *relation_out, and no column at all gives false with 0, so the output
    // means something only when the result is true.
    any_column(node, [&](const ColumnNode* column) {
        if (!seen) relation = column->column.relation;
        else if (relation != column->column.relation) several = true;
        seen = true;
        return several;
    });
    if (relation_out != nullptr) *relation_out = relation;
    return seen && !several;
}

bool orderable_with(const ExpressionNode* x) {
    switch (type_code(x->type)) {
        case kTypeTime:
        case kTypeDate:
        case kTypeDatetime:
        case kTypeWord:
        case kTypeInt:
        case kTypeReal:
        case kTypeMoney:
        case kTypeDecimal: return true;
        case kTypeChar:
        case kTypeVarchar: {
            // The collating sequence is looked up through a bare column's domain; other character
            // expressions, and columns without a domain, are accepted.
            if (x->kind != kExprColumn) return true;
            const auto* domain = static_cast<const uint8_t*>(as<ColumnNode>(x)->domain);
            return domain == nullptr || client::ret_domain_sequence_id(domain) == 0;
        }
        default: return false;
    }
}

bool cannot_be_null(const ExpressionNode* node) {
    if (non_null_literal(node)) return true;
    if (node == nullptr || node->kind != kExprColumn) return false;
    const ColumnReference c = as<ColumnNode>(node)->column;
    // Negative relation numbers, which derived columns use, count as nullable without a lookup.
    return c.relation >= 0 && opt_column_has_nulls(c.relation, c.column) == 0;
}

OperatorWord adjust_outer_op(OperatorWord word, const ExpressionNode* first, const ExpressionNode* second) {
    const bool a = non_null_literal(first), b = non_null_literal(second);
    switch (op_code(word)) {
        case kCompEqualFirstNull: return a ? with_code(word, kCompEqual) : word;
        case kCompEqualSecondNull: return b ? with_code(word, kCompEqual) : word;
        // A non-NULL literal cannot be the side that is NULL, so that alternative falls away: with
        // a literal as first operand, code 6 keeps just the second-operand alternative, code 5.
        case kCompEqualOrNull:
            if (a && b) return with_code(word, kCompEqual);
            if (a) return with_code(word, kCompEqualSecondNull);
            if (b) return with_code(word, kCompEqualFirstNull);
            return word;
        default: return word;
    }
}

OperatorWord adjust_outer_kept(OperatorWord word, const ExpressionNode* first, const ExpressionNode* second) {
    const OperatorWord adjusted = adjust_outer_op(word, first, second);
    // Just the step to plain equality is held back. On an outer-joined relation, code 4 with a
    // non-NULL literal first stays 4, while code 6 there still becomes 5, which is itself an outer
    // code.
    if (op_code(adjusted) == kCompEqual && op_code(word) != kCompEqual &&
        (on_outer_relation(first) || on_outer_relation(second)))
        return word;
    return adjusted;
}

namespace {

void mark(const ExpressionNode* node, uint16_t flag) {
    int16_t relation = -1;
    // An expression without columns, over several relations or on a relation without a table entry
    // is skipped silently.
    if (!within_one_relation(node, &relation) || relation < 0 || relation >= opt_global.table_entry_count) return;
    // The flag is ORed in, so one entry can be both null-extended and preserved.
    if (OptTableEntry* entry = opt_table_entry(relation)) entry->flags |= flag;
}

}  // namespace

void set_null_extended(const ExpressionNode* column) {
    mark(column, kEntryNullExtended);
}

void set_preserved(const ExpressionNode* column) {
    mark(column, kEntryPreserved);
}

int opt_column_has_nulls(int16_t relation, int16_t column) {
    // Relation numbers index the outermost frame's entries, however deep the stack is. Each
    // doubtful case below returns 1, because a wrong 0 would let cannot_be_null vouch for a column
    // that can be NULL.
    const OptQueryFrame& outermost = opt_query_stack[0];
    if (outermost.entries == nullptr || outermost.query == nullptr || relation < 0 ||
        relation >= opt_global.table_entry_count || relation >= outermost.query->table_count)
        return 1;
    const OptTableEntry& entry = outermost.entries[relation];
    // An outer join can supply NULLs for a column declared without them, so for a null-extended
    // entry the dictionary is not consulted.
    if ((entry.flags & kEntryBaseTable) == 0 || (entry.flags & kEntryNullExtended) != 0) return 1;
    const QueryTableEntry& table = outermost.query->tables[relation];
    dd::OpenDatabaseEntry* database = nullptr;
    if (vm::dd_resolve_database(opt_global.dictionary, &database, nullptr, table.database) != 0) return 1;
    // Column numbers start at 1, so 0 is refused as well.
    if (column < 1 || column > client::get_table_columns(database, table.object_word)) return 1;
    const uint8_t* description = client::get_column_description(database, table.object_word, column);
    return description == nullptr || client::ret_simple_column_missing(description) != 0 ? 1 : 0;
}

int16_t push_not_false(ExpressionNode** expr) {
    // The places of the conjuncts first, then every new node, so that a failure
    // leaves the AND as it was.
    std::vector<ExpressionNode**> places;
    // Slots are collected rather than nodes, so that they can be overwritten later. (A AND B) AND
    // C yields the slots of A, B and C; an expression that is no AND yields `expr` itself.
    std::vector<ExpressionNode**> pending{expr};
    while (!pending.empty()) {
        ExpressionNode** place = pending.back();
        pending.pop_back();
        if (is_op(*place, kClassBoolean, 2, 2)) {
            auto* node = as<OperatorNode>(*place);
            // The right operand is pushed first so that the left one is popped first, which keeps
            // the places in left-to-right order.
            pending.push_back(&node->operands[1]);
            pending.push_back(&node->operands[0]);
        } else {
            places.push_back(place);
        }
    }
    std::vector<OperatorNode*> made;
    const OperatorWord not_false = make_operator(kClassCompare, kCompEqual, 2, true);
    for (size_t i = 0; i < places.size(); ++i) {
        LiteralNode* literal = new_bool_literal(kFalse);
        OperatorNode* node = literal != nullptr ? new_binary_operator(not_false, kBooleanType, nullptr, &literal->header)
                                                : nullptr;
        if (node == nullptr) {
            free_node(literal);
            // The nodes made so far are not yet linked into the tree, so they are released here;
            // each literal goes first because it is reached through its node.
            for (OperatorNode* m : made) {
                free_node(m->operands[1]);
                free_node(m);
            }
            return kOptNoMemory;
        }
        made.push_back(node);
    }
    for (size_t i = 0; i < places.size(); ++i) {
        // made[i] belongs to places[i]. The conjunct must be stored in the new node before its
        // slot is overwritten, or it would be lost.
        made[i]->operands[0] = *places[i];
        *places[i] = &made[i]->header;
    }
    opt_changed();
    return 0;
}

}  // namespace qx
