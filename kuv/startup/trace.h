// The trace toggle of SIGUSR2: the handler only asks; the loop switches the protocol
// log between passes (switching it inside the handler could interrupt a log write).
#pragma once

namespace qx::kuv {

// Switches the trace on or off when a SIGUSR2 asked for it since the last call.
void carry_out_trace_request();

}  // namespace qx::kuv
