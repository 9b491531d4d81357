// The rows come with their classes: Object, Class, Array and Executable with the
// object model; Cursor with the cursors, the XML classes and Socket with theirs join at
// their places.
#include "syslib/natives/name_tables.h"

#include <cstring>

#include "dal/arrays/array_natives.h"
#include "dal/classes/executables.h"
#include "dal/classes/object_natives.h"

namespace qx::syslib {

namespace {

// F may be any function type, so the compiler does not compare a hook's signature with SystemHook.
// Whoever calls the hook must cast it back to the type the function really has.
template <class F>
SystemHook hook(F function) {
    return reinterpret_cast<SystemHook>(function);
}

}  // namespace

// The row with the null name ends the search, so new rows go before it.
const HookNameRow kSystemHookNames[] = {
    {"$initialize_object", hook(vm::sys_init_object)},
    {"$finalize_object", hook(vm::sys_final_object)},
    {"$reach_object", hook(vm::sys_reach_object)},
    {"$clone_object", hook(vm::sys_clone_object)},
    {"$fixup_object", hook(vm::sys_fixup_object)},
    {"$initialize_class", hook(vm::sys_init_class)},
    {"$finalize_class", hook(vm::sys_final_class)},
    {"$reach_class", hook(vm::sys_reach_class)},
    {"$clone_class", hook(vm::sys_clone_class)},
    {"$fixup_class", hook(vm::sys_fixup_class)},
    {"$initialize_array", hook(vm::sys_init_array)},
    {"$finalize_array", hook(vm::sys_final_array)},
    {"$reach_array", hook(vm::sys_reach_array)},
    {"$clone_array", hook(vm::sys_clone_array)},
    {"$fixup_array", hook(vm::sys_fixup_array)},
    {"$initialize_executable", hook(vm::sys_init_exec)},
    {"$finalize_executable", hook(vm::sys_final_exec)},
    {"$reach_executable", hook(vm::sys_reach_exec)},
    {"$clone_executable", hook(vm::sys_clone_exec)},
    {"$fixup_executable", hook(vm::sys_fixup_exec)},
    {nullptr, nullptr},
};

// No cast is used here, so a function whose type does not fit NativeFunction fails to compile.
const NativeNameRow kSystemMethodNames[] = {
    {"clone_object", vm::clone_object},
    {"class_of_object", vm::class_of_object},
    {"setlength_array", vm::setlength_array},
    {"getslot_array", vm::getslot_array},
    {"removeslot_array", vm::removeslot_array},
    {"Class_getName", vm::Class_getName},
    {"compile_executable", vm::compile_executable},
    {"optimize_executable", vm::optimize_executable},
    {"run_executable", vm::run_executable},
    {nullptr, nullptr},
};

// Takes the first row whose name matches exactly, upper and lower case included; the table must
// end with a null name or the loop runs past it.
NativeFunction find_native_name(const NativeNameRow* rows, const char* name) {
    if (name == nullptr) return nullptr;
    for (const NativeNameRow* row = rows; row->name != nullptr; ++row)
        if (std::strcmp(row->name, name) == 0) return row->function;
    return nullptr;
}

// The null test comes first because strcmp must not be given a null pointer.
SystemHook find_hook_name(const HookNameRow* rows, const char* name) {
    if (name == nullptr) return nullptr;
    for (const HookNameRow* row = rows; row->name != nullptr; ++row)
        if (std::strcmp(row->name, name) == 0) return row->hook;
    return nullptr;
}

// The leading "$" is part of the name: "$reach_array" finds vm::sys_reach_array, while
// "reach_array" gives null.
SystemHook find_system_function(const char* name) {
    return find_hook_name(kSystemHookNames, name);
}

// Searches the method table only, so a "$" hook name gives null here.
NativeFunction find_system_method(const char* name) {
    return find_native_name(kSystemMethodNames, name);
}

}  // namespace qx::syslib
