// A manual clock for the tests: the tick source and the wall clock stand still until
// the test advances them. Restores the clocks when it goes away.
#pragma once

#include <cstdint>

#include "common/process/ticks_and_wait.h"
#include "common/time/clock.h"

namespace qx::test {

class ManualClock {
  public:
    // Starts near the wrap of the 32-bit tick counter unless told otherwise.
    explicit ManualClock(uint32_t start = 0xFFFFFF00u)
        : ticks_({&read_ticks}), clock_({.now = &read_wall}) {
        ticks() = start;
        wall_ms() = 1700000000000LL;
    }
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    void advance(uint32_t ms) {
        ticks() += ms;
        wall_ms() += ms;
    }
    uint32_t now() const { return ticks(); }

  private:
    static uint32_t& ticks() {
        static uint32_t value = 0;
        return value;
    }
    static int64_t& wall_ms() {
        static int64_t value = 0;
        return value;
    }
    static uint32_t read_ticks() { return ticks(); }
    static void read_wall(int64_t* seconds, int32_t* microseconds) {
        *seconds = wall_ms() / 1000;
        *microseconds = static_cast<int32_t>(wall_ms() % 1000) * 1000;
    }

    // Put back when the clock goes away.
    ScopedTickSource ticks_;
    ScopedClockSource clock_;
};

}  // namespace qx::test
