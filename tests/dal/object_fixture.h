// Object tests: sessions that find the natives of the system classes Object, Class,
// Array and Executable in the runtime's name tables and those of a test's own classes
// through the built-in library's point, a driver that runs a text in the session and
// returns what it printed and the error that stopped it, and counters of the object
// lists.
#pragma once

#include <string>
#include <vector>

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

    // The natives of a test's own classes, through the built-in library's point; the
    // system classes' natives are the runtime's own (dal/classes/native_names.h).
    static NativeFunction method_of(const char* name) {
        for (const auto& [extra, function] : extra_methods)
            if (extra == name) return function;
        return nullptr;
    }

    static SystemHook hook_of(const char* name) {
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
