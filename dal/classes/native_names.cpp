/*
 * Binds the text names that NATIVE members carry to C++ functions, through two static tables and
 * linear searches that end at a null name. find_system_function and find_system_method look in the
 * table for their kind first and turn to the library's lookups when it has no match, so a row here
 * hides a library entry of the same name. Nothing is changed at run time, so the lookups need no
 * set-up.
 */
#include "dal/classes/native_names.h"

#include <cstring>

#include "dal/arrays/array_natives.h"
#include "dal/classes/executables.h"
#include "dal/classes/object_natives.h"
#include "dal/services/client_services.h"
#include "dal/services/library_services.h"

namespace qx {

// The null test comes first because strcmp may not be given a null pointer. The rows carry no
// count, so a table without its closing null row would be read past its end.
NativeFunction find_native_name(const NativeNameRow* rows, const char* name) {
    if (name == nullptr) return nullptr;
    for (const NativeNameRow* row = rows; row->name != nullptr; ++row)
        if (std::strcmp(row->name, name) == 0) return row->function;
    return nullptr;
}

SystemHook find_hook_name(const HookNameRow* rows, const char* name) {
    if (name == nullptr) return nullptr;
    for (const HookNameRow* row = rows; row->name != nullptr; ++row)
        if (std::strcmp(row->name, name) == 0) return row->hook;
    return nullptr;
}

}  // namespace qx

namespace qx::vm {

namespace {

// A table has one element type while the hooks have different signatures, hence the cast. C++ lets
// a function pointer make the round trip, but a call is defined only after casting back to the
// function's real type.
template <class F>
SystemHook hook(F function) {
    return reinterpret_cast<SystemHook>(function);
}

}  // namespace

const HookNameRow kSystemHookNames[] = {
    {"$initialize_object", hook(sys_init_object)},
    {"$finalize_object", hook(sys_final_object)},
    {"$reach_object", hook(sys_reach_object)},
    {"$clone_object", hook(sys_clone_object)},
    {"$fixup_object", hook(sys_fixup_object)},
    {"$initialize_class", hook(sys_init_class)},
    {"$finalize_class", hook(sys_final_class)},
    {"$reach_class", hook(sys_reach_class)},
    {"$clone_class", hook(sys_clone_class)},
    {"$fixup_class", hook(sys_fixup_class)},
    {"$initialize_array", hook(sys_init_array)},
    {"$finalize_array", hook(sys_final_array)},
    {"$reach_array", hook(sys_reach_array)},
    {"$clone_array", hook(sys_clone_array)},
    {"$fixup_array", hook(sys_fixup_array)},
    {"$initialize_executable", hook(sys_init_exec)},
    {"$finalize_executable", hook(sys_final_exec)},
    {"$reach_executable", hook(sys_reach_exec)},
    {"$clone_executable", hook(sys_clone_exec)},
    {"$fixup_executable", hook(sys_fixup_exec)},
    {nullptr, nullptr},
};

const NativeNameRow kSystemMethodNames[] = {
    {"clone_object", clone_object},
    {"class_of_object", class_of_object},
    {"setlength_array", setlength_array},
    {"getslot_array", getslot_array},
    {"removeslot_array", removeslot_array},
    {"Class_getName", Class_getName},
    {"compile_executable", compile_executable},
    {"optimize_executable", optimize_executable},
    {"run_executable", run_executable},
    {nullptr, nullptr},
};

// Hooks have one step more than methods: between the table and the library, cursor_hook gets its
// turn.
SystemHook find_system_function(const char* name) {
    if (SystemHook own = find_hook_name(kSystemHookNames, name)) return own;
    if (SystemHook cursor = cursor_hook(name)) return cursor;
    return library_hook(name);
}

NativeFunction find_system_method(const char* name) {
    if (NativeFunction own = find_native_name(kSystemMethodNames, name)) return own;
    return library_method(name);
}

}  // namespace qx::vm
