// The fixed waits of a start: the launcher's check that a started program still runs
// and the pause after a gateway was found. Test builds shorten them to at most the
// milliseconds that QX_START_WAIT_MS gives, so that the whole-server tests do not sit
// through them at every start; without the variable, and outside test builds, they
// last as long as written.
#pragma once

#include <cstdint>

namespace qx {

inline constexpr const char* kStartWaitVariable = "QX_START_WAIT_MS";

// The wait to make in place of `milliseconds`.
uint32_t start_wait_ms(uint32_t milliseconds);

// `milliseconds`, or in a test build the smaller figure the environment variable
// `variable` gives.
uint32_t test_shortened_ms(const char* variable, uint32_t milliseconds);

}  // namespace qx
