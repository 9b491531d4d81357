/*
 * Parses the RETURNING part of an insert and provides the cursor that receives the returned
 * columns. return_row collects the column ids, describes them, creates the cursor object and
 * writes the column numbers into the insert's record. The ReturningCursor it fills carries the
 * symbol and the object to assign_returning_cursor, which has to run afterwards because it puts
 * that object into the variable.
 */
#include <cstring>

#include "client/cursors/cursor_class.h"
#include "client/cursors/cursor_record.h"
#include "client/cursors/result_pages.h"
#include "client/dml/dml_statements.h"
#include "client/select/column_id_group.h"
#include "client/translation/token_reading.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/base/statement_header.h"
#include "common/memory/small_objects.h"
#include "dal/errors/runtime_errors.h"
#include "dal/literals/object_literals.h"
#include "dal/names/database_alias.h"
#include "dal/objects/system_classes.h"
#include "dal/symbols/symbol_values.h"
#include "dal/vm/statement_operands.h"
#include "query/dml/dml_layout.h"
#include "values/dal_services.h"

namespace qx {

namespace df = dml_fields;
using translate::at;

namespace {

// The Cursor of the returned columns (descriptors taken) into the variable; 1, or 0
// after the error.
int make_returning_cursor(DatabaseAlias* alias, const char* cursor_name, ColumnDescriptor* columns, int16_t count,
                          uint32_t row_length, ReturningCursor* out) {
    Symbol* symbol = nullptr;
    DalObject* previous = nullptr;
    if (!client::prepare_cursor(cursor_name, &symbol, &previous)) {
        // The descriptors have not been handed over yet, so they are freed here. After the call of
        // new_cursor_object they are no longer this function's to free.
        free_memory(columns);
        return 0;
    }
    DalObject* object = client::new_cursor_object(alias != nullptr ? alias->client_id : 0, row_length, count, 0,
                                                  kCursorScrollable, 0, columns, nullptr);
    if (object == nullptr) return 0;
    // The variable itself is not assigned yet; symbol and object wait here for
    // assign_returning_cursor.
    out->symbol = symbol;
    out->object = object;
    out->row_length = row_length;
    out->visible = count;
    return 1;
}

}  // namespace

// Expects RETURNING as the current token. On every failure the record keeps its old column list,
// because that is replaced only after the cursor exists.
int return_row(const DmlTarget& target, TreeStatement* record, ReturningCursor* out) {
    *out = ReturningCursor{};
    vm::i_next_token();  // RETURNING
    std::vector<int16_t> ids;
    if (at(kUnitLeftParen)) {
        if (!column_id_group(target.dictionary, target.table, kPrivilegeSelect, &ids)) return 0;
    } else {
        // Without a list the whole table is returned, which needs the select privilege on all
        // columns. A table of 3 columns gives the ids 1, 2, 3.
        if (!translate::check_all_column_privileges(target.node, kPrivilegeSelect)) return 0;
        const int32_t n = client::get_table_columns(target.dictionary, target.table);
        for (int32_t c = 1; c <= n; ++c) ids.push_back(static_cast<int16_t>(c));
    }
    // Stays empty when INTO or the name after it is absent, and is passed on like that.
    char cursor_name[kObjectNameSize] = {};
    if (at(kUnitInto)) {
        vm::i_next_token();
        if (translate::at_name()) {
            translate::copy_name(cursor_name, sizeof cursor_name, translate::token_text());
            vm::i_next_token();
        }
    }
    const auto count = static_cast<int16_t>(ids.size());
    // One element more than needed keeps the requested size above zero for an empty list. With 4
    // ids this asks for 5 descriptors and 10 bytes of numbers.
    auto* columns = static_cast<ColumnDescriptor*>(calloc_memory(ids.size() + 1, sizeof(ColumnDescriptor)));
    auto* numbers = static_cast<uint16_t*>(alloc_memory(2 * (ids.size() + 1)));
    if (columns == nullptr || numbers == nullptr) {
        free_memory(columns);
        free_memory(numbers);
        vm::i_error(kOutOfMemory);
        return 0;
    }
    for (int16_t i = 0; i < count; ++i) {
        client::get_column_description_item(&columns[i], target.name, target.dictionary, target.table, ids[i]);
        numbers[i] = static_cast<uint16_t>(ids[i]);
    }
    // Needs the descriptors filled by the loop above, since the row length is derived from them.
    const uint32_t row_length = calc_offsets(count, columns);
    if (!make_returning_cursor(target.alias, cursor_name, columns, count, row_length, out)) {
        free_memory(numbers);
        return 0;
    }
    // From here the record owns the numbers; the old list has to go first or it would leak.
    free_memory(record->columns);
    record->columns = numbers;
    record->column_count = static_cast<uint16_t>(count);
    store_le16(record->record + df::kInsertReturnCount, static_cast<uint16_t>(count));
    store_le32(record->record + statement_header::kLength, 0);
    return 1;
}

int assign_returning_cursor(ReturningCursor* cursor) {
    Literal* value = vm::new_object_literal(vm::system_cursor_class(), cursor->object);
    // Done before the null check, so this reference is given up on failure too.
    dereference_object(cursor->object);  // the literal holds it now
    cursor->object = nullptr;
    if (value == nullptr || vm::assign_symbol(cursor->symbol, value, nullptr) == nullptr) {
        cursor->symbol = nullptr;
        return 0;
    }
    // Read back from the variable, which now holds the cursor. After a failure both symbol and
    // object are null instead.
    cursor->object = client::cursor_object_of(cursor->symbol);
    return 1;
}

}  // namespace qx
