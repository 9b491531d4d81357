// The ping of the administration gateway: whether it is published and answers.
#pragma once

#include <cstdint>

namespace qx::syslib {

// 0 when the gateway answered a ping record with "done", else a non-zero code. A null
// server name means the gateway's published process name (admin_other: item 491, or
// 490 in an administrator program; "<<??Unknown??>>" when absent), read again on
// every service pass while the ping waits.
//
// The gateway is first looked for (WaitForPublish) for `seconds`; once it is found
// the service runs for 2 more seconds, then the ping record is sent (PingCGI). The
// answer is waited for at most `seconds` + 10 seconds; a wait that runs out ends the
// ping with ETIMEDOUT.
int ping_gateway(int seconds, const char* protocol, const char* server_name, const char* brand);

// The wait for the publication alone: whether a service of the name and brand was
// found on the protocol.
bool WaitForPublish(int seconds, const char* protocol, const char* brand);

}  // namespace qx::syslib
