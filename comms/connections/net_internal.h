// Completions and helpers shared by the files of the Net* API.
#pragma once

#include <cstdint>

#include "comms/connections/connection_control.h"
#include "common/base/result_code.h"

namespace qx {

// Completion of every in-band read and write of a connection.
void generic_complete(int32_t index, Result32 status, int32_t length);
// Out-of-band records arriving at a server connection.
void server_obd_complete(int32_t index, Result32 status, int32_t length);
// Out-of-band records arriving at a client connection.
void interrupt_complete(int32_t index, Result32 status, int32_t length);
// Completion of NetInform's and NetReset's records: the out-of-band status.
void record_sent(int32_t index, Result32 status, int32_t length);
void handle_client_error(int32_t index, Result32 code);

// A server connection fails with the code: state 0, queued for its callback.
void fail_server(int32_t index, Result32 code);
// Sends a reject record and waits for it (bounded); 0, the code of a send that
// could not start, or the time-out code.
Result32 reject_connection(int32_t index, Result32 code);

// The protocol number of the connection's module (8 when it has none).
int32_t connection_protocol_number(int32_t index);
// Closes the channel of a connection whose wait ran out and returns the time-out
// code: a server connection goes to state 0 and is queued, a client connection to
// 15, or 16 (queued) while opening.
Result32 wait_timed_out(int32_t index);

// Milliseconds since start on the wait clock (wait_clock.h).
uint32_t elapsed_since(uint32_t start);

// Calls the connection's callback at once for an operation asked in the wrong
// state: the stored status (-12982 when it is 0) and length 0.
Result32 refuse_in_state(int32_t index, NetCallback callback, void* user_data, void* buffer);

}  // namespace qx
