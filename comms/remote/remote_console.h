// The remote console client: a process of the family acts as the console of a data
// server on the same host. It attaches to the server's console rings (the service of
// type 7 with the given name and brand), reads what the server writes and types into
// it. One attachment per process; every failure leaves a text for scon_error.
//
//   detached --scon_connect 0--> attached --scon_disconnect, a hand-over request of
//   another console (signal 2), the server's end, idleness (service_scon)--> detached
//
// The resource space must be attached by the caller.
#pragma once

#include <cstdint>

namespace qx {

// The error text holds at most 119 characters (longer texts are cut).
inline constexpr int32_t kSconErrorSize = 120;
// Ticks an attachment may stay idle before service_scon drops it.
inline constexpr uint32_t kSconIdleTicks = 120000;

// The text of the last failure, null after a successful call.
const char* scon_error();
// 0 attached (reads start with the oldest text still in the output ring), 1 another
// live console holds the server, -1 failed.
int32_t scon_connect(int table, const char* server_name, const char* brand);
// Asks the console attached to that server to let go: 0, the lock's code, or for an
// unknown server the lookup's ServiceError code (the error is printed).
int32_t scon_request_connect(int table, const char* server_name, const char* brand);
// Detaches: 0 when not attached, else the status of letting go.
int32_t scon_disconnect();
// Bytes read (0 when nothing waits) or -1.
int32_t scon_read(void* buffer, int32_t size);
// Bytes written (0 when nothing was taken) or -1.
int32_t scon_write(const void* bytes, int32_t length);
// Drops an attachment that another console asked for or that has been idle for more
// than 120000 ticks; the next read or write tells why. 0.
int32_t service_scon();

}  // namespace qx
