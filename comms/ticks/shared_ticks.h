// The shared tick count of the resource space.
//
// The ticker writes (u32 monotonic milliseconds - tick base) at offset 32, the tick
// base being fixed in the space's header when it is made. Every process reads that
// counter through get_ticks, so all of them see one millisecond count.
//
// Invariants:
// 1. Ticks never freeze: a process whose counter has not moved for over a second of
//    its own clock tests the ticker and, while it is gone, computes the same value
//    itself from the host's monotonic clock; a new ticker carries it on.
// 2. Ticks never step back within a process (wrap-aware): a value below the last one
//    returned gives the last one again.
// 3. The common path (a counter that moved) reads one word: no system call.
#pragma once

#include <cstdint>

namespace qx {

// Register the shared count as common's tick source and the ticker's pid (offset 36)
// as its ticker info, at attach; the uninstall side restores the defaults (the local
// count, no ticker known) at detach.
void install_ticker_info();
void uninstall_ticker_info();
void install_tick_source();
void uninstall_tick_source();

// The ticker records itself: the ticker pid in the space := this process. Lists the
// process's identity first (a forked ticker is not listed yet).
void init_ticker_proc();
// Clears the ticker pid, only while it still names this process.
void deinit_ticker_proc();

// In the process recorded as the ticker, brings the counter to the space's clock
// (it follows the host's monotonic clock rather than adding up the intervals, which
// drift); elsewhere nothing. The counter.
uint32_t inc_ticks(uint32_t milliseconds);

// The space's clock now: (u32 monotonic milliseconds - tick base); 0 when not
// attached.
uint32_t space_clock_ticks();

}  // namespace qx
