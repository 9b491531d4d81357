// TcpChannel: one socket of the TCP transport, with its posted operations.
//
// Receive states (in-band and out-of-band alike; the traces call them r_state and
// r_oobd_state):
//
//   7 idle ──post──> 5 armed ──header──> 3 body ──complete──> 7 (5 in transfer mode;
//   │                                                            out-of-band: 5)
//   └──header──> 4 header waiting ──post──> 3 body
//
// Send states (s_state, s_oobd_state): 7 idle, 0 sending, 2 queued behind a send of
// the other kind that is in progress. At most one send is in progress on a channel.
//
// Invariants:
// 1. While a header waits (state 4) the socket is not watched for reading: past a
//    header whose body has nowhere to go, nothing more is read than the read-ahead
//    buffer already holds.
// 2. A body never starts without a posted buffer that holds all of it, and its length
//    has passed the maximum message check when its header was read.
// 3. A failed channel (status non-zero, state byte 8) is watched for nothing and has
//    reported its failure to exactly one posted operation.
// 4. Keep-alive bytes of a keep-alive cut short go out before any later header, so
//    every header starts on a 4-byte boundary of the frames sent.
// 5. The read-ahead buffer holds the next bytes of the stream, in order, before any
//    byte still in the socket: every read takes from it first, and the socket is read
//    again only once it is empty.
#pragma once

#include <cstdint>

#include "comms/generic/protocol_module.h"
#include "comms/tcp/tcp_api.h"

namespace qx {

inline constexpr int32_t kTcpReceiveBody = 3;
inline constexpr int32_t kTcpHeaderWaiting = 4;
inline constexpr int32_t kTcpReceiveArmed = 5;
inline constexpr int32_t kTcpReceiveIdle = 7;

inline constexpr int32_t kTcpSendActive = 0;
inline constexpr int32_t kTcpSendQueued = 2;
inline constexpr int32_t kTcpSendIdle = 7;

inline constexpr uint8_t kTcpChannelFailed = 8;

// A header is read with one recv of this many bytes at most, so that a small frame
// (header and body) and the start of the next come in with one system call.
inline constexpr int32_t kTcpReadAhead = 4096;

// Which receive or send: in-band or out-of-band.
inline constexpr int32_t kTcpInBand = 0;
inline constexpr int32_t kTcpOob = 1;

// Statistics of a channel, as the traces print them.
enum TcpStatistic : int32_t {
    kTcpStatReadReady = 0,  // readable events
    kTcpStatSends,          // sends started
    kTcpStatExceptions,     // exception events
    kTcpStatReceived,       // bytes received (a header counts 4)
    kTcpStatSent,           // bytes sent (a header counts 4)
    kTcpStatCount
};

struct TcpReceive {
    int32_t state;
    CallerValue user;
    int32_t received;
    int32_t capacity;
    ProtocolCompletion completion;
    uint8_t* buffer;
};

struct TcpSend {
    int32_t state;
    int32_t flags;
    CallerValue user;
    int32_t length;  // the caller's length, given back to its completion
    ProtocolCompletion completion;
    uint8_t* buffer;
};

struct TcpChannel {
    uint32_t handle;  // the name callers use; slot + 1 in its low 11 bits
    int32_t slot;
    char* host;     // copies for an opened channel; null for accepted ones
    char* service;
    int32_t status;  // 0 healthy, else the code that ended the channel
    int socket;
    uint32_t peer_address;  // network order; accepted channels only

    // Receiving: a header in progress, then the body of `pending_kind`.
    uint8_t header[4];
    int32_t header_bytes;
    uint32_t pending;  // body bytes announced and not yet read
    int32_t pending_kind;
    uint8_t* receive_cursor;
    TcpReceive receive[2];  // kTcpInBand, kTcpOob
    // Bytes read from the socket and not yet taken: ahead[ahead_start, ahead_end).
    int32_t ahead_start;
    int32_t ahead_end;
    uint8_t ahead[kTcpReadAhead];

    // Transfer mode: in-band buffers come from the allocation callback; a body over
    // 64 KiB is gathered first in `gather`, which grows with the bytes received.
    int32_t transfer_mode;
    TcpAllocateCallback allocate;
    uint8_t* gather;
    uint32_t gather_size;

    // Sending: the send in progress leaves its prefix (a keep-alive's remaining
    // bytes, then the header when it is not in the caller's reserve) and its body.
    TcpSend send[2];  // kTcpInBand, kTcpOob
    int32_t active_kind;  // the send in progress, -1 none
    uint8_t prefix[8];
    int32_t prefix_length;
    int32_t prefix_sent;
    const uint8_t* send_cursor;
    int32_t send_remaining;
    int32_t frame_sent;  // bytes of the send in progress that are out

    uint8_t idle_checks;  // keep-alive checks since the last data or out-of-band header
    uint8_t state;        // 0, or kTcpChannelFailed
    uint8_t client;       // opened by TCP_AccessService
    uint8_t keep_alive_progress;  // bytes of a keep-alive out when it was cut short
    int32_t keep_alives_received;
    int32_t stats[kTcpStatCount];
};

}  // namespace qx
