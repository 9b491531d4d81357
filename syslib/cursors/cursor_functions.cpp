/*
 * Answers questions about a cursor's columns and rows and changes the rows it holds. The functions
 * pass their arguments through check_cursor or check_cursor_column, which pick the cursor, resolve
 * a column and release the argument list; cursor_and_column wraps the second for functions that
 * need one column's descriptor. Updating and inserting instead keep the remaining arguments and
 * pass them to store_rest, which stores and then frees them. A null cursor from a check means stop
 * and return null. State lives in the CursorRecord, so hidecols changes what cols later reports.
 */
#include "syslib/cursors/cursor_functions.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "client/cursors/cursor_class.h"
#include "client/cursors/cursor_columns.h"
#include "client/cursors/row_access.h"
#include "common/base/result_code.h"
#include "dal/errors/runtime_errors.h"
#include "dal/objects/object_access.h"
#include "dal/process/dal_process.h"
#include "syslib/natives/argument_helpers.h"
#include "values/row_layout.h"
#include "values/type_word.h"

namespace qx::syslib {

namespace {

constexpr TypeWord kNullInteger = make_type_word(kTypeInt, 0, 4);

// Takes the leading cursor off the list (rule 1); null after raising.
CursorRecord* leading_cursor(LiteralListNode** list) {
    LiteralListNode* first = *list;
    DalObject* object = nullptr;
    // An empty first argument is dropped and stands for the default: an empty place followed by 2
    // means column 2 of $cursor.
    if (first != nullptr && first->literal == nullptr) {
        *list = first->next;
        // The node is cut off before it is freed, since freeing the list would take the following
        // arguments with it.
        first->next = nullptr;
        free_literal_list(first);
        first = nullptr;
    }
    if (first != nullptr && literal_holds_reference(first->literal)) {
        object = vm::use_cursor_literal(1, first->literal);
        *list = first->next;
        first->next = nullptr;
        free_literal_list(first);
        if (object == nullptr) return nullptr;
    } else {
        // A leading plain value stays on the list because it belongs to the caller's other
        // arguments: a lone 2 given to colname is column 2 of $cursor.
        DalProcess* p = current.process;
        Symbol* symbol = p != nullptr ? p->cursor_symbol : nullptr;
        if (symbol == nullptr) {
            vm::i_error_with_item(kNoSuchSymbol, "$cursor");
            return nullptr;
        }
        object = vm::use_cursor_object(1, symbol, nullptr);
    }
    return client::cursor_of(object);
}

// The cursor and the column of a column function; the list freed.
CursorRecord* cursor_and_column(LiteralListNode* arguments, const ColumnDescriptor** column, int32_t* index) {
    int32_t i = -1;
    // No rest is asked for, so a surplus argument fails here. A returned cursor implies that i is
    // 0 or more, which makes the indexing below valid.
    CursorRecord* cursor = check_cursor_column(&i, nullptr, arguments);
    if (cursor == nullptr) return nullptr;
    *column = &cursor->columns[i];
    if (index != nullptr) *index = i;
    return cursor;
}

Literal* integer(int32_t n) {
    return new_int4_literal(n);
}

// The values of a list, in order (null for a node without literal).
std::vector<Literal*> values_of(LiteralListNode* list) {
    std::vector<Literal*> out;
    for (LiteralListNode* n = list; n != nullptr; n = n->next) out.push_back(n->literal);
    return out;
}

Literal* store_rest(CursorRecord* cursor, uint8_t* row, int32_t first, LiteralListNode* rest) {
    // A null row means that an earlier step failed; nothing is stored, but the list is still
    // freed.
    if (row != nullptr) {
        const std::vector<Literal*> values = values_of(rest);
        // The vector borrows the literals, so the list may be freed only after this call.
        client::set_cursor_columns(cursor, row, first, values.data(), static_cast<int32_t>(values.size()));
    }
    free_literal_list(rest);
    return nullptr;
}

bool changeable(const CursorRecord* cursor) {
    if (client::cursor_changeable(cursor)) return true;
    vm::i_error(kMotionNotSupported);
    return false;
}

}  // namespace

CursorRecord* check_cursor(LiteralListNode* arguments) {
    CursorRecord* cursor = leading_cursor(&arguments);
    if (cursor != nullptr && arguments != nullptr) {
        vm::i_error(kWrongParameterCount);
        cursor = nullptr;
    }
    free_literal_list(arguments);
    return cursor;
}

CursorRecord* check_cursor_column(int32_t* column, LiteralListNode** rest, LiteralListNode* arguments) {
    // Cleared first, so a caller whose check fails has no list to free.
    if (rest != nullptr) *rest = nullptr;
    CursorRecord* cursor = leading_cursor(&arguments);
    if (cursor != nullptr && column != nullptr) {
        LiteralListNode* node = arguments;
        *column = node != nullptr ? client::cursor_column_index(cursor, node->literal) : -1;
        if (node == nullptr) vm::i_error(kWrongParameterCount);
        // A missing or unresolved column turns the cursor into null, which makes the steps below
        // free what is left of the list.
        if (*column < 0) cursor = nullptr;
        if (node != nullptr) {
            arguments = node->next;
            node->next = nullptr;
            free_literal_list(node);
        }
    }
    // Ownership of the remaining nodes passes to the caller, so this return skips the final free.
    if (cursor != nullptr && rest != nullptr) {
        *rest = arguments;
        return cursor;
    }
    if (cursor != nullptr && arguments != nullptr) {
        vm::i_error(kWrongParameterCount);
        cursor = nullptr;
    }
    free_literal_list(arguments);
    return cursor;
}

Literal* cols(Literal*, LiteralListNode* arguments) {
    const CursorRecord* cursor = check_cursor(arguments);
    return cursor != nullptr ? integer(cursor->column_count - cursor->hidden_count) : nullptr;
}

Literal* rows(Literal*, LiteralListNode* arguments) {
    const CursorRecord* cursor = check_cursor(arguments);
    if (cursor == nullptr) return nullptr;
    // The count is known once the end of data has been received; before that the answer is a NULL
    // integer rather than a partial count.
    if (cursor->end_of_data && cursor->rows_received >= 0) return integer(cursor->rows_received);
    return new_basic_literal(kNullInteger, nullptr);
}

Literal* currentrow(Literal*, LiteralListNode* arguments) {
    const CursorRecord* cursor = check_cursor(arguments);
    return cursor != nullptr ? integer(cursor->row_number) : nullptr;
}

Literal* colname(Literal*, LiteralListNode* arguments) {
    const ColumnDescriptor* column = nullptr;
    if (cursor_and_column(arguments, &column, nullptr) == nullptr) return nullptr;
    // The length is bounded by the field, so a name that fills it needs no terminator.
    return make_varchar(column->name, static_cast<uint32_t>(strnlen(column->name, sizeof column->name)));
}

Literal* coltype(Literal*, LiteralListNode* arguments) {
    const ColumnDescriptor* column = nullptr;
    if (cursor_and_column(arguments, &column, nullptr) == nullptr) return nullptr;
    return integer(internal_to_cl1_type(column->type));
}

Literal* collen(Literal*, LiteralListNode* arguments) {
    const ColumnDescriptor* column = nullptr;
    if (cursor_and_column(arguments, &column, nullptr) == nullptr) return nullptr;
    return integer(internal_type_cl1_size(column->type));
}

Literal* colplaces(Literal*, LiteralListNode* arguments) {
    const ColumnDescriptor* column = nullptr;
    if (cursor_and_column(arguments, &column, nullptr) == nullptr) return nullptr;
    return integer(static_cast<int32_t>(type_scale(column->type)));
}

Literal* colwidth(Literal*, LiteralListNode* arguments) {
    const ColumnDescriptor* column = nullptr;
    if (cursor_and_column(arguments, &column, nullptr) == nullptr) return nullptr;
    return integer(static_cast<int32_t>(internal_type_cl1_width(column->type)));
}

Literal* colmetadata(Literal*, LiteralListNode* arguments) {
    const ColumnDescriptor* column = nullptr;
    int32_t index = 0;
    if (cursor_and_column(arguments, &column, &index) == nullptr) return nullptr;
    char line[160];
    const int type = internal_to_cl1_type(column->type);
    const int size = internal_type_cl1_size(column->type);
    const int scale = static_cast<int>(type_scale(column->type));
    const int width = static_cast<int>(internal_type_cl1_width(column->type));
    // The longest line fits: five numbers of at most 11 characters, six separators, two names of
    // 31 and a dot make 124, below 160, so n is the true length.
    const int n = column->qualifier[0] != '\0'
                      ? std::snprintf(line, sizeof line, "%3d,%3d,%7d,%2d,%8d, %.31s.%.31s", index + 1, type, size,
                                      scale, width, column->qualifier, column->name)
                      : std::snprintf(line, sizeof line, "%3d,%3d,%7d,%2d,%8d, %.31s", index + 1, type, size, scale,
                                      width, column->name);
    return make_varchar(line, static_cast<uint32_t>(n));
}

Literal* hidecols(Literal*, LiteralListNode* arguments) {
    const ColumnDescriptor* column = nullptr;
    int32_t index = 0;
    CursorRecord* cursor = cursor_and_column(arguments, &column, &index);
    // The named column is hidden along with those after it: with 10 columns, column 4 has index 3,
    // so 7 are hidden and cols gives 3.
    if (cursor != nullptr) cursor->hidden_count = static_cast<int16_t>(cursor->column_count - index);
    return nullptr;
}

Literal* updaterow(Literal*, LiteralListNode* arguments) {
    int32_t index = -1;
    LiteralListNode* rest = nullptr;
    CursorRecord* cursor = check_cursor_column(&index, &rest, arguments);
    if (cursor == nullptr) return nullptr;
    return store_rest(cursor, client::prepare_update_row(cursor), index, rest);
}

Literal* insertrow(Literal*, LiteralListNode* arguments) {
    LiteralListNode* rest = nullptr;
    // Without a column to resolve, the rest starts straight after the cursor and its values fill
    // the row from column 0.
    CursorRecord* cursor = check_cursor_column(nullptr, &rest, arguments);
    if (cursor == nullptr) return nullptr;
    // A refused change gives a null row and still goes through store_rest, which frees the values.
    uint8_t* row = changeable(cursor) ? client::cursor_insert_row(cursor) : nullptr;
    return store_rest(cursor, row, 0, rest);
}

Literal* deleterow(Literal*, LiteralListNode* arguments) {
    CursorRecord* cursor = check_cursor(arguments);
    if (cursor == nullptr || !changeable(cursor)) return nullptr;
    if (const int16_t code = client::rp_delete_row(cursor); code != kOk) vm::i_error(code);
    return nullptr;
}

}  // namespace qx::syslib
