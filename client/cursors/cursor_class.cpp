#include "client/cursors/cursor_class.h"

#include <cstring>

#include "client/aliases/database_aliases.h"
#include "client/cursors/result_pages.h"
#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/classes/instances.h"
#include "dal/errors/runtime_errors.h"
#include "dal/objects/object_access.h"
#include "dal/objects/system_classes.h"
#include "dal/symbols/symbol_values.h"
#include "values/dal_services.h"
#include "values/unicode/conversion_table.h"

namespace qx::client {

namespace {

constexpr const char kCursorText[] =
    "class Cursor extends Object {\n"
    "\tpublic native void sys_init() $initialize_cursor;\n"
    "\tpublic native void sys_reach() $reach_cursor;\n"
    "\tpublic native void sys_final() $finalize_cursor;\n"
    "\tpublic native void sys_clone() $clone_cursor;\n"
    "\tpublic native void sys_fixup() $fixup_cursor;\n"
    "}\n";

template <class F>
SystemHook hook(F function) {
    return reinterpret_cast<SystemHook>(function);
}

struct CursorHookRow {
    const char* name;
    SystemHook hook;
};

// $clone_cursor comes with the cloning of cursors; until then a copy gets none.
const CursorHookRow kCursorHooks[] = {
    {"$initialize_cursor", hook(sys_init_cursor)},
    {"$reach_cursor", hook(sys_reach_cursor)},
    {"$finalize_cursor", hook(sys_final_cursor)},
    {"$fixup_cursor", hook(sys_fixup_cursor)},
};

}  // namespace

const char* create_system_cursor_class() {
    return kCursorText;
}

SystemHook cursor_hook(const char* name) {
    if (name == nullptr) return nullptr;
    for (const CursorHookRow& row : kCursorHooks)
        if (std::strcmp(row.name, name) == 0) return row.hook;
    return nullptr;
}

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
    deactivate_cursor(cursor, cursor->immediate_release ? 0 : 1);
    if (cursor->conversion_table != nullptr) ReleaseConversionTable(cursor->conversion_table);
    free_memory(cursor->columns);
    free_memory(cursor->update_descriptor);
    free_memory(cursor);
    object->payload = nullptr;
}

void sys_reach_cursor(DalObject*) {}

void sys_fixup_cursor(DalObject*) {}

CursorRecord* cursor_of(const DalObject* object) {
    return object != nullptr && object->kind == kObjectCursor ? static_cast<CursorRecord*>(object->payload)
                                                              : nullptr;
}

DalObject* cursor_object_of(Symbol* symbol) {
    if (symbol == nullptr) return nullptr;
    const Literal* value = vm::get_symbol_data(0, symbol, nullptr);
    DalObject* object = vm::this_object(value);
    return cursor_of(object) != nullptr ? object : nullptr;
}

DalObject* new_cursor_object(uint32_t client_id, uint32_t row_length, int16_t column_count,
                             int16_t hidden_count, uint8_t kind, int32_t row_limit,
                             ColumnDescriptor* columns, uint8_t* update_descriptor) {
    ConversionTable* table = nullptr;
    if (client_id != 0) get_database_conv_table(client_id, &table);
    DalObject* cursor_class = vm::system_cursor_class();
    DalObject* object = cursor_class != nullptr ? vm::new_instance(cursor_class, 0) : nullptr;
    CursorRecord* cursor = cursor_of(object);
    if (cursor == nullptr) {
        if (cursor_class == nullptr) vm::i_error(kNoOpenConnection);
        if (object != nullptr) dereference_object(object);
        free_memory(columns);
        free_memory(update_descriptor);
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
    if (row_limit != 0) cursor->row_limit = row_limit;
    if (cursor->row_limit == 0) cursor->row_limit = 1;
    return object;
}

}  // namespace qx::client
