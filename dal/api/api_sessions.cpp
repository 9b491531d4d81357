// The session side of the call-level API: opening and ending sessions, what a session
// tells about itself, its last error, interruption and the idle turns.
#include <cstdio>
#include <cstring>

#include "common/base/result_code.h"
#include "common/process/ticks_and_wait.h"
#include "common/text/case_compare.h"
#include "dal/api/api_entry.h"
#include "dal/api/api_state.h"
#include "dal/api/api_trace_log.h"
#include "dal/api/call_level_api.h"
#include "dal/output/output_queue.h"
#include "dal/process/error_texts.h"
#include "dal/process/process_table.h"
#include "dal/process/runtime.h"
#include "dal/process/session_reset.h"
#include "dal/process/sessions.h"
#include "dal/scheduler/process_states.h"
#include "dal/scheduler/time_slices.h"
#include "server/core/service_pass.h"

namespace qx {

namespace {

using api::ApiEntry;

constexpr uint32_t kIdleBudget = 100;  // ms the running sessions share in _CLIdle
constexpr uint8_t kRunToBlockFlags = kRunStopOnOutput | kRunStopWhileWaiting | kRunToBlock;

// The caller's buffer must hold kClInfoTextSize bytes even for a short text, because strncpy fills
// the rest with NULs. A longer text is cut to leave room for the final one.
void put_text(char* buffer, const char* text) {
    if (buffer == nullptr) return;
    std::strncpy(buffer, text, kClInfoTextSize - 1);
    buffer[kClInfoTextSize - 1] = '\0';
}

// A session of the system user is hidden from the others.
bool hidden(int32_t slot) {
    char user[kClInfoTextSize] = "";
    cl_user_name(slot, user, sizeof user);
    return strcicmp(user, "system") == 0;
}

int32_t running_sessions_from(uint16_t first) {
    int32_t n = 0;
    for (uint16_t i = first; i < maximum_processes; ++i)
        if (process[i] != nullptr && process[i]->state != kProcessIdle) ++n;
    return n;
}

// Each session that is not idle, in slot order, gets a run-to-block share of what is
// left of the budget, until the budget is used up.
void run_sessions(uint32_t budget) {
    const uint32_t deadline = get_ticks() + budget;
    for (uint16_t i = 0; i < maximum_processes; ++i) {
        DalProcess* p = process[i];
        if (p == nullptr || p->state == kProcessIdle) continue;
        // Taken as a signed difference, so the test still works when the tick counter wraps past
        // zero before the deadline.
        const auto left = static_cast<int32_t>(deadline - get_ticks());
        if (left <= 0) return;
        // The share is worked out again at each session, so time left unused passes to later ones.
        // With 100 ms and three running sessions the first gets 33; if it uses 10, the second gets
        // 90 / 2 = 45. A share that rounds down to 0 becomes 1 ms.
        const int32_t sharing = running_sessions_from(i);
        const int32_t share = sharing > 0 ? left / sharing : left;
        current = InterpreterContext{};
        current.process = p;
        p->run_flags |= kRunToBlockFlags;
        vm::execute_process(static_cast<uint32_t>(share > 0 ? share : 1));
        // An idle session with output still ready is left alone, so that its client can fetch the
        // values.
        if (p->state == kProcessIdle && !vm::output_ready()) vm::abort_process();
    }
}

}  // namespace

int32_t _CLInit(int32_t* handle, const char* server, const char* user, const char* password,
                const char* options) {
    ApiEntry entry;
    // Cleared first because the flag is tested after cl_create: an error recorded there during
    // creation is kept, and the returned code is stored only when there is none.
    free_session_result(&global_session);
    global_session = SessionResult{};
    if (handle == nullptr) return api::session_result(-1, kErrorClassClient, kBadSessionId);
    int32_t slot = -1;
    int16_t error_class = kErrorClassClient;
    const int16_t code = cl_create(&slot, user, password, options, server, &error_class);
    // Only the high half of the handle changes: slot 0 turns 0x00001234 into 0x00011234. On
    // failure the high half becomes 0, which names no session, so _CLGetErr then reads
    // global_session.
    if (code == kOk) {
        *handle = (*handle & 0xFFFF) | api::slot_handle(slot);
        return 0;
    }
    *handle &= 0xFFFF;
    if (!global_session.error_flag) api::session_result(-1, error_class, code);
    return -1;
}

int32_t _CLEnd(int32_t handle) {
    ApiEntry entry;
    if (api::session_of(handle) == nullptr) return -1;
    const int32_t slot = api::handle_slot(handle);
    // cl_kill runs before session_result looks the slot up, so once the session is gone the
    // outcome lands in global_session.
    return api::session_result(slot, kErrorClassClient, cl_kill(slot));
}

// The index selects the mode. -1 installs the message callback for the handle's session and lower
// values only check the handle; 0 describes the handle's own session; n above 0 describes slot n -
// 1, with `callback` then receiving that slot's handle.
int32_t _CLConInfo(int32_t handle, int32_t index, void* callback, int32_t* version, char* host,
                   char* user, char* network, int32_t* reserved, uint32_t* created,
                   int32_t* state) {
    ApiEntry entry;
    // At index -1 the version argument brings the user data in.
    const uint32_t user_data = version != nullptr ? static_cast<uint32_t>(*version) : 0;
    if (version != nullptr) *version = cl_version();
    if (index < 0) {
        DalProcess* p = api::session_of(handle);
        if (p == nullptr) return -1;
        if (index == -1)
            p->server_message = {static_cast<const ServerMessageRecord*>(callback), user_data};
        return 0;
    }
    const int32_t slot = index == 0 ? api::handle_slot(handle) : index - 1;
    // A caller counting up from 1 can tell the end of the table from a gap; hidden sessions are
    // reported as empty slots.
    if (slot < 0 || slot >= high_max_procs) return kClNoSuchSlot;
    DalProcess* p = process_at(slot);
    if (p == nullptr || hidden(slot)) return kClEmptySlot;
    if (index > 0 && callback != nullptr) *static_cast<int32_t*>(callback) = api::slot_handle(slot);
    char text[kClInfoTextSize];
    cl_host_name(slot, text, sizeof text);
    put_text(host, text);
    cl_user_name(slot, text, sizeof text);
    put_text(user, text);
    cl_network(slot, text, sizeof text);
    put_text(network, text);
    if (reserved != nullptr) *reserved = 0;
    if (created != nullptr) cl_create_time(slot, created);
    if (state != nullptr) {
        // Asking for the state is not passive: session_state steps past a held value and may run
        // the session, which must therefore be current.
        current = InterpreterContext{};
        current.process = p;
        *state = api::session_state(p);
    }
    return 0;
}

int32_t _CLGetErr(int32_t handle, int32_t* error, int32_t* secondary, char* item1, char* item2,
                  char* details) {
    ApiEntry entry;
    // session_of is not used here: for a bad handle it would record kBadSessionId in
    // global_session and wipe out the error of a failed _CLInit before it could be read.
    const int32_t slot = api::handle_slot(handle);
    const DalProcess* p = slot >= 0 ? process_at(slot) : nullptr;
    const SessionResult* result = p != nullptr ? &p->result : &global_session;
    if (p != nullptr && p->api_log != nullptr) {
        char line[64];
        std::snprintf(line, sizeof line, "/* CLGetErr: (%d, %d) */\n", result->error, result->secondary);
        current.process = const_cast<DalProcess*>(p);
        api::log_send_text(line, -1, 0);
    }
    if (error != nullptr) *error = result->error;
    if (secondary != nullptr) *secondary = result->secondary;
    char first[kClItemTextSize];
    char second[kClItemTextSize];
    char text[kClDetailsSize];
    if (result->error == 0) {
        first[0] = second[0] = '\0';
        std::strcpy(text, "OK");
    } else {
        cl_error_details(result, first, second, text, sizeof text);
    }
    if (item1 != nullptr) std::memcpy(item1, first, std::strlen(first) + 1);
    if (item2 != nullptr) std::memcpy(item2, second, std::strlen(second) + 1);
    if (details != nullptr) std::memcpy(details, text, std::strlen(text) + 1);
    return 0;
}

int32_t _CLBreak(int32_t handle, int32_t kill) {
    ApiEntry entry;
    DalProcess* p = api::session_of(handle);
    if (p == nullptr) return -1;
    const int32_t slot = api::handle_slot(handle);
    const int16_t code = kill ? cl_kill(slot) : cl_reset(p);
    // After a kill p may no longer exist, so it is not touched; the result is stored by slot
    // number for the same reason.
    if (!kill) p->output_held = 0;
    return api::session_result(slot, kErrorClassClient, code);
}

void _CLIdle() {
    ApiEntry entry;
    if ((global_settings & kGlobalIdleRuns) && processes_in_use > 0) run_sessions(kIdleBudget);
    yield_to_server();
}

}  // namespace qx
