/*
 * Resolves the column a DAL statement names and reads or writes it in the cursor's current row.
 * Reading goes from the cursor literal to its record, then to a 0-based index and column_literal.
 * Writing takes the same way to the index, then prepare_update_row checks the cursor and hands out
 * the row, and the values are converted and copied in. A null or zero result at one step ends the
 * work there.
 */
#include "client/cursors/cursor_columns.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "client/cursors/cursor_class.h"
#include "client/cursors/row_access.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/text/object_names.h"
#include "dal/errors/runtime_errors.h"
#include "dal/objects/object_access.h"
#include "dal/vm/statement_operands.h"
#include "values/literal_algebra.h"
#include "values/type_word.h"

namespace qx::client {

namespace {

bool is_blob(uint32_t code) {
    return code == kTypeLongbin || code == kTypeLongchar;
}

bool is_text(uint32_t code) {
    return code == kTypeUnicode || code == kTypeCstring || code == kTypeChar || code == kTypeVarchar;
}

// Stores a converted, counted-by-nobody value into the row (rule 3).
void store_value(const CursorRecord* cursor, uint8_t* row, const ColumnDescriptor& column, const Literal* value) {
    const uint32_t code = type_code(column.type);
    const uint32_t length = type_length(column.type);
    // Both the null byte and the value must lie inside the row; a descriptor pointing past it
    // stores nothing.
    if (column.null_offset >= cursor->row_length || column.value_offset + length > cursor->row_length) return;
    uint8_t* at = row + column.value_offset;
    // The old blob is given up before its null byte and reference are overwritten, since
    // afterwards it could no longer be found.
    if (is_blob(code) && row[column.null_offset] == 0) free_client_blob(at);
    const bool null = literal_is_null(value);
    row[column.null_offset] = null ? 1 : 0;
    if (null) return;
    const uint8_t* bytes = literal_value(value);
    uint32_t n = std::min(length, type_length(value->type));
    // These values carry a 2-byte count in front, so only the used part is copied: a count of 5 in
    // a column of length 12 gives min(12, 5 + 2) = 7 bytes.
    if (code == kTypeVarchar || code == kTypeVarbin) n = std::min<uint32_t>(length, load_le16(bytes) + 2u);
    std::memcpy(at, bytes, n);
    if (is_blob(code)) reference_client_blob(at);
}

}  // namespace

bool cursor_changeable(const CursorRecord* cursor) {
    return cursor->end_of_data && cursor->kind == kCursorScrollable;
}

int32_t cursor_column_index(const CursorRecord* cursor, const Literal* column) {
    if (column == nullptr) {
        vm::i_error(kWrongParameterCount);
        return -1;
    }
    if (literal_holds_reference(column)) {
        vm::i_error(kIllegalOperationType);
        return -1;
    }
    if (literal_is_null(column)) {
        vm::i_error(kValueIsNull);
        return -1;
    }
    // Hidden columns are counted off the end: 5 columns with 2 hidden leave indexes 0 to 2, so a
    // hidden name is unknown and the number 4 is out of range.
    const int32_t visible = cursor->column_count - cursor->hidden_count;
    const uint32_t code = type_code(column->type);
    if (code == kTypeObjname) {
        const char* text = reinterpret_cast<const char*>(literal_value(column));
        // A name may fill its type length without a closing zero, hence the bounded length.
        const std::string name(text, strnlen(text, type_length(column->type)));
        for (int32_t i = 0; i < visible && cursor->columns != nullptr; ++i)
            if (objname_cmp(cursor->columns[i].name, name.c_str()) == 0) return i;
        vm::i_error_with_item(kUnknownColumnAlias, name.c_str());
        return -1;
    }
    if (is_text(code) || code == kTypeBin || code == kTypeVarbin) {
        vm::i_error(kBadParameterType);
        return -1;
    }
    int32_t n = 0;
    Literal* copy = copy_literal(column);
    if (copy == nullptr || !vm::integer_value(copy, &n)) return -1;
    if (n < 1 || n > visible) {
        vm::i_error(kCursorColumnOutOfRange);
        return -1;
    }
    return n - 1;
}

uint8_t* prepare_update_row(CursorRecord* cursor) {
    // The page is made flat only when cursor and position both allow a change, and the row address
    // is taken after that step.
    int16_t code = kOk;
    if (!cursor_changeable(cursor)) code = kMotionNotSupported;
    else if (cursor->position == kBeforeFirstRow) code = kNoFetchYet;
    else if (cursor->position != kOnRow) code = kFetchPastLast;
    else code = rp_uncompress_page(cursor);
    uint8_t* row = nullptr;
    if (code == kOk) code = cursor_row_data(cursor, &row);
    if (code != kOk) {
        vm::i_error(code);
        return nullptr;
    }
    return row;
}

// Values stored before a failed conversion stay in the row. With 3 visible columns, first 1 and
// count 4, values 0 and 1 go to columns 1 and 2, and the loop ends at 1 + 2 = 3.
int set_cursor_columns(CursorRecord* cursor, uint8_t* row, int32_t first, Literal* const* values, int32_t count) {
    const int32_t visible = cursor->column_count - cursor->hidden_count;
    for (int32_t i = 0; i < count && first + i < visible; ++i) {
        if (values[i] == nullptr) continue;
        const ColumnDescriptor& column = cursor->columns[first + i];
        Literal* copy = copy_literal(values[i]);
        Literal* converted = copy != nullptr ? convert_literal(column.type, copy) : nullptr;
        if (converted == nullptr) return 0;
        store_value(cursor, row, column, converted);
        free_literal(converted);
    }
    return 1;
}

int set_cursor_column(CursorRecord* cursor, uint8_t* row, int32_t index, Literal* value) {
    const int stored = set_cursor_columns(cursor, row, index, &value, 1);
    // Freed after a failed store too, so the caller must not use the value again whatever the
    // result.
    free_literal(value);
    return stored;
}

Literal* cursor_column_value(Literal* cursor_literal, Literal* column) {
    CursorRecord* cursor = cursor_of(vm::use_cursor_literal(1, cursor_literal));
    if (cursor == nullptr) return nullptr;
    const int32_t index = cursor_column_index(cursor, column);
    return index < 0 ? nullptr : column_literal(cursor, index);
}

int store_cursor_column(Literal* cursor_literal, Literal* column, Literal* value) {
    CursorRecord* cursor = cursor_of(vm::use_cursor_literal(1, cursor_literal));
    if (cursor == nullptr) return 0;
    const int32_t index = cursor_column_index(cursor, column);
    // The column is resolved first, so a bad name or number leaves the page as it was.
    uint8_t* row = index < 0 ? nullptr : prepare_update_row(cursor);
    return row != nullptr ? set_cursor_columns(cursor, row, index, &value, 1) : 0;
}

}  // namespace qx::client
