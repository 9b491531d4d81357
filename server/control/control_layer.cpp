/*
 * Runs the console's control layer around one shared state, control_server. install_control_layer
 * registers the command handler and the console sink; repeated calls to GetControlMessage then
 * start the layer, drive its machines and sessions and hand out queued messages until ExitControl
 * takes it down. Commands arrive separately through control_command, which passes them to the
 * machines or to a session.
 */
#include <cstring>

#include "common/hooks/console_sink.h"
#include "common/hooks/control_hooks.h"
#include "server/control/control_state.h"
#include "server/control/printers.h"
#include "server/sessions/console_sessions.h"
#include "server/startup/control_machine.h"

namespace qx {

ControlState control_server = {};

namespace {

// The console sink is registered with the control layer's install; the lower layers'
// console output reaches the console only while the control layer runs (from its
// printers' start to ExitControl), as the point's default drops it otherwise.
bool printing = false;

void sink_string(const char* text) {
    if (printing) PrintString(text);
}

void sink_format(const char* format, va_list arguments) {
    if (printing) PrintFormatV(format, arguments);
}

// The words that reach the machines in every state.
bool is_shutdown_word(const char* text) {
    static const char* const kWords[] = {"halt", "shutdown", "restart", "quit"};
    for (const char* word : kWords) {
        if (SessionCommand(text, word) != nullptr) return true;
    }
    return false;
}

}  // namespace

const ControlMessage* GetControlMessage() {
    if (!control_server.started) {
        // The filter is carried across the reset, so flags set through MessageFilter before the
        // start still hold.
        uint32_t filter = control_server.message_filter;
        control_server = ControlState{};
        control_server.message_filter = filter;
        if (!create_message_pools()) return out_of_memory_message();
        if (!create_session_table()) {
            // The pools are given back and `started` stays false, so the next call tries the whole
            // start again.
            free_message_pools();
            return out_of_memory_message();
        }
        init_printers();
        // Set after init_printers, so no text reaches a printer before it is ready, and before
        // control_startup, so output from the start is shown.
        printing = true;
        control_startup();
        start_load_figures();
        control_server.started = true;
    }
    // Waiting messages go out first, one per call. The machines run only when none waits, and the
    // sessions only if the machines queued nothing; what the sessions queue is fetched by the next
    // call.
    if (ControlMessage* message = next_message()) return message;
    control_service();
    if (ControlMessage* message = next_message()) return message;
    session_service();
    return nullptr;
}

void ExitControl() {
    if (!control_server.started) return;
    // Turned off first, so text written during the teardown is dropped instead of reaching closing
    // printers.
    printing = false;
    free_session_table();
    exit_printers();
    free_message_pools();
    control_server.started = false;
}

void control_command(int code, int session, const char* text) {
    auto number = static_cast<int16_t>(session);
    switch (code) {
        case kCommandStart:
            control_startup();
            return;
        case kCommandShutdown:
            control_shutdown(kOriginShutdown);
            return;
        case kCommandLogin:
            if (session != 0) session_login(number, 1, text);
            return;
        case kCommandLogout:
            if (session != 0) session_logout(number);
            return;
        default:
            break;
    }
    // Relies on the input, run, break and priority codes lying between these two values. The four
    // commands above return earlier and so also work before the layer has started.
    if (code < kCommandInput || code > kCommandPriority) return;
    if (!control_server.started) return;
    bool allowed = command_allowed(number);
    // While commands are not allowed, the input "halt" still passes, but run, break and priority
    // do not.
    if (!allowed && !(code == kCommandInput && text != nullptr && is_shutdown_word(text))) return;
    switch (code) {
        case kCommandInput:
            session_input(number, text != nullptr ? text : "");
            break;
        case kCommandRun:
            session_run(number, nullptr);
            break;
        case kCommandBreak:
            session_break(number);
            break;
        case kCommandPriority:
            session_priority(number, text);
            break;
        default:
            break;
    }
}

void install_control_layer() {
    register_control_command({control_command});
    register_console_sink({sink_string, sink_format});
}

void uninstall_control_layer() {
    unregister_control_command();
    unregister_console_sink();
}

int16_t ServerState() {
    return control_server.server_state;
}
const char* ServerName() {
    return control_server.server_name;
}
int32_t MemoryUsage() {
    return control_server.memory_usage;
}
int32_t TotalServerMemory() {
    return control_server.total_server_memory;
}
int16_t ServerActivity() {
    return control_server.activity;
}
uint16_t UsersCount() {
    return control_server.user_count;
}
int32_t CacheHitRatio() {
    return 50;
}

// Returns the old flags so that a caller can put them back. The background session is opened or
// closed at once only in the standby and online states and their error forms; in other states the
// flags are just stored.
uint32_t MessageFilter(uint32_t flags) {
    uint32_t old = control_server.message_filter;
    control_server.message_filter = flags;
    switch (control_server.internal_state) {
        case kStateStandby:
        case kStateGoingOnline:
        case kStateLeavingOnline:
        case kStateOnline:
        case kStateStandbyError:
        case kStateGoingOnlineError:
        case kStateLeavingOnlineError:
            if ((flags & kFilterBackground) != 0) {
                open_background_session();
            } else {
                close_background_session();
            }
            break;
        default:
            break;
    }
    return old;
}

}  // namespace qx
