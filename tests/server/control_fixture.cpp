/*
 * Runs the control layer inside a test process, with a scripted client, a clock moved by hand, and
 * a heap and transports that can be made to fail. The callbacks are plain functions without a
 * context, so they reach the current test through file-level pointers that SetUp fills before it
 * registers them. Polling drives the server: each poll asks for one message, notes changes of
 * state and returns a copy, and the run helpers repeat it with a limit. TearDown stops the server
 * while the replacements are still in place, then removes them and restores the saved globals.
 */
#include "tests/server/control_fixture.h"

#include <cstdlib>
#include <cstring>

#include "common/base/app_type.h"
#include "common/hooks/settings_access.h"
#include "common/log/protocol_log.h"
#include "common/memory/system_heap.h"
#include "common/process/ticker_start.h"
#include "common/process/ticks_and_wait.h"
#include "common/settings/environment_file.h"
#include "server/control/control_state.h"
#include "server/background/background_processes.h"
#include "server/core/server_life.h"
#include "server/entry/front_end.h"
#include "server/startup/control_machine.h"
#include "server/startup/server_environment.h"
#include "tests/server/mem_only.h"
#include "trans/cache/page_cache.h"
#include "trans/manager/transaction_manager.h"

namespace qx::test {

// The server's clock in milliseconds. It moves when the service step sleeps or when a test changes
// it.
uint32_t manual_ticks = 0;

namespace {

// Points at the client of the running test; valid from SetUp on, so one test at a time can use it.
ScriptedClient* cl = nullptr;
std::vector<uint32_t>* slept = nullptr;

int32_t c_break(int32_t handle, int32_t) {
    cl->calls.push_back("CLBreak " + std::to_string(handle));
    return 0;
}
int32_t c_con_info(int32_t, int32_t* version) {
    *version = cl->version;
    return cl->con_info;
}
int32_t c_end(int32_t handle) {
    cl->calls.push_back("CLEnd " + std::to_string(handle));
    return 0;
}
// A program with the marked text still starts with 0; its failure is queued as state -1 and
// appears at the next polls, as a run-time error would. A nonzero exec_result returns earlier and
// keeps the gathered program text.
int32_t c_exec(int32_t handle) {
    cl->calls.push_back("CLExec " + std::to_string(handle));
    if (cl->exec_result != 0) return cl->exec_result;
    if (!cl->fail_run_containing.empty() &&
        cl->program.find(cl->fail_run_containing) != std::string::npos) {
        cl->states.push_back(-1);
        cl->error_code = -12152;
    }
    cl->program.clear();
    return 0;
}
int32_t c_get_err(int32_t, int32_t* code, int32_t* secondary, char* item, char* position,
                  char* message) {
    *code = cl->error_code;
    *secondary = cl->error_secondary;
    // The three text buffers must hold 256 bytes each; longer texts are cut and still terminated.
    std::snprintf(item, 256, "%s", cl->error_item.c_str());
    std::snprintf(position, 256, "%s", cl->error_position.c_str());
    std::snprintf(message, 256, "%s", cl->error_message.c_str());
    return cl->error_result;
}
int32_t c_get_item(int32_t, int32_t, int32_t* type, int32_t* length, int32_t* flags, void* buffer) {
    // -2 tells the caller that no item is left, which is the normal end of the output.
    if (cl->items.empty()) return -2;
    // Copied before the pop, since a reference to the front would dangle after it.
    ScriptedClient::Item item = cl->items.front();
    cl->items.pop_front();
    *type = item.type;
    *length = static_cast<int32_t>(item.data.size());
    *flags = item.flags;
    std::memcpy(buffer, item.data.data(), item.data.size());
    return item.result;
}
int32_t c_init(int32_t* handle, const char* server, const char* user, const char* password,
               const char* options) {
    cl->calls.push_back(std::string("CLInit ") + server + " " + user + " " + password + " " +
                        options);
    // A refused login leaves the caller's handle untouched and uses up no handle number.
    if (cl->init_result != 0) return cl->init_result;
    *handle = cl->next_handle++;
    return 0;
}
int32_t c_send(int32_t handle, const char* text, int32_t) {
    cl->calls.push_back("CLSend " + std::to_string(handle) + " " + text);
    // A refused piece is recorded as a call but does not join the program, so c_exec will not find
    // it.
    if (!cl->fail_send_containing.empty() &&
        std::strstr(text, cl->fail_send_containing.c_str()) != nullptr) {
        cl->error_code = -12152;
        return -1;
    }
    // A program may come in several pieces; they are joined here so that c_exec can search the
    // whole text.
    cl->program += text;
    return cl->send_result;
}
int32_t c_send_item(int32_t handle, int32_t type, int32_t length, const void* data) {
    // The text is built from pointer and length, so the data needs no terminator.
    cl->calls.push_back("CLSendItem " + std::to_string(handle) + " " + std::to_string(type) + " " +
                        std::string(static_cast<const char*>(data), static_cast<size_t>(length)));
    return cl->send_item_result;
}
int32_t c_state(int32_t) {
    // An empty script means that the program is done, so tests list just the states that come
    // before the end.
    if (cl->states.empty()) return -2;
    int32_t s = cl->states.front();
    cl->states.pop_front();
    return s;
}

Result32 external_result = 0;
int32_t failing_external(char*) {
    return external_result;
}

size_t refused_from = 0;
// 0 switches refusal off. With 4096, a request of 4095 bytes passes and one of 4096 is refused.
bool refused(size_t bytes) {
    return refused_from != 0 && bytes >= refused_from;
}
void* refusing_allocate(size_t size) {
    return refused(size) ? nullptr : std::malloc(size);
}
void* refusing_allocate_zeroed(size_t count, size_t size) {
    // The total of count times size is compared, so many small elements are refused like one large
    // block.
    return refused(count * size) ? nullptr : std::calloc(count, size);
}
void* refusing_reallocate(void* block, size_t size) {
    return refused(size) ? nullptr : std::realloc(block, size);
}
uint32_t read_manual() {
    return manual_ticks;
}
// The clock moves on by the time asked for, so waits and timeouts pass without real waiting, and
// the test can check how long each sleep was.
void record_sleep(uint32_t ms) {
    slept->push_back(ms);
    manual_ticks += ms;
}
int16_t ticker_started() {
    return 0;
}

}  // namespace

// Changes a global that outlives the test; TearDown puts back the value saved by SetUp.
void ServerFigures::set_crash_error(ResultCode code) {
    tm_crash_error = code;
}

void ServerFigures::count_cache(uint32_t hits, uint32_t misses) {
    // Adds to the counters instead of setting them, so the figures already there remain part of
    // the result.
    cache_hit += hits;
    cache_miss += misses;
}

void ControlTest::refuse_blocks_from(size_t bytes) {
    refused_from = bytes;
    // Blocks come from the standard allocator, so plain free can release them, including those
    // handed out before refusal began.
    register_system_heap(
        {refusing_allocate, refusing_allocate_zeroed, refusing_reallocate, std::free});
}

void ControlTest::fail_external_transports(Result32 result) {
    // The result is stored first, so the transport set already fails as asked when it is first
    // called.
    external_result = result;
    register_transport_set({failing_external, nullptr, nullptr, nullptr});
}

void ControlTest::SetUp() {
    // Must come before the registrations below, whose callbacks use these pointers unchecked.
    cl = &client;
    external_result = 0;
    slept = &sleeps;
    manual_ticks = 1000;
    // The settings are opened for this kind of program, so it is set before the items are written
    // further down.
    sql_what_am_i = kAppDataServer;
    // These are process-wide figures. They are kept here so that one test's changes do not reach
    // the next.
    saved_crash_error_ = tm_crash_error;
    saved_hits_ = cache_hit;
    saved_misses_ = cache_miss;
    register_client_layer({c_break, c_con_info, c_end, c_exec, c_get_err, c_get_item, c_init,
                           c_send, c_send_item, c_state, nullptr});
    install_control_layer();  // as the front end does before the control layer runs
    use_mem_only();
    register_tick_source({read_manual});
    register_ticker_start({ticker_started});
    set_service_sleep(record_sleep);
    // The protocol log finds its file again inside this test's installation.
    set_logging_stat(nullptr, get_logging_level());
    reset_front_end();
    // A fresh state, because the control server is a global that an earlier test may have left in
    // another state.
    control_server = ControlState{};
    // Item 302 is the server's name, which the console shows and passes to the client at login.
    write_items({{302, "qxds"}});
}

void ControlTest::TearDown() {
    // The control layer and the server end first, while the client, clock and heap they may still
    // call are registered.
    ExitControl();
    exit_server();
    // Checked after exit_server, which is the step expected to end them.
    EXPECT_EQ(background::processes_in_use(), 0) << "a background process outlived the server";
    ds_exit_environment();
    DeInitEnv();
    uninstall_control_layer();
    // The heap was replaced only if a test asked for refusals, so it is removed only then, after
    // the server has stopped.
    if (refused_from != 0) {
        unregister_system_heap();
        refused_from = 0;
    }
    tm_crash_error = saved_crash_error_;
    cache_hit = saved_hits_;
    cache_miss = saved_misses_;
    unregister_tick_source();
    unregister_ticker_start();
    unregister_settings_access();
    set_service_sleep(nullptr);
    set_control_allocator(nullptr);
    reset_my_brand();
    reset_front_end();
    control_server = ControlState{};
    set_logging_stat(nullptr, get_logging_level());
}

void ControlTest::write_items(const std::vector<std::pair<int16_t, std::string>>& items) {
    // A failure here ends the function with a fatal test failure and writes nothing.
    ASSERT_FALSE(result_failed(QXInitEnv(nullptr, 3, 0, system_malloc, system_free)));
    for (const auto& [id, text] : items) {
        // An empty text removes the item, so a test can ask for a setting to be absent.
        if (text.empty()) {
            IDDelEnv(id);
        } else {
            ASSERT_FALSE(result_failed(IDPutEnv(id, text.c_str())));
        }
    }
    DeInitEnv();
}

std::string ControlTest::read_item(int16_t id) {
    // Opening can fail, and the item is read all the same. The environment is closed only if it
    // was opened here, so one held by someone else stays open.
    bool opened = !result_failed(QXInitEnv(nullptr, 1, 0, system_malloc, system_free));
    char buffer[256] = "";
    if (IDGetEnv(id, buffer, sizeof buffer) != 0) buffer[0] = '\0';
    if (opened) DeInitEnv();
    return buffer;
}

Msg ControlTest::poll() {
    const ControlMessage* m = GetControlMessage();
    // Notes the level when it differs from the last one noted: levels 0, 0, 1, 1, 0 leave 0, 1, 0.
    // This is done even when the poll brings no message, so silent changes are not lost.
    if (undo_trace.empty() || undo_trace.back() != control_server.undo_level) {
        undo_trace.push_back(control_server.undo_level);
    }
    if (state_trace.empty() || state_trace.back() != control_server.internal_state) {
        state_trace.push_back(control_server.internal_state);
    }
    // No message is returned as code 0, which run_to_end skips.
    if (m == nullptr) return Msg{0, 0, 0, ""};
    // The text is copied, so the result stays valid after later polls.
    return Msg{m->code, m->origin, m->value, m->length != 0 ? std::string(m->text()) : ""};
}

std::vector<Msg> ControlTest::run_to_end(int n) {
    bool ended = false;
    std::vector<Msg> seen;
    for (int i = 0; i < n && !ended; ++i) {
        Msg m = poll();
        if (m.code == 0) continue;
        seen.push_back(m);
        // State 0 or -1 is an end, whether reported as a plain state or as an error; other states
        // let the loop go on. Polls without a message count towards n as well.
        if ((m.code == kMsgState || m.code == kMsgStateError) && (m.value == 0 || m.value == -1)) {
            ended = true;
        }
    }
    return seen;
}

std::vector<Msg> ControlTest::run_to_state(int32_t state, int n) {
    auto seen = run_until([&] { return control_server.internal_state == state; }, n);
    // The messages of the step that reached the state.
    while (message_queued()) seen.push_back(poll());
    return seen;
}

void write_env_item(int16_t id, const std::string& text) {
    // Works for tests that run as another kind of program: the kind is switched for the access and
    // put back whether or not the environment opens.
    uint8_t kind = sql_what_am_i;
    sql_what_am_i = kAppDataServer;
    if (!result_failed(QXInitEnv(nullptr, 3, 0, system_malloc, system_free))) {
        IDPutEnv(id, text.c_str());
        DeInitEnv();
    }
    sql_what_am_i = kind;
}

std::string read_env_item(int16_t id) {
    uint8_t kind = sql_what_am_i;
    sql_what_am_i = kAppDataServer;
    char buffer[256] = "";
    if (!result_failed(QXInitEnv(nullptr, 1, 0, system_malloc, system_free))) {
        // A missing item and an environment that cannot be opened both give an empty text.
        if (IDGetEnv(id, buffer, sizeof buffer) != 0) buffer[0] = '\0';
        DeInitEnv();
    }
    sql_what_am_i = kind;
    return buffer;
}

std::string texts_of(const std::vector<Msg>& messages, int16_t code) {
    std::string all;
    for (const Msg& m : messages) {
        // Each text gets a line end, so "a" and "b" become "a\nb\n", and a search can include the
        // line end to match a full line.
        if (m.code == code) all += m.text + "\n";
    }
    return all;
}

bool has_text(const std::vector<Msg>& messages, int16_t code, const std::string& text) {
    for (const Msg& m : messages) {
        // The whole text must be equal; a message that merely contains it does not count.
        if (m.code == code && m.text == text) return true;
    }
    return false;
}

}  // namespace qx::test
