// Console channels of a service: the ring pair that a server publishes and a console
// program attaches to, and the hand-over between console programs.
//
// Console pair: free -> published by the service's publisher (publish_console) ->
// attached (connect_console) -> released (disconnect_console, or a newer console's
// request_console followed by the old console letting go) -> freed with the service.
//
// Rules:
// 1. The pair and the console fields of the service record change under semaphore 4,
//    with semaphore 3 taken inside it for the record.
// 2. A console program that died is noticed by whoever looks (is_console_attached,
//    connect_console, request_console, a server's write): its pid is cleared.
// 3. Wake-ups are sent after the semaphores are let go.
#pragma once

#include <cstdint>

#include "common/base/service_error.h"

namespace qx {

// The publisher of a service without rings (not an engine) takes the first free input
// ring i and output ring k + j; an engine gets its service's existing pair. A process
// that is not an engine publishes its wake-up pipe first. 1 with the channel ids, or 0
// (with the error for a bad id, a failed publication or lock).
int publish_console(int32_t service_id, int32_t* input_channel, int32_t* output_channel,
                    ServiceError* error);
// The publisher frees its rings again.
void unpublish_console(int32_t service_id);

// Run by a console program: 1 attached (read channel: the output ring, write channel:
// the input ring); -1 another live console is attached, or the server cannot be
// reached; 0 no such live service, no rings, or a failure.
int connect_console(int32_t service_id, int32_t* read_channel, int32_t* write_channel);
// 1 when a live console program is attached; *unread (when given) the bytes waiting
// in the output ring.
int is_console_attached(int32_t service_id, int32_t* unread);
// Checks for an attached console up to 10 times, 500 ms apart (go_to_sleep).
void wait_for_console(int32_t service_id);
// A console program lets go: 0, or kInternalError for a bad id, or the lock's code.
int16_t disconnect_console(int32_t service_id);
// Asks an attached console to let go: signal 2 in the output ring, then a wake-up.
// 0, kInternalError for a bad id, or the lock's code.
int16_t request_console(int32_t service_id);

// The signal by which a console is asked to let go.
inline constexpr int32_t kConsoleSignalRelease = 2;

}  // namespace qx
