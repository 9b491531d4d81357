// The Cursor class: its DAL text, its native hooks and the making of cursor objects.
// A Cursor instance is an object of kind 8 whose payload is its CursorRecord
// (cursors/cursor_record.h).
#pragma once

#include <cstdint>

#include "client/cursors/cursor_record.h"
#include "dal/classes/class_record.h"

namespace qx {
struct CallFrame;
}

namespace qx::client {

// The class text: "class Cursor extends Object {", one tab-indented native member per
// hook, "}" and a line end.
const char* create_system_cursor_class();
// The hook of that name ("$initialize_cursor", ...), or null.
SystemHook cursor_hook(const char* name);

// Hooks.
int sys_init_cursor(DalObject* object);
void sys_final_cursor(DalObject* object);
void sys_reach_cursor(DalObject* object);
void sys_fixup_cursor(DalObject* object);
// A copy detached from the server (end of data) with its own pages, descriptors and
// ConversionTable reference, the current row mapped; null after a failure (the copy
// object released).
DalObject* sys_clone_cursor(DalObject* copy, DalObject* source);
// A copy of FOR UPDATE's descriptor with its own arrays, or null.
UpdateDescriptor* copy_upd_desc(const UpdateDescriptor* update);

// The record of a cursor object, else null.
CursorRecord* cursor_of(const DalObject* object);
// The cursor object a variable holds (without a count), else null.
DalObject* cursor_object_of(Symbol* symbol);

// Makes the variable a scrollable cursor over a page built here (null: no rows; the
// end of data either way) laid out by the descriptors; page and descriptors are taken
// on every path. The cursor record, or null.
void* set_cursor(Symbol* variable, CallFrame* frame, int32_t column_count, uint32_t row_length,
                 ColumnDescriptor* descriptors, int rows_present, uint8_t* page, uint32_t answer_size);

// A new cursor of the session's cursor class with the caller's reference: the alias's
// ConversionTable referenced, the shape stored, a row limit of 0 keeping the default
// from $maxrows (0 afterwards becomes 1). The descriptors are the cursor's, or freed
// when it cannot be made (null then, the error raised).
DalObject* new_cursor_object(uint32_t client_id, uint32_t row_length, int16_t column_count,
                             int16_t hidden_count, uint8_t kind, int32_t row_limit,
                             ColumnDescriptor* columns, UpdateDescriptor* update_descriptor);

}  // namespace qx::client
