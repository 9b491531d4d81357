/*
 * Implements the system class Cursor: its source text, the native hooks which that text names, and
 * the record an object of the class carries as its payload. The hooks create, clone and free the
 * record, and cursor_of is the checked way from an object to it. new_cursor_object makes an
 * instance and fills its record; set_cursor builds on it, adds a first page and assigns the cursor
 * to a variable. Failed copies and constructions are cleaned up by dropping the object's
 * reference, which leaves the freeing to the final hook.
 */
#include "client/cursors/cursor_class.h"

#include <algorithm>
#include <cstring>

#include "client/aliases/database_aliases.h"
#include "client/cursors/result_pages.h"
#include "client/cursors/row_motions.h"
#include "client/dictionary/dictionary_accessors.h"
#include "client/select/select_statement.h"
#include "values/type_word.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/literals/allocation.h"
#include "dal/classes/instances.h"
#include "dal/errors/runtime_errors.h"
#include "dal/objects/object_access.h"
#include "dal/literals/object_literals.h"
#include "dal/objects/system_classes.h"
#include "dal/services/result_page_layout.h"
#include "dal/symbols/symbol_values.h"
#include "values/dal_services.h"
#include "values/unicode/conversion_table.h"

namespace qx::client {

namespace {

// The names after "native" must match the rows of kCursorHooks letter for letter; cursor_hook
// answers null for a name it does not find.
constexpr const char kCursorText[] =
    "class Cursor extends Object {\n"
    "\tpublic native void sys_init() $initialize_cursor;\n"
    "\tpublic native void sys_reach() $reach_cursor;\n"
    "\tpublic native void sys_final() $finalize_cursor;\n"
    "\tpublic native void sys_clone() $clone_cursor;\n"
    "\tpublic native void sys_fixup() $fixup_cursor;\n"
    "}\n";

// The cast drops the signature, and the hooks differ in theirs: init returns an int, clone takes
// two objects. Whoever calls one must cast it back to its real type first.
template <class F>
SystemHook hook(F function) {
    return reinterpret_cast<SystemHook>(function);
}

struct CursorHookRow {
    const char* name;
    SystemHook hook;
};

const CursorHookRow kCursorHooks[] = {
    {"$initialize_cursor", hook(sys_init_cursor)},
    {"$reach_cursor", hook(sys_reach_cursor)},
    {"$finalize_cursor", hook(sys_final_cursor)},
    {"$clone_cursor", hook(sys_clone_cursor)},
    {"$fixup_cursor", hook(sys_fixup_cursor)},
};

// n counts bytes, not elements. An empty block still takes one byte, so a null result for a
// non-null source means only that memory ran out; the callers rely on that.
template <class T>
T* copy_bytes(const T* source, size_t n) {
    if (source == nullptr) return nullptr;
    auto* copy = static_cast<T*>(allocate(n == 0 ? 1 : n));
    if (copy != nullptr) std::memcpy(copy, source, n);
    return copy;
}

// The key's 16-bit entries follow the header directly: a count of 3 adds 6 bytes.
size_t key_block_size(const uint8_t* block) {
    return sizeof(PrimaryKeyBlock) +
           sizeof(uint16_t) * reinterpret_cast<const PrimaryKeyBlock*>(block)->count;
}

// The bytes a page copy takes: a compressed page by its length, a flat one by its rows.
size_t page_copy_size(const CursorRecord* cursor, const ResultPage* page) {
    if (page_compressed(page)) return page->length;
    return 40 + static_cast<size_t>(page_row_count(page)) * cursor->row_length;
}

// A copied row repeats the blob values of its source, so each needs a reference of its own. Only
// long columns that are not NULL count (null byte 0), and both offsets are checked against the row
// length before the row is read. Compressed pages are passed over, as their rows cannot be
// addressed this way.
void reference_page_blobs(const CursorRecord* cursor, const ResultPage* page) {
    if (page_compressed(page) || cursor->columns == nullptr) return;
    for (uint32_t r = 0; r < page_row_count(page); ++r) {
        const uint8_t* row = page_row(cursor, page, r);
        for (int16_t i = 0; i < cursor->column_count; ++i) {
            const ColumnDescriptor& column = cursor->columns[i];
            const uint32_t code = type_code(column.type);
            if ((code == kTypeLongbin || code == kTypeLongchar) && column.null_offset < cursor->row_length &&
                row[column.null_offset] == 0 && column.value_offset + type_length(column.type) <= cursor->row_length)
                reference_client_blob(row + column.value_offset);
        }
    }
}

// Copies the pages in order, the current page and row mapped onto the copies.
bool copy_pages(CursorRecord* to, const CursorRecord* from) {
    for (const ResultPage* page = from->first_page; page != nullptr; page = page->next) {
        const size_t size = page_copy_size(from, page);
        auto* copy = static_cast<ResultPage*>(calloc_memory(1, sizeof(ResultPage)));
        uint8_t* bytes = copy != nullptr ? copy_bytes(page->bytes, size) : nullptr;
        if (bytes == nullptr) {
            // This page is not linked yet and must be freed here. Pages linked earlier stay with
            // the target record, whose owner frees them.
            free_memory(copy);
            return false;
        }
        copy->bytes = bytes;
        // The length is that of the copy, which can be shorter than the source page's.
        copy->length = static_cast<uint32_t>(size);
        copy->previous = to->last_page;
        if (to->last_page != nullptr) to->last_page->next = copy;
        else to->first_page = copy;
        to->last_page = copy;
        reference_page_blobs(from, copy);
        if (page == from->current_page) {
            to->current_page = copy;
            // The row keeps its distance from the page start: a current row at byte 240 of the
            // source becomes byte 240 of the copy.
            if (from->current_row != nullptr) to->current_row = bytes + (from->current_row - page->bytes);
        }
    }
    return true;
}

}  // namespace

UpdateDescriptor* copy_upd_desc(const UpdateDescriptor* update) {
    if (update == nullptr) return nullptr;
    const size_t size = sizeof(UpdateDescriptor) + sizeof(int16_t) * update->selected_count;
    UpdateDescriptor* copy = copy_bytes(update, size);
    if (copy == nullptr) return nullptr;
    // The byte copy brought the source's pointers along. They are cleared before anything can
    // fail, or free_update_descriptor would free blocks that still belong to the source.
    copy->named_ids = nullptr;
    copy->key_block = nullptr;
    // A part the source lacks counts as copied; only a failed allocation makes either flag false.
    const bool named_ok = update->named_ids == nullptr ||
                          (copy->named_ids = copy_bytes(update->named_ids,
                                                        sizeof(int16_t) * std::max<int16_t>(update->named_count, 0))) != nullptr;
    const bool key_ok = update->key_block == nullptr ||
                        (copy->key_block = copy_bytes(update->key_block, key_block_size(update->key_block))) != nullptr;
    if (!named_ok || !key_ok) {
        free_update_descriptor(copy);
        return nullptr;
    }
    return copy;
}

// On success the given object comes back with a record of its own. On failure its reference is
// dropped, the error is raised and the result is null, so the caller must not use the object
// again. A source that is no cursor leaves the object unchanged.
DalObject* sys_clone_cursor(DalObject* copy, DalObject* source) {
    const CursorRecord* from = cursor_of(source);
    if (copy == nullptr || from == nullptr) return copy;
    auto* to = static_cast<CursorRecord*>(calloc_memory(1, sizeof(CursorRecord)));
    if (to == nullptr) {
        dereference_object(copy);
        vm::i_error(kOutOfMemory);
        return nullptr;
    }
    to->immediate_release = from->immediate_release;
    to->byte_swap = from->byte_swap;
    to->client_id = from->client_id;
    // The conversion table is shared, not copied; the reference taken here is given back in
    // sys_final_cursor.
    to->conversion_table = from->conversion_table != nullptr ? ReferenceConversionTable(from->conversion_table) : nullptr;
    to->answer_size = from->answer_size;
    to->row_length = from->row_length;
    to->hidden_count = from->hidden_count;
    to->column_count = from->column_count;
    to->kind = from->kind;
    to->position = from->position;
    to->row_index = from->row_index;
    to->row_number = from->row_number;
    to->rows_received = from->rows_received;
    to->row_limit = from->row_limit;
    // The clone owns just the pages copied below and takes over no request in flight, so it starts
    // at the end of its data.
    to->end_of_data = 1;
    if (to->rows_received < 0) to->rows_received = 0;
    // Kind and payload are set before the copies that can fail, so the final hook finds the record
    // and frees a half-filled one.
    copy->kind = kObjectCursor;
    copy->payload = to;
    // A negative count is raised to 0 first; converted to size_t it would become a huge size.
    const size_t columns = sizeof(ColumnDescriptor) * static_cast<size_t>(std::max<int16_t>(from->column_count, 0));
    to->columns = copy_bytes(from->columns, columns);
    to->update_descriptor = copy_upd_desc(from->update_descriptor);
    const bool ok = (from->columns == nullptr || to->columns != nullptr) &&
                    (from->update_descriptor == nullptr || to->update_descriptor != nullptr) && copy_pages(to, from);
    if (!ok) {
        dereference_object(copy);  // its final hook frees what was copied
        vm::i_error(kOutOfMemory);
        return nullptr;
    }
    return copy;
}


const char* create_system_cursor_class() {
    return kCursorText;
}

SystemHook cursor_hook(const char* name) {
    if (name == nullptr) return nullptr;
    for (const CursorHookRow& row : kCursorHooks)
        if (std::strcmp(row.name, name) == 0) return row.hook;
    return nullptr;
}

// On failure the object is left without a cursor payload, which new_cursor_object detects through
// cursor_of.
int sys_init_cursor(DalObject* object) {
    auto* cursor = static_cast<CursorRecord*>(calloc_memory(1, sizeof(CursorRecord)));
    if (cursor == nullptr) {
        vm::i_error(kOutOfMemory);
        return 0;
    }
    object->kind = kObjectCursor;
    object->payload = cursor;
    rp_init(cursor);
    return 1;
}

void sys_final_cursor(DalObject* object) {
    CursorRecord* cursor = cursor_of(object);
    if (cursor == nullptr) return;
    // This runs first, while the columns and the conversion table still exist; the record goes
    // last because each step reads from it.
    deactivate_cursor(cursor, cursor->immediate_release ? 0 : 1);
    if (cursor->conversion_table != nullptr) ReleaseConversionTable(cursor->conversion_table);
    free_memory(cursor->columns);
    free_update_descriptor(cursor->update_descriptor);
    free_memory(cursor);
    // With the payload null, cursor_of answers null and a second call returns at once.
    object->payload = nullptr;
}

// The empty hooks are here because the class text names them and each name needs an entry in the
// table.
void sys_reach_cursor(DalObject*) {}

void sys_fixup_cursor(DalObject*) {}

CursorRecord* cursor_of(const DalObject* object) {
    return object != nullptr && object->kind == kObjectCursor ? static_cast<CursorRecord*>(object->payload)
                                                              : nullptr;
}

// The result is borrowed: no reference is taken for the caller, and the object lasts only as long
// as the variable holds it.
DalObject* cursor_object_of(Symbol* symbol) {
    if (symbol == nullptr) return nullptr;
    Literal* value = vm::get_symbol_data(0, symbol, nullptr);
    DalObject* object = vm::this_object(value);
    // A system variable ($errorstack) is read as a copy, counted by nobody: the
    // variable's own value keeps the object.
    free_literal(value);
    return cursor_of(object) != nullptr ? object : nullptr;
}

// Takes over columns and update_descriptor in every case; on failure they are freed here, so the
// caller must not free them again. On success the caller holds one reference and has to drop it.
DalObject* new_cursor_object(uint32_t client_id, uint32_t row_length, int16_t column_count,
                             int16_t hidden_count, uint8_t kind, int32_t row_limit,
                             ColumnDescriptor* columns, UpdateDescriptor* update_descriptor) {
    ConversionTable* table = nullptr;
    if (client_id != 0) get_database_conv_table(client_id, &table);
    DalObject* cursor_class = vm::system_cursor_class();
    DalObject* object = cursor_class != nullptr ? vm::new_instance(cursor_class, 0) : nullptr;
    CursorRecord* cursor = cursor_of(object);
    if (cursor == nullptr) {
        // Only the missing class is reported here; a record that could not be allocated was
        // already reported by sys_init_cursor.
        if (cursor_class == nullptr) vm::i_error(kNoOpenConnection);
        if (object != nullptr) dereference_object(object);
        free_memory(columns);
        free_update_descriptor(update_descriptor);
        return nullptr;
    }
    cursor->client_id = client_id;
    cursor->conversion_table = table != nullptr ? ReferenceConversionTable(table) : nullptr;
    cursor->row_length = row_length;
    cursor->column_count = column_count;
    cursor->hidden_count = hidden_count;
    cursor->kind = kind;
    cursor->columns = columns;
    cursor->update_descriptor = update_descriptor;
    cursor->answer_size = 45560;
    // A row_limit of 0 keeps the value the record was initialised with, and if that is 0 too the
    // limit becomes 1, so it does not stay 0.
    if (row_limit != 0) cursor->row_limit = row_limit;
    if (cursor->row_limit == 0) cursor->row_limit = 1;
    return object;
}

void* set_cursor(Symbol* variable, CallFrame*, int32_t column_count, uint32_t row_length,
                 ColumnDescriptor* descriptors, int rows_present, uint8_t* page, uint32_t answer_size) {
    DalObject* object = new_cursor_object(0, row_length, static_cast<int16_t>(column_count), 0, kCursorScrollable,
                                          0, descriptors, nullptr);
    if (object == nullptr) {
        // The descriptors are gone already, freed by new_cursor_object; the page is still this
        // function's to free.
        free_memory(page);
        return nullptr;
    }
    CursorRecord* cursor = cursor_of(object);
    if (answer_size != 0) cursor->answer_size = answer_size;
    if (page != nullptr && rows_present) {
        // The page passes to the cursor, with its length read from its own header in little-endian
        // order. In the other branch it is freed and the cursor is marked as having no more data.
        rp_add_result(cursor, nullptr, page, load_le32(page + kPageLengthAt));
    } else {
        free_memory(page);
        set_eod_cursor(cursor);
    }
    Literal* value = vm::new_object_literal(vm::system_cursor_class(), object);
    // The creation reference is given up here; from now on the cursor lives through the literal
    // and the variable.
    dereference_object(object);
    if (value == nullptr || vm::assign_symbol(variable, value, nullptr) == nullptr) return nullptr;
    // The record is looked up through the variable again, so the caller gets the one the variable
    // holds after the assignment.
    return cursor_of(cursor_object_of(variable));
}

}  // namespace qx::client
