// The end of the relay process and the release of one message in transit.
#pragma once

#include "kuv/bridge/bridge.h"

namespace qx::kuv {

inline constexpr int32_t kNoSharedRun = 255;

// Frees the transit record and its buffer (a shared run only with free_shared).
void release_transit(Transit* transit, bool free_shared);

// Withdraws this process's service (the TCP listener in publish mode, the GEN
// service in access mode), de-initialises TCP, releases the resource space and
// exits with 0.
[[noreturn]] void end_in_order();
// Asks the loop to end in order after this pass (access mode: the last client went).
void request_end();

}  // namespace qx::kuv
