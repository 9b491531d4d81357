// The positioned statements: UPDATE ... WHERE CURRENT OF and DELETE WHERE CURRENT OF
// name the table their cursor was selected from, and the row it stands on.
#include <algorithm>

#include "client/aliases/database_aliases.h"
#include "client/cursors/cursor_class.h"
#include "client/cursors/cursor_record.h"
#include "client/cursors/row_access.h"
#include "client/dml/dml_statements.h"
#include "client/select/select_statement.h"
#include "client/translation/expression_builders.h"
#include "client/translation/token_reading.h"
#include "client/translation/tree_free.h"
#include "common/base/result_code.h"
#include "dal/errors/runtime_errors.h"
#include "dal/names/database_alias.h"
#include "dal/objects/object_access.h"
#include "dal/process/dal_process.h"
#include "dal/vm/statement_operands.h"

namespace qx {

using translate::at;

namespace {

constexpr OperatorWord kAndOperator = 0x101A0000;
constexpr OperatorWord kEqualOperator = 0x18120000;

// The Cursor of the variable with its UpdateDescriptor, else -510 (naming the cursor
// when named). Null after the error.
CursorRecord* cursor_for_update(Symbol* symbol, const char* name) {
    // The symbol goes before the name, which finds the cursor only when there is no symbol but
    // still appears in the error.
    DalObject* object = symbol != nullptr ? vm::use_cursor_object(1, symbol, nullptr) : vm::use_cursor_symbol(name);
    if (object == nullptr) return nullptr;
    CursorRecord* cursor = client::cursor_of(object);
    if (cursor == nullptr || cursor->update_descriptor == nullptr) {
        if (name != nullptr && name[0] != '\0')
            vm::i_error_with_item(kCursorNotForUpdate, name);
        else
            vm::i_error(kCursorNotForUpdate);
        return nullptr;
    }
    return cursor;
}

// column = value of the row, ANDed to *condition. False after the error (the condition
// freed).
bool and_equal(ExpressionNode** condition, const ColumnDescriptor& column, int16_t id, const uint8_t* row) {
    // Relation 0 is the number where_current_of_table gives the statement's table node.
    ExpressionNode* left = translate::column_var_expression(column.type, ColumnReference{0, id}, nullptr);
    ExpressionNode* right = left != nullptr ? translate::literal_expression(column.type, 0, row + column.value_offset)
                                            : nullptr;
    ExpressionNode* equal = right != nullptr ? translate::binary_expression(kEqualOperator, left, right) : nullptr;
    if (equal == nullptr) {
        // With both sides made, they have gone to binary_expression, so left is freed here only
        // when right was never made. Freeing the condition as well lets callers simply return
        // null.
        if (right == nullptr) free_expression(left);
        free_expression(*condition);
        *condition = nullptr;
        return false;
    }
    *condition = *condition == nullptr ? equal : translate::binary_expression(kAndOperator, *condition, equal);
    return *condition != nullptr;
}

bool is_null(const CursorRecord* cursor, const uint8_t* row, int position) {
    return row[cursor->columns[position].null_offset] != 0;
}

}  // namespace

translate::TableNode* where_current_of_table(uint32_t privilege) {
    DalProcess* p = current.process;
    // The scan below only looks ahead. Both the token and the embedded index are put back, since
    // the caller reads the same tokens again and must meet the same embedded values.
    const uint8_t* saved_token = current.token;
    const int32_t saved_index = p->embedded_index;
    auto restore = [&] {
        current.token = saved_token;
        p->embedded_index = saved_index;
    };
    // Only a WHERE outside parentheses belongs to the statement: in SET a = (SELECT b FROM c WHERE
    // d) WHERE CURRENT OF k the first one is met at depth 1 and passed over.
    int depth = 0;
    for (;;) {
        const uint8_t code = vm::token_code();
        if (code == kTokenEnd || code == kUnitSemicolon) break;
        if (code == kUnitLeftParen) ++depth;
        if (code == kUnitRightParen) --depth;
        if (code == kUnitWhere && depth == 0) break;
        vm::i_next_token();
    }
    char name[kObjectNameSize] = {};
    if (at(kUnitWhere)) {
        vm::i_next_token();
        if (at(kUnitCurrent)) {
            vm::i_next_token();
            translate::skip(kUnitOf);
            if (translate::at_name()) translate::copy_name(name, sizeof name, translate::token_text());
        }
    }
    restore();
    // The name stays empty unless WHERE CURRENT and a name were found, so this one test covers
    // each way the clause can be absent or incomplete.
    if (name[0] == '\0') {
        vm::i_error(kIllegalSelectForUpdate);
        return nullptr;
    }
    const CursorRecord* cursor = cursor_for_update(nullptr, name);
    if (cursor == nullptr) return nullptr;
    // The database is the one the cursor was opened on, found by its client id, and not the
    // session's default.
    DatabaseAlias* alias = client::find_database_by_client_id(p, cursor->client_id);
    if (alias == nullptr) {
        vm::i_error(kUnknownDatabase);
        return nullptr;
    }
    translate::TableNode* node = translate::create_table_node(name, alias, cursor->update_descriptor->table, privilege);
    if (node == nullptr) return nullptr;
    node->relation = 0;
    // The scope has the node once this succeeds, so it is freed here only on failure.
    if (!translate::add_table_node(node)) {
        translate::free_table_node(node);
        return nullptr;
    }
    translate::current_scope()->base_count = 1;
    translate::set_statement_database(alias);
    return node;
}

ExpressionNode* current_expression(uint32_t database, uint32_t table, const std::vector<Assignment>* assigned,
                                   Symbol* cursor_symbol, const char* cursor_name) {
    CursorRecord* cursor = cursor_for_update(cursor_symbol, cursor_name);
    if (cursor == nullptr) return nullptr;
    const bool named = cursor_name != nullptr && cursor_name[0] != '\0';
    // Without a current row there are no values to compare with, so this is tested before the row
    // data is fetched.
    if (cursor->position != kOnRow) {
        if (named)
            vm::i_error_with_item(kCurrentRowInvalid, cursor_name);
        else
            vm::i_error(kCursorNotForUpdate);
        return nullptr;
    }
    uint8_t* row = nullptr;
    if (const int16_t rc = client::cursor_row_data(cursor, &row); rc != 0) {
        vm::i_error(rc);
        return nullptr;
    }
    const UpdateDescriptor* d = cursor->update_descriptor;
    // The condition is built from the cursor's column ids, which mean something only in the table
    // it selects from.
    if (d->database != database || d->table != table) {
        vm::i_error(kUpdateTableMismatch);
        return nullptr;
    }
    // With named columns each assigned column must be among them, and a missing assignment list
    // counts as outside. If 2 and 5 are named, assigning 2 and 7 fails at 7. With none named this
    // test is skipped.
    if (d->named_count > 0) {
        bool outside = assigned == nullptr;
        for (size_t i = 0; assigned != nullptr && i < assigned->size() && !outside; ++i)
            outside = std::find(d->named_ids, d->named_ids + d->named_count, (*assigned)[i].column) ==
                      d->named_ids + d->named_count;
        if (outside) {
            vm::i_error(kColumnNotForUpdate);
            return nullptr;
        }
    }
    // The loops below index both the selected ids and the cursor's columns, so the smaller count
    // is the limit.
    const int columns = std::min<int>(d->selected_count, cursor->column_count + cursor->hidden_count);
    ExpressionNode* condition = nullptr;
    // The primary key when none of its columns is NULL in the row.
    if (const auto* key = reinterpret_cast<const client::PrimaryKeyBlock*>(d->key_block)) {
        const uint16_t* positions = client::key_entries(key);
        // The whole key is tested before any comparison is built. Otherwise a key whose second
        // column is NULL would leave a half-made condition for the fallback to add to.
        bool usable = key->count > 0;
        for (uint16_t k = 0; k < key->count && usable; ++k)
            usable = positions[k] < columns && !is_null(cursor, row, positions[k]);
        for (uint16_t k = 0; k < key->count && usable; ++k)
            if (!and_equal(&condition, cursor->columns[positions[k]], d->selected[positions[k]], row)) return nullptr;
        // An unusable key leaves the condition null, and the loop below starts from nothing.
        if (usable) return condition;
    }
    // Else every selected column that is not NULL.
    for (int i = 0; i < columns; ++i) {
        // Equality with NULL is never true, so such a column would make the condition miss the
        // row. A row of 7, NULL, 'x' gives a comparison with 7 ANDed to one with 'x'.
        if (is_null(cursor, row, i)) continue;
        if (!and_equal(&condition, cursor->columns[i], d->selected[i], row)) return nullptr;
    }
    // No column had a value to compare, and an empty condition would not single out a row, so null
    // is returned with the error.
    if (condition == nullptr) vm::i_error(kUpdateAllNull);
    return condition;
}

}  // namespace qx
