// Session tests: sessions made through cl_create in a temporary installation, with
// numbered settings served from a map, and drivers that put a compiled text into a
// session (cl_execute) and read its output queue value by value. The literal fixture
// checks at the end that everything the runtime made was freed.
#pragma once

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "common/hooks/settings_access.h"
#include "common/process/ticks_and_wait.h"
#include "common/settings/control_files.h"
#include "dal/compiler/framework.h"
#include "dal/output/output_delivery.h"
#include "dal/process/process_lifecycle.h"
#include "dal/process/process_runs.h"
#include "dal/process/process_table.h"
#include "dal/process/runtime.h"
#include "dal/process/session_reset.h"
#include "dal/process/sessions.h"
#include "dal/scheduler/time_slices.h"
#include "dal/services/client_services.h"
#include "dal/services/library_services.h"
#include "dal/symbols/global_access.h"
#include "dal/vm/dispatch.h"
#include "tests/dal/dal_fixture.h"

namespace qx::test {

// One value read from an output queue.
struct OutValue {
    int32_t type = 0;
    uint16_t flags = 0;
    std::string bytes;
};

inline bool operator==(const OutValue& a, const OutValue& b) {
    return a.type == b.type && a.flags == b.flags && a.bytes == b.bytes;
}

inline std::ostream& operator<<(std::ostream& out, const OutValue& v) {
    return out << "{" << v.type << ", 0x" << std::hex << v.flags << std::dec << ", \"" << v.bytes
               << "\"}";
}

class SessionTest : public DalTest {
  protected:
    static inline std::map<int16_t, int32_t> numbers;
    static inline std::map<int16_t, std::string> texts;
    std::vector<int32_t> sessions;

    void SetUp() override {
        DalTest::SetUp();
        current = InterpreterContext{};
        numbers.clear();
        texts.clear();
        SettingsAccessServices settings;
        settings.read_number = [](int16_t id, int32_t fallback) {
            auto it = numbers.find(id);
            return it != numbers.end() ? it->second : fallback;
        };
        settings.read_text = [](int16_t id, char* buffer, uint16_t size) -> int32_t {
            auto it = texts.find(id);
            if (it == texts.end() || size == 0) return -1;
            std::snprintf(buffer, size, "%s", it->second.c_str());
            return 0;
        };
        settings.write_number = [](int16_t id, int32_t value) -> int32_t {
            numbers[id] = value;
            return 0;
        };
        settings.write_text = [](int16_t id, const char* text) -> int32_t {
            texts[id] = text;
            return 0;
        };
        register_settings_access(settings);
        vm::yield_execution = 0;
    }

    void TearDown() override {
        for (int32_t slot : sessions) cl_kill(slot);
        sessions.clear();
        EXPECT_EQ(processes_in_use, 0) << "a session was left";
        EXPECT_EQ(proc_clone.process, nullptr) << "the clone outlived its sessions";
        unregister_settings_access();
        unregister_tick_source();
        set_search_root(nullptr);
        current = InterpreterContext{};
        current.process = &process;
        vm::yield_execution = 0;
        DalTest::TearDown();
    }

    // A session (killed at the end); asserts that it was made.
    int32_t open(const char* user = "", const char* server = "", const char* options = "") {
        int32_t slot = -1;
        const int16_t code = cl_create(&slot, user, nullptr, options, server, nullptr);
        EXPECT_EQ(code, 0) << global_session.error << " " << global_session.item1;
        if (code == 0) sessions.push_back(slot);
        return slot;
    }

    void kill(int32_t slot) {
        cl_kill(slot);
        std::erase(sessions, slot);
    }

    static DalProcess* at(int32_t slot) { return process_at(slot); }

    // Compiles the text as the session's API program and starts it (cl_execute); false
    // when it did not compile.
    bool start(int32_t slot, const std::string& text) {
        DalProcess* p = at(slot);
        Program* program = create_program("[API]", -1, 1);
        send_text(p, program, text.data(), static_cast<int32_t>(text.size()), 0);
        if (!compile_program(p, program, 0)) {
            free_program(program);
            return false;
        }
        p->api_program = program;
        EXPECT_EQ(vm::cl_execute(p), 1);
        current = InterpreterContext{};
        return true;
    }

    // Reads the ready values of the session's queue as a reader would, each whole
    // (long values part by part into one), with a room of `room` bytes per read.
    static std::vector<OutValue> read_queue(DalProcess* p, uint32_t room = 70000) {
        std::vector<OutValue> out;
        const InterpreterContext saved = current;
        current.process = p;
        std::vector<uint8_t> buffer(room + 1);
        while (vm::output_ready()) {
            OutputItem* item = vm::cl_get_item(p);
            if (item == nullptr) break;
            OutValue v;
            v.type = item->cl1_type;
            for (;;) {
                uint32_t length = room;
                uint16_t flags = 0;
                if (!vm::chew_output_data(p, item, &flags, &length, buffer.data())) break;
                v.flags = flags & static_cast<uint16_t>(~kOutputMoreData);
                v.bytes.append(reinterpret_cast<const char*>(buffer.data()), length);
                vm::cl_next_item(p, 0);
                if (!(flags & kOutputMoreData)) break;
            }
            out.push_back(v);
        }
        current = saved;
        return out;
    }

    // Runs the text to its end with its output buffered and reads the queue.
    std::vector<OutValue> run(int32_t slot, const std::string& text) {
        if (!start(slot, text)) return {};
        run_and_buffer_output(at(slot));
        return read_queue(at(slot));
    }

    static OutValue text_value(const std::string& bytes, uint16_t flags = 0) {
        return OutValue{12, flags, bytes};
    }

    void write_private(const std::string& relative, const std::string& contents, mode_t mode = 0600) {
        install_.write_file(relative, contents);
        ::chmod(install_.path(relative).c_str(), mode);
    }
};

}  // namespace qx::test
