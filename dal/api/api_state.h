// Polling a session's output for the API (_CLState, and _CLConInfo's state).
#pragma once

#include <cstdint>

namespace qx {
struct DalProcess;
}

namespace qx::api {

// Consumes a held value, runs the session as _CLGetItem with a wait of 0 would (100
// ms, run to block) and reports the first value without consuming it: 0 a value, 1 a
// NULL value, -2 nothing and idle, -6 nothing yet, -1 an error (a value that could not
// be prepared resets the session). The process is current.
int32_t session_state(DalProcess* process);
// The held value consumed (the API's held flag cleared).
void consume_held(DalProcess* process);
// A value that could not be prepared or delivered: the session is reset and keeps the
// error; -1.
int32_t fail_delivery(DalProcess* process);

}  // namespace qx::api
