// What the session files share among themselves.
#pragma once

#include "server/sessions/console_sessions.h"

namespace qx {

void set_session_status(ConsoleSession* session, int16_t status);
void close_session(ConsoleSession* session);
void record_input(ConsoleSession* session, const char* line);
void execute_session(ConsoleSession* session);
// Counts pauses down once a second while any is set.
void pause_timer();
// The error report line (ControlMessage 42); its code becomes the last error.
Result32 error_message(ConsoleSession* session);
// The handle of the background session, 0 when none.
int32_t background_handle();

}  // namespace qx
