// The ticker start-up, the main loop's standard wait and the local time-zone offset.
#pragma once

#include <cstdint>

#include "common/process/ticker_launch.h"

namespace qx {

// Attaches the tick counter (init_ticker) and, when no ticker is alive, starts the
// ticker through its start (ticker_launch.point); 0 when that start fails, else 1.
int init_timer();

// Nothing to release; 1. Called in a child before it executes another program.
int exit_timer();
// Waits through go_to_sleep.
void standard_go_to_sleep(uint32_t milliseconds);
// Seconds east of UTC of the local time now (daylight-saving time included when in
// effect), after tzset.
int32_t timezonedelta();

}  // namespace qx
