// What the SERVER and TRANSACTION words do beside parsing: the administrator's test
// and the halt, shut-down and crash of the server and its transaction manager.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

struct ServerProcess;

inline constexpr int32_t kMaxHaltDelay = 172800;  // seconds

// 0 when the connection of the process belongs to the server administrator (privilege
// level 1); else -552 with -12071, or the connection's own error.
Result32 sa_command(ServerProcess* process);
// After sa_command: the text to every other connection; a negative delay cancels a
// pending halt; else the halt falls due after the delay (at most 172800 s; 0 is 1 ms).
Result32 halt_server(ServerProcess* process, int32_t delay, const char* text);
// After sa_command: the transaction manager goes down at once (0) or after the delay
// in seconds.
Result32 shutdown_trnmgr(ServerProcess* process, int32_t delay);
// After sa_command: the transaction manager crashes with -12691.
Result32 crash_trnmgr(ServerProcess* process);

}  // namespace qx
