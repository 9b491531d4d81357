// Object tests: sessions whose built-in library knows the natives of the system
// classes Object, Class, Array and Executable (as the library's name tables bind
// them), a driver that runs a text in the session and returns what it printed and the
// error that stopped it, and counters of the object lists.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "dal/arrays/array_natives.h"
#include "dal/classes/executables.h"
#include "dal/classes/object_natives.h"
#include "dal/objects/dal_object.h"
#include "dal/objects/garbage_collector.h"
#include "tests/dal/session_fixture.h"

namespace qx::test {

// What a run left: the printed values (text, and "|" after a value that ended its
// line) and the error that stopped it.
struct ObjectRun {
    std::vector<std::string> values;
    int16_t error = 0;
    std::string item;
};

class ObjectTest : public SessionTest {
  protected:
    int32_t slot = -1;
    // Natives a test adds for its own classes (declared in an initialise file).
    static inline std::vector<std::pair<std::string, NativeFunction>> extra_methods;
    static inline std::vector<std::pair<std::string, SystemHook>> extra_hooks;

    void SetUp() override {
        SessionTest::SetUp();
        extra_methods.clear();
        extra_hooks.clear();
        register_natives();
    }

    static NativeFunction method_of(const char* name) {
        struct Entry {
            const char* name;
            NativeFunction function;
        };
        static const Entry kMethods[] = {
            {"clone_object", vm::clone_object},
            {"class_of_object", vm::class_of_object},
            {"setlength_array", vm::setlength_array},
            {"getslot_array", vm::getslot_array},
            {"removeslot_array", vm::removeslot_array},
            {"Class_getName", vm::Class_getName},
            {"compile_executable", vm::compile_executable},
            {"optimize_executable", vm::optimize_executable},
            {"run_executable", vm::run_executable},
        };
        for (const Entry& e : kMethods)
            if (std::strcmp(e.name, name) == 0) return e.function;
        for (const auto& [extra, function] : extra_methods)
            if (extra == name) return function;
        return nullptr;
    }

    static SystemHook hook_of(const char* name) {
        struct Entry {
            const char* name;
            SystemHook hook;
        };
        static const Entry kHooks[] = {
            {"$initialize_object", reinterpret_cast<SystemHook>(vm::sys_init_object)},
            {"$finalize_object", reinterpret_cast<SystemHook>(vm::sys_final_object)},
            {"$reach_object", reinterpret_cast<SystemHook>(vm::sys_reach_object)},
            {"$clone_object", reinterpret_cast<SystemHook>(vm::sys_clone_object)},
            {"$fixup_object", reinterpret_cast<SystemHook>(vm::sys_fixup_object)},
            {"$initialize_class", reinterpret_cast<SystemHook>(vm::sys_init_class)},
            {"$finalize_class", reinterpret_cast<SystemHook>(vm::sys_final_class)},
            {"$reach_class", reinterpret_cast<SystemHook>(vm::sys_reach_class)},
            {"$clone_class", reinterpret_cast<SystemHook>(vm::sys_clone_class)},
            {"$fixup_class", reinterpret_cast<SystemHook>(vm::sys_fixup_class)},
            {"$initialize_array", reinterpret_cast<SystemHook>(vm::sys_init_array)},
            {"$finalize_array", reinterpret_cast<SystemHook>(vm::sys_final_array)},
            {"$reach_array", reinterpret_cast<SystemHook>(vm::sys_reach_array)},
            {"$clone_array", reinterpret_cast<SystemHook>(vm::sys_clone_array)},
            {"$fixup_array", reinterpret_cast<SystemHook>(vm::sys_fixup_array)},
            {"$initialize_executable", reinterpret_cast<SystemHook>(vm::sys_init_exec)},
            {"$finalize_executable", reinterpret_cast<SystemHook>(vm::sys_final_exec)},
            {"$reach_executable", reinterpret_cast<SystemHook>(vm::sys_reach_exec)},
            {"$clone_executable", reinterpret_cast<SystemHook>(vm::sys_clone_exec)},
            {"$fixup_executable", reinterpret_cast<SystemHook>(vm::sys_fixup_exec)},
        };
        for (const Entry& e : kHooks)
            if (std::strcmp(e.name, name) == 0) return e.hook;
        for (const auto& [extra, hook] : extra_hooks)
            if (extra == name) return hook;
        return nullptr;
    }

    static void register_natives() {
        DalLibraryServices services;
        services.find_system_method = method_of;
        services.find_system_function = hook_of;
        register_dal_library_services(services);
    }

    // Runs the text in the session (opened on first use) to its end; the error is
    // taken from the session, which can run the next text.
    ObjectRun exec(const std::string& text) {
        if (slot < 0) slot = open();
        ObjectRun out;
        DalProcess* p = at(slot);
        if (start(slot, text)) run_and_buffer_output(p);
        for (const OutValue& v : read_queue(p))
            out.values.push_back(v.bytes + ((v.flags & 1) ? "|" : ""));
        out.error = p->result.error_flag ? p->result.error : 0;
        out.item = p->result.item1;
        free_session_result(&p->result);
        p->result = SessionResult{};
        return out;
    }

    // The values printed, one string.
    std::string printed(const std::string& text) {
        const ObjectRun r = exec(text);
        std::string out;
        for (const std::string& v : r.values) out += (out.empty() ? "" : " ") + v;
        if (r.error != 0) out += (out.empty() ? "" : " ") + std::to_string(r.error);
        return out;
    }

    void initialize_file(const std::string& text) {
        write_private("home/quarlinde.setup/scripts/initialize.dal", text);
    }

    // A full collection as a process's end runs one, in the session.
    int collect() {
        const InterpreterContext saved = current;
        current = InterpreterContext{};
        current.process = at(slot);
        const int result = vm::collect_garbage(1);
        current = saved;
        return result;
    }

    static size_t live() { return list_length(&allocated_list); }
    static size_t condemned() { return list_length(&garbage_list) + list_length(&round_list); }
    static size_t junk() { return list_length(&junk_list); }
};

}  // namespace qx::test
