// Starting the ticker program "tikm" for the resource space.
//
// Both start paths (a data server attaching, and init_timer through the registered
// ticker start) run under semaphore 2, so processes attaching at the same moment
// start exactly one ticker: the first records the started pid at offset 36 before it
// releases the semaphore, and the others then find a live ticker.
#pragma once

#include <cstdint>

namespace qx {

inline constexpr const char* kTickerProgram = "tikm";
// An explicit key name (set_memory_key) reaches the ticker through this variable,
// set around its launch only.
inline constexpr const char* kMemoryKeyVariable = "QUARLINDE_MEMORY_KEY";

// With semaphore 2 held: nothing when a ticker is alive; else starts "tikm" (through
// the launcher, 3-second check) and records its pid. 0, or the launcher's code.
int16_t start_ticker_locked();

// Registers / removes the ticker start of init_timer (takes semaphore 2 around
// start_ticker_locked).
void install_ticker_start();
void uninstall_ticker_start();

}  // namespace qx
