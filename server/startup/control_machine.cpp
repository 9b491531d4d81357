// State reporting and the choice of machine; the machines themselves are in
// startup_steps.cpp, shutdown_levels.cpp and service_step.cpp.
#include "server/startup/control_machine.h"

#include <cstdio>
#include <cstring>

#include "server/control/control_state.h"
#include "server/hooks/client_layer.h"
#include "server/sessions/console_sessions.h"

namespace qx {

// The state is stored before the notice goes out, so system_status_changed already finds the new
// one.
void set_internal_state(int32_t state) {
    control_server.internal_state = state;
    system_status_changed();
}

// Down and DownError have no case here, so calls do nothing until control_startup moves the state
// on.
void control_service() {
    switch (control_server.internal_state) {
        case kStateStarting:
        case kStateGoingOnline:
        case kStateStartingError:
        case kStateGoingOnlineError:
            do_startup();
            break;
        case kStateStandby:
        case kStateOnline:
        case kStateStandbyError:
            service_server();
            break;
        case kStateAbandoning:
        case kStateLeavingOnline:
        case kStateShuttingDown:
        case kStateShuttingDownError:
        case kStateLeavingOnlineError:
            do_shutdown();
            break;
        default:
            break;
    }
}

// Acts only when down or in standby, with or without an error; in other states the request is
// ignored. Leaving Down or DownError restarts the steps at 0, while leaving standby keeps
// start_step where it was.
void control_startup() {
    switch (control_server.internal_state) {
        case kStateDown:
            set_internal_state(kStateStarting);
            new_next_state_and_origin(kServerStandby, kOriginStartup);
            control_server.start_step = 0;
            break;
        case kStateStandby:
            set_internal_state(kStateGoingOnline);
            new_next_state_and_origin(kServerOnline, kOriginStartup);
            break;
        case kStateDownError:
            set_internal_state(kStateStartingError);
            new_next_state_and_origin(kServerError, kOriginStartup);
            control_server.start_step = 0;
            break;
        case kStateStandbyError:
            set_internal_state(kStateGoingOnlineError);
            new_next_state_and_origin(kServerOnline, kOriginStartup);
            break;
        default:
            break;
    }
}

void control_shutdown(int32_t origin) {
    // Done before the switch, so user sessions close even where the request changes no state.
    close_user_sessions();
    switch (control_server.internal_state) {
        case kStateStarting:
        case kStateStandby:
            set_internal_state(kStateAbandoning);
            new_next_state_and_origin(kServerSynced, origin);
            break;
        case kStateGoingOnline:
        case kStateOnline:
            set_internal_state(kStateShuttingDown);
            // Standby is only the first stop: at undo level 10 announce_level_10 reports it and
            // then sets kServerSynced as the next state.
            new_next_state_and_origin(kServerStandby, origin);
            break;
        case kStateStartingError:
        case kStateStandbyError:
            set_internal_state(kStateShuttingDownError);
            new_next_state_and_origin(kServerAborted, origin);
            break;
        case kStateGoingOnlineError:
        case kStateLeavingOnlineError:
            set_internal_state(kStateShuttingDownError);
            new_next_origin(origin);
            break;
        default:
            break;
    }
}

void send_state_error() {
    ControlMessage* reserved = reserved_message();
    const char* text = control_server.state_error;
    // The reserved message serves once at a time; a second report takes a pooled one.
    if (reserved != nullptr && reserved->code == 0) {
        reserved->code = kMsgStateError;
        reserved->origin = static_cast<int16_t>(control_server.next_origin);
        reserved->value = control_server.next_state;
        size_t length = std::strlen(text);
        // The capacity must hold the terminator too: with a capacity of 100, a text of 150
        // characters is cut to 99 and length becomes 100.
        if (length > reserved->capacity - 1) length = reserved->capacity - 1;
        std::memcpy(reserved->text(), text, length);
        reserved->text()[length] = '\0';
        reserved->length = static_cast<uint32_t>(length + 1);
        send_this_message(reserved);
        return;
    }
    send_text_message(kMsgStateError, static_cast<int16_t>(control_server.next_origin),
                      control_server.next_state, text);
}

// Publishes next_state as the server state; a text in state_error turns the report into an error
// message. With reset false, origin and error text stay for the next change, which then reports
// the error again. The reset comes last because the report still reads what it clears.
void do_state_change(bool reset) {
    control_server.server_state = static_cast<int16_t>(control_server.next_state);
    if (control_server.state_error[0] != '\0') {
        send_state_error();
    } else {
        send_short_message(kMsgState, static_cast<int16_t>(control_server.next_origin),
                           control_server.next_state);
    }
    if (reset) reset_next_state(0, 0);
}

// Also clears the error text, which new_next_state_and_origin leaves alone.
void reset_next_state(int32_t state, int32_t origin) {
    control_server.next_state = state;
    control_server.next_origin = origin;
    control_server.state_error[0] = '\0';
}

void new_next_state(int32_t state) {
    control_server.next_state = state;
}

void new_next_origin(int32_t origin) {
    control_server.next_origin = origin;
}

void new_next_state_and_origin(int32_t state, int32_t origin) {
    control_server.next_state = state;
    control_server.next_origin = origin;
}

// Replaces any earlier text. The result is never empty, since null or empty text becomes a lone
// "."; do_state_change tells an error from a plain change by that.
void set_state_error(const char* text, Result32 code) {
    char* out = control_server.state_error;
    constexpr size_t kSize = sizeof control_server.state_error;
    int n = std::snprintf(out, 482, "%s", text != nullptr ? text : "");
    // snprintf returns the full length even when it cuts. A text of 600 characters gives 600 and
    // is clamped to the 481 stored; a missing full stop then goes to index 481 and the terminator
    // to 482.
    size_t length = n < 0 ? 0 : (static_cast<size_t>(n) > 481 ? 481 : static_cast<size_t>(n));
    if (length == 0 || out[length - 1] != '.') {
        out[length++] = '.';
        out[length] = '\0';
    }
    if (code == 0) return;
    ResultCode primary = result_primary(code);
    ResultCode secondary = result_secondary(code);
    char description[256];
    client_error_string(primary, secondary, description, sizeof description);
    // With primary 7 and secondary 3, "Unable to open system session" becomes "Unable to open
    // system session. 7 (3) : " plus the description and a full stop.
    if (secondary != 0) {
        std::snprintf(out + length, kSize - length, " %d (%d) : %s.", primary, secondary,
                      description);
    } else {
        std::snprintf(out + length, kSize - length, " %d : %s.", primary, description);
    }
}

void state_error_occurred(int32_t state, const char* text, Result32 code) {
    new_next_state(state);
    set_state_error(text, code);
}

void another_error_occurred(int32_t state, const char* text, Result32 code) {
    // The first error wins: neither its text nor its next state is replaced.
    if (control_server.state_error[0] != '\0') return;
    state_error_occurred(state, text, code);
}

// Turns the running start-up into the matching way down, so the next control_service calls
// do_shutdown. The origin isn't touched, and in any other state the error is dropped without a
// text.
void startup_error(const char* text, Result32 code) {
    switch (control_server.internal_state) {
        case kStateStarting:
            set_internal_state(kStateAbandoning);
            new_next_state(kServerSynced);
            control_server.start_step = 0;
            break;
        case kStateGoingOnline:
        case kStateGoingOnlineError:
            // At undo level 21 the way back heads for plain standby, at 20 or below for the error
            // state, whether or not going online already carried an error.
            if (control_server.undo_level > 20) {
                set_internal_state(kStateLeavingOnline);
                new_next_state(kServerStandby);
            } else {
                set_internal_state(kStateLeavingOnlineError);
                new_next_state(kServerError);
            }
            control_server.start_step = kResumeStep;
            break;
        case kStateStartingError:
            set_internal_state(kStateShuttingDownError);
            new_next_state(kServerAborted);
            control_server.start_step = 0;
            break;
        default:
            return;
    }
    set_state_error(text, code);
}

// Marks the running shut-down as failed but doesn't stop it: do_shutdown goes on to the next
// level. Abandoning and the states that already carry an error keep their next state.
void shutdown_error(const char* text, Result32 code) {
    switch (control_server.internal_state) {
        case kStateAbandoning:
        case kStateShuttingDownError:
        case kStateLeavingOnlineError:
            break;
        case kStateLeavingOnline:
            set_internal_state(kStateLeavingOnlineError);
            new_next_state(kServerError);
            break;
        case kStateShuttingDown:
            set_internal_state(kStateShuttingDownError);
            // server_state is the state last reported, so a failure while that is still online
            // yields kServerError, and after another state kServerAborted.
            new_next_state(control_server.server_state == kServerOnline ? kServerError
                                                                        : kServerAborted);
            break;
        default:
            return;
    }
    // Only the first error text is kept.
    if (control_server.state_error[0] == '\0') set_state_error(text, code);
}

void new_server_name(const char* name) {
    std::snprintf(control_server.server_name, sizeof control_server.server_name, "%s",
                  name != nullptr ? name : "");
    if ((control_server.message_filter & kFilterServerName) != 0) {
        send_text_message(kMsgServerName, 0, 0, control_server.server_name);
    }
}

}  // namespace qx
