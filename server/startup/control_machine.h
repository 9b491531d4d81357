// The start-up, service and shut-down machines of the control layer: one small step
// per call of control_service, chosen by the internal state (control_state.h).
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

void control_service();
void control_startup();
void control_shutdown(int32_t origin);
void do_startup();
void do_shutdown();
void service_server();

// Sets the internal state and tells the sessions (system_status_changed).
void set_internal_state(int32_t state);

void do_state_change(bool reset);
void reset_next_state(int32_t state, int32_t origin);
void new_next_state(int32_t state);
void new_next_origin(int32_t origin);
void new_next_state_and_origin(int32_t state, int32_t origin);
// Error text (at most 481 characters, ending in "."), then with a code a blank and
// "<code> : <text>." or "<code> (<secondary>) : <text>.", within 512 bytes.
void set_state_error(const char* text, Result32 code);
void state_error_occurred(int32_t state, const char* text, Result32 code);
void another_error_occurred(int32_t state, const char* text, Result32 code);
void send_state_error();
void startup_error(const char* text, Result32 code);
void shutdown_error(const char* text, Result32 code);
void new_server_name(const char* name);

// The step a start-up resumes at after an error while going online.
inline constexpr int32_t kResumeStep = 30;
inline constexpr int32_t kOnlineStep = 38;
inline constexpr int32_t kOnlineUndoLevel = 26;

// Start of the load figures (GetControlMessage's first call).
void start_load_figures();

// The time offered to periodic routines and slept when the server was idle; for
// tests: how service_server sleeps (default go_to_sleep).
void set_service_sleep(void (*sleep)(uint32_t milliseconds));

}  // namespace qx
