// The components the data server starts when it opens, in their fixed order, and
// stops in the reverse order.
//
// Invariants:
// 1. call_init starts the rows in table order and stops at the first failure.
// 2. call_exit runs every row's exit, last row first, whether or not its component
//    started: each exit accepts a component that never started.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

struct ServerComponent {
    const char* name;
    Result32 (*init)();  // 0 or the failure
    void (*exit)();
};

inline constexpr int kServerComponentCount = 9;

// Error registry, device manager, location manager, log reader, transaction manager,
// restart file, page store, name registry, blob store. Tests replace rows.
extern ServerComponent server_components[kServerComponentCount];
// The rows as built (for restoring them).
extern const ServerComponent kServerComponents[kServerComponentCount];

// 0, or the code of the first component that failed (the caller runs call_exit).
Result32 call_init();
void call_exit();

// The transaction manager's wake-up callback: the process layer's
// server_process_signal through the bridge table.
void process_signal(void* process, ResultCode code);

}  // namespace qx
