// The clock of the bounded waits: milliseconds of the monotonic clock. (The tick
// count may come from another process or jump at its first use; a deadline must not.)
#pragma once

#include <time.h>

#include <cstdint>

namespace qx {

inline uint32_t wait_clock_ms() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

}  // namespace qx
