// The run-time parts of a trigger program: ops 71, 72, 73 and 63.
#include <vector>

#include "client/connections/session_values.h"
#include "client/cursors/cursor_class.h"
#include "client/cursors/cursor_columns.h"
#include "client/cursors/cursor_record.h"
#include "client/cursors/result_pages.h"
#include "client/cursors/row_access.h"
#include "client/cursors/row_motions.h"
#include "client/dictionary/dictionary_accessors.h"
#include "client/dml/dml_common.h"
#include "client/dml/dml_statements.h"
#include "client/dml/insert_record.h"
#include "client/select/select_statement.h"
#include "client/triggers/triggers.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/base/statement_codes.h"
#include "common/base/statement_header.h"
#include "common/memory/small_objects.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/database_alias.h"
#include "dal/process/dal_process.h"
#include "dal/symbols/symbol_lookup.h"
#include "query/dml/dml_layout.h"
#include "values/literal_algebra.h"
#include "values/operator_word.h"

namespace qx::client {

namespace df = dml_fields;

namespace {

// The cursor whose current row execute_expression reads.
CursorRecord* the_update_cursor = nullptr;

// The cursor a global or visible variable of that name holds, or null after -10004.
CursorRecord* named_cursor(const char* name) {
    // A symbol that is missing and one that holds no cursor end in the same error, so callers only
    // test for null.
    Symbol* symbol = vm::find_symbol(0, name, nullptr, nullptr);
    CursorRecord* cursor = symbol != nullptr ? cursor_of(cursor_object_of(symbol)) : nullptr;
    if (cursor == nullptr) vm::i_error_with_item(kNoSuchSymbol, name);
    return cursor;
}

// Owns the evaluated literals of one row until they are stored, so an early return from update_row
// leaks none of them.
struct Values {
    std::vector<Literal*> list;
    ~Values() {
        for (Literal* v : list) free_literal(v);
    }
};

// Rule 4: every value of the row first, then the columns.
int update_row(const TreeStatement* update, CursorRecord* cursor) {
    Values values;
    // With a = 1 and b = 2, SET a = b, b = a collects 2 and 1 here and stores them afterwards.
    // Storing inside this loop would let the second expression read the new a and leave both
    // columns at 2. A failing expression also returns before prepare_update_row has been called.
    for (uint16_t i = 0; i < update->assignment_count; ++i) {
        Literal* value = execute_expression(update->assignments[i]);
        if (value == nullptr) return 0;
        values.list.push_back(value);
    }
    uint8_t* row = prepare_update_row(cursor);
    if (row == nullptr) return 0;
    for (uint16_t i = 0; i < update->assignment_count; ++i) {
        // Entry i of the record names the target of assignments[i], so both must stay in the same
        // order. The record counts columns from 1, the cursor from 0.
        const auto column =
            static_cast<int16_t>(load_le16(update->record + df::kUpdateEntries +
                                           df::kUpdateEntrySize * i + df::kAssignmentColumn));
        Literal* value = values.list[i];
        // The slot is cleared before the call because set_cursor_column takes the literal;
        // otherwise the destructor of Values would free it a second time.
        values.list[i] = nullptr;
        if (!set_cursor_column(cursor, row, column - 1, value)) return 0;
    }
    return 1;
}

void raise_motion(int motion) {
    if (motion == kMotionNeedsPage) vm::i_error(kNoFetchYet);
}

}  // namespace

// The statement is used up on every path: freed here when there is no command or the kind is
// unknown, otherwise handed to the send function. The caller must not touch it afterwards.
int do_stat_command(void* statement, const vm::StatCommand* command) {
    auto* record = static_cast<TreeStatement*>(statement);
    if (command == nullptr) {
        free_statement(record);
        return 0;
    }
    DmlNodes nodes;
    const uint8_t code = statement_code(record);
    // A statement that fails without stopping the program counts no rows.
    if (code != kStmtSelect) set_rows_affected(current.process, 0);
    switch (code) {
        case kStmtSelect:
            return send_select_stat(record, command->cursor,
                                    static_cast<uint8_t>(command->cursor_kind), command->alias);
        case kStmtUpdate:
        case kStmtDelete:
            return send_update_stat(record, command->alias);
        case kStmtInsert:
            return send_insert_stat(record, command->cursor, command->alias);
        default:
            free_statement(record);
            vm::i_error(kOptimizerBadStructure);
            return 0;
    }
}

// Only reads the given INSERT, which stays with the caller, and builds a new record that the
// caller owns. Target column numbers come from the INSERT, values from the current row of the rows
// cursor.
void* generate_insert_stat(const vm::StatCommand* command, void* insert) {
    const auto* statement = static_cast<const TreeStatement*>(insert);
    DatabaseAlias* alias = vm::find_database_alias(command->alias);
    if (alias == nullptr) {
        vm::i_error_with_item(kUnknownDatabaseAlias, command->alias);
        return nullptr;
    }
    CursorRecord* rows = named_cursor(kRowsCursor);
    CursorRecord* after = rows != nullptr ? named_cursor(command->cursor) : nullptr;
    if (after == nullptr || statement == nullptr) return nullptr;
    // insert_after_cursor later copies the first row of the after cursor, so a row left from an
    // earlier INSERT would be taken for the new one.
    set_empty_cursor(after);
    after->kind = kCursorScrollable;
    const uint32_t database = load_le32(statement->record + tree_record::kDatabase);
    const uint32_t table = load_le32(statement->record + tree_record::kTable);
    uint32_t row_length = 0;
    int32_t count = 0;
    ColumnDescriptor* descriptors =
        get_column_descriptions(alias->entry, table, &row_length, &count, nullptr);
    if (descriptors == nullptr) return nullptr;
    TreeStatement* record = make_insert_stat(after->row_length, database, table);
    const uint16_t m = load_le16(statement->record + df::kInsertTargetCount);
    for (int32_t c = 0; record != nullptr && c < count; ++c) {
        int32_t j = 0;
        // j is both the position in the target list and the column of the rows cursor. With
        // targets (3, 1) in a table of three columns, c = 0 finds j = 1, c = 1 finds nothing and c
        // = 2 finds j = 0.
        while (j < m && load_le16(statement->record + df::kInsertTargetColumns + 2 * j) != c + 1)
            ++j;
        if (j == m) continue;  // no value: the marker make_insert_stat wrote
        Literal* value = column_literal(rows, j);
        // A null pointer from column_literal means failure, a null literal means SQL null. The
        // flag keeps the two apart once the literal has been freed and its pointer cleared.
        const bool null = value != nullptr && literal_is_null(value);
        if (null) {
            free_literal(value);
            value = nullptr;
        }
        if ((value == nullptr && !null) ||
            !set_insert_value(record, alias, c, descriptors, value, null ? kNullMarker : 0)) {
            // Clearing record ends the loop through its condition, and control still reaches the
            // release of the descriptors below.
            free_statement(record);
            record = nullptr;
        }
    }
    if (record != nullptr)
        record =
            post_manipulate_insert(record, row_length, alias->entry, table, count, descriptors);
    free_memory(descriptors);
    if (record == nullptr) return nullptr;
    // With every column returned in table order, table column k is column k - 1 of the after
    // cursor, which insert_after_cursor relies on.
    if (!return_all_columns(record, count)) {
        free_statement(record);
        return nullptr;
    }
    return record;
}

int insert_after_cursor(const char* cursor_name, uint16_t count, const int16_t* ids) {
    CursorRecord* target = named_cursor(cursor_name);
    CursorRecord* after = target != nullptr ? named_cursor(kAfterCursor) : nullptr;
    if (after == nullptr) return 0;
    if (rp_first_row(after) != kMotionOnRow) return 1;  // nothing was inserted
    if (target->first_page == nullptr) set_eod_cursor(target);
    uint8_t* row = cursor_insert_row(target);
    if (row == nullptr) return 0;
    for (uint16_t i = 0; i < count; ++i) {
        // With ids {4, 2}, columns 3 and 1 of the after row fill columns 0 and 1 of the new row.
        Literal* value = column_literal(after, ids[i] - 1);
        if (value == nullptr || !set_cursor_column(target, row, i, value)) return 0;
    }
    return 1;
}

int update_after_cursor(void* update, Literal* cursor_value) {
    auto* statement = static_cast<TreeStatement*>(update);
    CursorRecord* cursor =
        cursor_value != nullptr && literal_is_object(cursor_value) && !literal_is_null(cursor_value)
            ? cursor_of(literal_object(cursor_value))
            : nullptr;
    if (cursor == nullptr || statement == nullptr) {
        vm::i_error(kOptimizerBadStructure);
        return 0;
    }
    // Saved and put back on leaving, so an update that runs inside another leaves the outer one
    // reading its own cursor.
    CursorRecord* saved = the_update_cursor;
    the_update_cursor = cursor;
    int ok = 1;
    int motion = rp_first_row(cursor);
    // The first row that fails ends the walk; rows changed before it keep their new values, and
    // the cursor is still moved before its first row.
    while (ok && motion == kMotionOnRow) {
        ok = update_row(statement, cursor);
        if (ok) motion = rp_next_row(cursor);
    }
    if (ok) raise_motion(motion);
    rp_before_rowset(cursor);
    the_update_cursor = saved;
    return ok;
}

int update_current_cursor(TreeStatement* update, CursorRecord* cursor) {
    CursorRecord* saved = the_update_cursor;
    the_update_cursor = cursor;
    const int ok = update_row(update, cursor);
    the_update_cursor = saved;
    return ok;
}

// Evaluates the tree recursively, and the caller owns the literal returned. A null node is
// switched on as kExpressionKinds and so reaches the error at the end. A null from an operand is
// passed up without a second error, since the inner call has already raised one.
Literal* execute_expression(const ExpressionNode* node) {
    switch (node != nullptr ? node->kind : kExpressionKinds) {
        case kExprColumn:
            return column_literal(the_update_cursor,
                                  reinterpret_cast<const ColumnNode*>(node)->column.column - 1);
        case kExprOuterColumn:
            return column_literal(
                the_update_cursor,
                reinterpret_cast<const OuterColumnNode*>(node)->column.column - 1);
        case kExprLiteral: {
            const auto* literal = reinterpret_cast<const LiteralNode*>(node);
            // A set null flag yields a null literal of the node's type, not a null pointer, which
            // would mean failure.
            return new_basic_literal(node->type,
                                     literal->null_flag != 0 ? nullptr : literal->value);
        }
        case kExprOperator: {
            const auto* op = reinterpret_cast<const OperatorNode*>(node);
            // Builtins count as having no operands here, so they leave the switch and are refused
            // just like operators of three operands.
            const uint32_t n = op_class(op->word) == kClassBuiltin ? 0 : op_operands(op->word);
            if (n == 1) {
                Literal* operand = execute_expression(op->operands[0]);
                return operand != nullptr ? unary_calc_literal(op->word, operand) : nullptr;
            }
            if (n == 2) {
                Literal* first = execute_expression(op->operands[0]);
                if (first == nullptr) return nullptr;
                Literal* second = execute_expression(op->operands[1]);
                if (second == nullptr) {
                    // The first operand still belongs to this call, because binary_calc_literal
                    // takes the operands only when both exist.
                    free_literal(first);
                    return nullptr;
                }
                return binary_calc_literal(op->word, first, second);
            }
            break;
        }
        case kExprConversion: {
            Literal* operand =
                execute_expression(reinterpret_cast<const ConversionNode*>(node)->operand);
            return operand != nullptr ? convert_literal(node->type, operand) : nullptr;
        }
        default:
            break;
    }
    vm::i_error(kIllegalOperationType);
    return nullptr;
}

}  // namespace qx::client
