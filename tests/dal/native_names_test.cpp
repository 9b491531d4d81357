// The name tables of NATIVE bodies: whole, case-sensitive names, the first row first,
// and the natives of the system classes found without the built-in library.
#include <gtest/gtest.h>

#include <utility>

#include "dal/arrays/array_natives.h"
#include "dal/classes/executables.h"
#include "dal/classes/native_names.h"
#include "dal/classes/object_natives.h"
#include "dal/literals/literal_lists.h"

namespace qx::test {
namespace {

// Frees the list because a native takes over its arguments. The two functions do the same work and
// differ only in address, which is how the test tells which row was found.
Literal* first_function(Literal*, LiteralListNode* arguments) {
    free_literal_list(arguments);
    return nullptr;
}

Literal* second_function(Literal*, LiteralListNode* arguments) {
    free_literal_list(arguments);
    return nullptr;
}

TEST(NameTables, names_match_whole_and_case_sensitive_first_row_first) {
    // Socket_flush stands twice with different functions, so the result shows that the first row
    // wins. The row of null pointers ends the table; without it a search for an unknown name would
    // run past the array.
    const NativeNameRow rows[] = {
        {"Socket_flush", first_function},
        {"Socket_open", second_function},
        {"Socket_flush", second_function},
        {nullptr, nullptr},
    };
    EXPECT_EQ(find_native_name(rows, "Socket_flush"), first_function);
    EXPECT_EQ(find_native_name(rows, "Socket_open"), second_function);
    EXPECT_EQ(find_native_name(rows, "socket_flush"), nullptr);
    // A trailing blank and a bare prefix must both fail, which rules out comparing only part of a
    // name.
    EXPECT_EQ(find_native_name(rows, "Socket_flush "), nullptr);
    EXPECT_EQ(find_native_name(rows, "Socket_"), nullptr);
    EXPECT_EQ(find_native_name(rows, nullptr), nullptr);
    // The name begins with clone_object, a real method, so a prefix match would wrongly find it.
    EXPECT_EQ(vm::find_system_method("clone_object_unknown"), nullptr);
}

TEST(NameTables, the_system_classes_find_their_hooks_and_methods) {
    // The hooks are cast to one common type so that they fit in a single array; they are only
    // compared here and not called through it.
    const std::pair<const char*, SystemHook> hooks[] = {
        {"$initialize_object", reinterpret_cast<SystemHook>(vm::sys_init_object)},
        {"$fixup_object", reinterpret_cast<SystemHook>(vm::sys_fixup_object)},
        {"$finalize_class", reinterpret_cast<SystemHook>(vm::sys_final_class)},
        {"$clone_array", reinterpret_cast<SystemHook>(vm::sys_clone_array)},
        {"$reach_executable", reinterpret_cast<SystemHook>(vm::sys_reach_exec)},
    };
    for (const auto& [name, function] : hooks)
        EXPECT_EQ(vm::find_system_function(name), function) << name;
    EXPECT_EQ(vm::find_system_function("$Initialize_object"), nullptr);
    // Hooks and methods are looked up separately, so a name known to one lookup stays unknown to
    // the other.
    EXPECT_EQ(vm::find_system_function("clone_object"), nullptr) << "a method is no hook";
    const std::pair<const char*, NativeFunction> methods[] = {
        {"clone_object", vm::clone_object},         {"class_of_object", vm::class_of_object},
        {"setlength_array", vm::setlength_array},   {"getslot_array", vm::getslot_array},
        {"removeslot_array", vm::removeslot_array}, {"Class_getName", vm::Class_getName},
        {"compile_executable", vm::compile_executable},
        {"optimize_executable", vm::optimize_executable},
        {"run_executable", vm::run_executable},
    };
    for (const auto& [name, function] : methods)
        EXPECT_EQ(vm::find_system_method(name), function) << name;
    // Differs from Class_getName only in case and is not found.
    EXPECT_EQ(vm::find_system_method("class_getname"), nullptr);
}

}  // namespace
}  // namespace qx::test
