// The names that bind the body of a NATIVE member to a function of the program: the
// rows of the system classes Object, Class, Array and Executable, whose natives are the
// runtime's own, and the lookups the runtime makes, these rows first and then the
// built-in library's (Cursor, the XML classes and Socket join there with their code).
// find_system_function finds the hooks of a class (names beginning with "$"),
// find_system_method native methods, procedures and constructors.
//
// Rules:
// 1. Names are compared whole, byte for byte (case matters, a trailing blank differs);
//    the first row that matches wins; an unknown name gives null without an error.
// 2. Each table ends with a row whose name is null.
// 3. A hook row holds its function cast to SystemHook; the runtime casts it back to
//    the type of the hook slot that the member's name selects.
#pragma once

#include "dal/classes/class_record.h"
#include "dal/procedures/shared_procedure.h"

namespace qx {

struct NativeNameRow {
    const char* name;
    NativeFunction function;
};

struct HookNameRow {
    const char* name;
    SystemHook hook;
};

// The function of the name in the rows (rule 1), or null.
NativeFunction find_native_name(const NativeNameRow* rows, const char* name);
SystemHook find_hook_name(const HookNameRow* rows, const char* name);

}  // namespace qx

namespace qx::vm {

extern const HookNameRow kSystemHookNames[];
extern const NativeNameRow kSystemMethodNames[];

// The system classes' rows, then the built-in library's (library_hook, library_method).
SystemHook find_system_function(const char* name);
NativeFunction find_system_method(const char* name);

}  // namespace qx::vm
