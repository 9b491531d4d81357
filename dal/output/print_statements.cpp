/*
 * Runs the PRINT statements by reading their operands from the current token stream, building a
 * literal list or output items, and handing these to the output queue. The literal-based
 * statements gather values through collect_values or pair names with values themselves, and finish
 * in literal_list_output. The cursor-based ones first resolve a cursor through statement_cursor,
 * then queue a copied row, the counted cursor itself, or rows built here that describe its
 * columns. Tokens are consumed in order from shared state, so the helpers must be called in the
 * order the statement is written.
 */
#include "dal/output/print_statements.h"

#include <cstring>

#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/errors/runtime_errors.h"
#include "dal/literals/allocation.h"
#include "dal/output/output_delivery.h"
#include "dal/output/output_queue.h"
#include "dal/process/dal_process.h"
#include "dal/services/client_services.h"
#include "dal/services/library_services.h"
#include "dal/symbols/symbol.h"
#include "dal/symbols/symbol_lookup.h"
#include "dal/vm/statement_operands.h"
#include "dal/vm/value_stack.h"
#include "values/token_stream.h"

namespace qx::vm {

namespace {

constexpr int16_t kModePrint = 0;
constexpr int16_t kModePrintf = 2;
constexpr char kCurrentCursor[] = "$cursor";

// The values of the statement's placeholders, in order, up to the end.
LiteralListNode* collect_values() {
    // Null comes back both for a statement without values and after running out of memory; only
    // the second raises an error, so callers take null as nothing to print.
    LiteralListNode* first = nullptr;
    LiteralListNode* last = nullptr;
    while (current.token != nullptr && !at_token(kTokenEnd)) {
        if (!at_token(kTokenPushedValue)) {
            i_next_token();
            continue;
        }
        Literal* value = expression(0);
        LiteralListNode* node = append_literal_list(last, value);
        // The value did not get into the list, so freeing the list alone would leave it behind.
        if (node == nullptr) {
            free_literal(value);
            free_literal_list(first);
            i_error(kOutOfMemory);
            return nullptr;
        }
        last = node;
        if (first == nullptr) first = node;
    }
    return first;
}

bool is_text(const Literal* value) {
    const uint32_t code = type_code(value->type);
    return code == kTypeObjname || code == kTypeCstring || code == kTypeChar ||
           code == kTypeVarchar || code == kTypeUnicode;
}

Literal* name_literal(const char* name) {
    const auto n = static_cast<uint32_t>(std::strlen(name));
    // The length counts the terminating zero: the name "abc" becomes a CSTRING of length 4.
    return new_basic_literal(make_type_word(kTypeCstring, 0, n + 1), name);
}

// Rule 2: the cursor of the statement, or null after raising the error.
void* statement_cursor() {
    i_next_token();  // the keyword
    const char* name = at_token(kTokenName) ? identifier_ptr() : nullptr;
    Symbol* symbol = name != nullptr ? find_symbol(0, name, nullptr, nullptr)
                                     : current.process->cursor_symbol;
    void* cursor = symbol != nullptr ? symbol_cursor(symbol) : nullptr;
    // A name that is not found and a symbol that has no cursor both end here; the error shows the
    // name as written, or "$cursor" when none was given.
    if (cursor == nullptr) i_error_with_item(kNoSuchSymbol, name != nullptr ? name : kCurrentCursor);
    return cursor;
}

// The bytes a row of these columns spans.
uint32_t row_span(const ColumnDescriptor* columns, int32_t n) {
    // The end is the highest byte reached by a value or its null byte, whatever the column order.
    // With a 4-byte value at 0 and its null byte at 4, then a 10-byte value at 8 and its null byte
    // at 18, the end goes 4, 5, 18, 19. No columns give 0.
    uint32_t end = 0;
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t value_end = columns[i].value_offset + type_length(columns[i].type);
        if (value_end > end) end = value_end;
        if (columns[i].null_offset + 1 > end) end = columns[i].null_offset + 1;
    }
    return end;
}

// The size n is in bytes, not elements. A failed allocation returns null without raising an error,
// so callers must test the result.
template <class T>
T* copy_of(const T* source, size_t n) {
    auto* copy = static_cast<T*>(allocate(n));
    if (copy != nullptr && n > 0) std::memcpy(copy, source, n);
    return copy;
}

// The PRINTINFO descriptor block: nr, name, type, length, scale, width.
constexpr int32_t kInfoColumns = 6;
constexpr TypeWord kSmint = make_type_word(kTypeInt, 0, 2);
constexpr TypeWord kName = make_type_word(kTypeVarchar, 0, 33);
// The order is shared by these names, the types array in p_printinfo_stat and the block indices 0
// to 5 used there to fill a row; change all three together.
constexpr const char* kInfoNames[kInfoColumns] = {"nr", "name", "type", "length", "scale", "width"};

// The column must be a 2-byte integer and the value must fit in 16 bits. Clearing the null byte
// marks the value as present.
void put_smint(uint8_t* row, const ColumnDescriptor& column, int32_t value) {
    store_value<int16_t>(row + column.value_offset, static_cast<int16_t>(value));
    row[column.null_offset] = 0;
}

}  // namespace

int p_print_stat() {
    i_next_token();
    if (LiteralListNode* values = collect_values()) literal_list_output(values, kModePrint, 1);
    return 0;
}

int p_printf_stat() {
    i_next_token();
    LiteralListNode* values = collect_values();
    if (values == nullptr) return 0;
    const Literal* first = values->literal;
    // A NULL INT in first place sends the values on unformatted, while a NULL VARCHAR still counts
    // as text and goes to format.
    const bool unformatted = first != nullptr && literal_is_null(first) && !is_text(first);
    if (!unformatted) {
        Literal* text = format(values);
        if (text == nullptr) return 0;
        values = append_literal_list(nullptr, text);
        if (values == nullptr) {
            free_literal(text);
            i_error(kOutOfMemory);
            return 0;
        }
    }
    literal_list_output(values, kModePrintf, 1);
    return 0;
}

int p_print_set_local() {
    i_next_token();  // SET
    i_next_token();  // LOCAL
    const char* name = identifier_ptr();
    if (name == nullptr) return 0;
    Literal* label = name_literal(name);
    // Tokens between the name and the value are skipped. If the end comes first, the label is
    // paired with a null literal pointer.
    while (current.token != nullptr && !at_token(kTokenEnd) && !at_token(kTokenPushedValue))
        i_next_token();
    Literal* value = at_token(kTokenPushedValue) ? expression(0) : nullptr;
    LiteralListNode* list = append_literal_list(nullptr, label);
    if (list == nullptr || append_literal_list(list, value) == nullptr) {
        free_literal_list(list);
        // Once the first append has worked, the label belongs to the list and was freed with it;
        // only when there is no list does it need freeing here. The value is in no list on either
        // path.
        if (list == nullptr) free_literal(label);
        free_literal(value);
        i_error(kOutOfMemory);
        return 0;
    }
    literal_list_output(list, kModePrint, 1);
    return 0;
}

int p_print_return_local() {
    i_next_token();  // RETURNING
    i_next_token();  // LOCAL
    LiteralListNode* first = nullptr;
    LiteralListNode* last = nullptr;
    uint32_t position = 0;
    while (current.token != nullptr && !at_token(kTokenEnd)) {
        const char* name = identifier_ptr();
        if (name == nullptr) {
            i_next_token();
            continue;
        }
        // The position advances only for names, not for skipped tokens, so the names a and b take
        // positions 0 and 1 and the list becomes a, value 0, b, value 1.
        Literal* value = get_local_value(position++, 1);
        LiteralListNode* label = append_literal_list(last, name_literal(name));
        if (first == nullptr) first = label;
        LiteralListNode* node = label != nullptr ? append_literal_list(label, value) : nullptr;
        if (node == nullptr) {
            free_literal_list(first);
            i_error(kOutOfMemory);
            return 0;
        }
        last = node;
    }
    if (first != nullptr) literal_list_output(first, kModePrint, 1);
    return 0;
}

int p_printrow_stat() {
    void* cursor = statement_cursor();
    if (cursor == nullptr) return 0;
    const uint8_t* row = nullptr;
    const int16_t code = cursor_row_data(cursor, &row);
    if (code != kOk) {
        i_error(code);
        return 0;
    }
    const ColumnDescriptor* columns = nullptr;
    const int32_t n = cursor_columns(cursor, &columns);
    const uint32_t span = row_span(columns, n);
    OutputItem* item = new_output_item(kItemRow);
    // The item gets its own descriptors and row bytes instead of pointers into the cursor, so
    // moving the cursor before delivery cannot change what is printed. Each step runs only if the
    // one before succeeded, which lets the single null test on the copy cover all three
    // allocations.
    ColumnDescriptor* descriptors = item != nullptr ? copy_of(columns, n * sizeof(ColumnDescriptor)) : nullptr;
    uint8_t* copy = descriptors != nullptr ? copy_of(row, span) : nullptr;
    if (copy == nullptr) {
        free_memory(descriptors);
        free_memory(item);
        return 0;
    }
    item->word_a = kRowOwnsDescriptors;
    item->descriptors = descriptors;
    item->columns = n;
    item->row = copy;
    item->database_id = cursor_database_id(cursor);
    add_output(item, span + n * sizeof(ColumnDescriptor), 1);
    return 0;
}

int p_printall_stat() {
    void* cursor = statement_cursor();
    if (cursor == nullptr) return 1;
    const int16_t positioned = rp_first_row(cursor);
    // Result 0 is returned only here, while the page is outstanding; every other path, errors
    // included, returns 1. Nothing has been queued yet, so running the statement again prints
    // nothing twice.
    if (positioned == kWaitAndRetry) {
        get_next_page_from_dataserver(cursor);
        return 0;
    }
    if (positioned != kOk) {
        i_error(positioned);
        return 1;
    }
    OutputItem* item = new_output_item(kItemCursor);
    if (item == nullptr) return 1;
    // The item points at the cursor and its column descriptors rather than at copies, so it needs
    // a reference of its own while it waits in the queue.
    reference_cursor(cursor);
    item->cursor = cursor;
    item->columns = cursor_columns(cursor, &item->descriptors);
    item->database_id = cursor_database_id(cursor);
    add_output(item, 0, 1);
    return 1;
}

int p_printinfo_stat() {
    DalProcess* p = current.process;
    void* cursor = statement_cursor();
    if (cursor == nullptr) return 0;
    const ColumnDescriptor* columns = nullptr;
    const int32_t n = cursor_columns(cursor, &columns);
    auto* block = static_cast<ColumnDescriptor*>(zallocate(kInfoColumns * sizeof(ColumnDescriptor)));
    if (block == nullptr) return 0;
    const TypeWord types[kInfoColumns] = {kSmint, kName, kSmint, kSmint, kSmint, kSmint};
    for (int32_t i = 0; i < kInfoColumns; ++i) {
        // The block was allocated zeroed and the copy stops one byte short of the field, so the
        // name stays terminated.
        std::strncpy(block[i].name, kInfoNames[i], sizeof block[i].name - 1);
        block[i].type = types[i];
    }
    // The offsets must be set before any row is filled, since put_smint and the name copy below
    // place their bytes by them.
    const uint32_t row_length = calc_offsets(kInfoColumns, block);
    if (row_length == 0) {
        free_memory(block);
        i_error(kFunctionNotImplemented);
        return 0;
    }
    OutputItem* last = nullptr;
    for (int32_t c = 0; c < n; ++c) {
        OutputItem* item = new_output_item(kItemRow);
        auto* row = item != nullptr ? static_cast<uint8_t*>(zallocate(row_length)) : nullptr;
        // Running out of memory ends the loop but keeps the rows already queued; the last of them
        // still takes over the block.
        if (row == nullptr) {
            free_memory(item);
            break;
        }
        const ColumnDescriptor& column = columns[c];
        put_smint(row, block[0], c + 1);
        const size_t name_length = strnlen(column.name, sizeof column.name);
        // A VARCHAR value is a 2-byte length followed by its characters: for the column name "id"
        // the length 2 is stored first, then the two letters at offset 2.
        store_value<uint16_t>(row + block[1].value_offset, static_cast<uint16_t>(name_length));
        std::memcpy(row + block[1].value_offset + 2, column.name, name_length);
        row[block[1].null_offset] = 0;
        put_smint(row, block[2], internal_to_cl1_type(column.type));
        put_smint(row, block[3], internal_type_cl1_size(column.type));
        put_smint(row, block[4], static_cast<int32_t>(type_scale(column.type)));
        put_smint(row, block[5], static_cast<int32_t>(internal_type_cl1_width(column.type)));
        item->descriptors = block;
        item->columns = kInfoColumns;
        item->row = row;
        if (!add_output(item, row_length, 0)) break;
        last = item;
    }
    // Rule 4: the rows were queued without delivery, so the last one is still there.
    if (last != nullptr)
        last->word_a |= kRowOwnsDescriptors;
    else
        free_memory(block);
    // Delivery has to wait until the last row is marked as owner, because the rows all point at
    // the one block until then.
    if (p->output_callback != nullptr) send_output();
    return 0;
}

}  // namespace qx::vm
