// The ticker start-up, the main loop's standard wait and the local time-zone offset.
#pragma once

#include <cstdint>

namespace qx {

// Attaches the tick counter (init_ticker) and, when no ticker is alive, starts the
// ticker through the registered start; 0 when that start fails, else 1.
int init_timer();

// How init_timer starts the ticker: 0 when a ticker runs afterwards. The resource
// space registers its own, which starts at most one ticker for all the processes
// attaching at once. Default: launch_executable("tikm").
struct TickerStartServices {
    int16_t (*start_ticker)() = nullptr;
};
void register_ticker_start(const TickerStartServices& services);
void unregister_ticker_start();
// Nothing to release; 1. Called in a child before it executes another program.
int exit_timer();
// Waits through go_to_sleep.
void standard_go_to_sleep(uint32_t milliseconds);
// Seconds east of UTC of the local time now (daylight-saving time included when in
// effect), after tzset.
int32_t timezonedelta();

}  // namespace qx
