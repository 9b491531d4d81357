// The stream layer (STRM_): plain TCP byte streams for the Socket class and the mail
// clients. A process-wide table of non-blocking channels, each with at most one receive
// and one send in progress, driven by a poll pass that never blocks; completions come
// back through callbacks (channel, user data, length, status).
//
// Invariants:
// 1. A completion may run inside the call that starts the operation (STRM_SendData,
//    STRM_ReceiveData) and inside STRM_PollService; callbacks may open, finish and
//    terminate channels, so the pass re-reads its bound after every callback.
// 2. Interest is kept per channel and waited on with poll at a zero limit: any
//    descriptor works, also 1024 and above. The table keeps its 1024 channels.
// 3. A channel's first error is sticky: it fails every later operation, and exactly
//    one callback hears of it (the receive's when one is posted, else the send's).
// 4. No callback runs for an operation abandoned by termination.
// 5. Nothing here changes a signal disposition: every send passes MSG_NOSIGNAL.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"

namespace qx::syslib {

struct StreamChannel;

// A completion: (channel, user data, bytes moved, status). An accept callback has the
// same shape: (new channel, user data, 0, 0).
using StreamCompletion = void (*)(StreamChannel* channel, void* user, int32_t length,
                                  int32_t status);

inline constexpr int kStreamChannelSlots = 1024;
// The longest service name of the access, accept and publish calls.
inline constexpr size_t kStreamServiceNameMax = 40;
// Receive flag: complete at once with length 0 when nothing is waiting.
inline constexpr uint32_t kReceiveNoWait = 0x20;
// Send and receive states; life states.
inline constexpr int32_t kStreamIdle = 3;
inline constexpr int32_t kStreamReceivePosted = 1;
inline constexpr int32_t kStreamSending = 2;
inline constexpr int32_t kStreamListening = 5;
inline constexpr int32_t kStreamOpen = 3;
inline constexpr int32_t kStreamFailed = 4;

// One connected, accepted or listening socket (a memory record).
struct StreamChannel {
    ResultCode error;  // sticky; 0 while sound
    int32_t descriptor;
    int32_t receive_state;  // idle, posted, listening
    void* receive_user;
    int32_t receive_size;
    StreamCompletion receive_callback;  // or the accept callback of a listener
    void* receive_buffer;
    uint32_t receive_flags;
    int32_t send_state;  // idle, sending
    void* send_user;
    int32_t bytes_to_send;
    StreamCompletion send_callback;
    const uint8_t* send_data;
    int32_t life_state;
    // Interest (invariant 2): readable wanted, writable wanted.
    uint8_t want_read;
    uint8_t want_write;
    // Tells a channel made during a poll pass from one polled before it.
    uint32_t serial;
};

ResultCode STRM_Init();
void STRM_DeInit();
// The options give the host (z, default loopback) and the service (n, else the
// service name, a decimal port); option d-c the connect limit in hundredths.
ResultCode STRM_AccessService(StreamChannel** channel, const char* service_name,
                              const char* options);
ResultCode STRM_AcceptService(StreamChannel** channel, void* user, const char* service_name,
                              const char* brand, StreamCompletion accept_callback);
ResultCode STRM_PublishService(void* user, const char* service_name, const char* brand,
                               StreamCompletion accept_callback);
ResultCode STRM_TerminateService();
ResultCode STRM_TerminateChannel(StreamChannel* channel);
ResultCode STRM_SendData(StreamChannel* channel, void* user, const void* data, int32_t length,
                         StreamCompletion send_callback);
ResultCode STRM_ReceiveData(StreamChannel* channel, void* user, void* buffer, int32_t size,
                            StreamCompletion receive_callback, uint32_t flags);
// One pass; the number of completed steps.
int32_t STRM_PollService();
// The peer's dotted address (at most 31 characters) and port.
ResultCode STRM_PeerInfo(StreamChannel* channel, char address[32], uint16_t* port);

// Inspection for tests: the references of STRM_Init held, live channels and the scan
// bound.
int32_t stream_layer_users();
int32_t stream_channel_count();
int32_t stream_scan_bound();

}  // namespace qx::syslib
