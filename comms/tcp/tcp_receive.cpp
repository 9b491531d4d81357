// Receiving frames: headers through the channel's read-ahead buffer, bodies from it
// and then straight into the posted buffer.
//
// Invariants:
// 1. A header is read with one recv of up to kTcpReadAhead bytes into the read-ahead
//    buffer, so a small frame comes in whole, and possibly the start of the next; a
//    body's rest that does not fit the buffer is read with recvs of at most the bytes
//    announced. Every read takes what the buffer holds first (channel invariant 5).
// 2. A header that is partly there and is no keep-alive stays in the channel and is
//    completed at later readable events; nothing waits (the process is single-threaded).
// 3. Bytes 0xA0 at the start of a header are keep-alive bytes: a keep-alive's tail
//    followed by the next header's first bytes is taken apart there, so a keep-alive
//    that arrives in pieces never swallows part of the frame after it.
// 4. A body's length has been checked against the maximum message when its header is
//    read, and against the posted capacity before any body byte is taken.
// 5. One readable event of a channel makes at most kTcpPassReads reads, a take from
//    the read-ahead buffer counting as one; what is left stays in the buffer or the
//    socket, and the next pass looks at the channel again (the buffer counts as
//    readable there, tcp_poll.cpp invariant 6).
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "comms/sockets/socket_calls.h"
#include "comms/tcp/tcp_frame.h"
#include "comms/tcp/tcp_state.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/log/protocol_log.h"
#include "common/process/ticks_and_wait.h"

namespace qx {

namespace {

enum class HeaderRead { kNone, kComplete, kFailed };

bool would_block(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

// Up to `want` bytes into `to`, as recv returns them: from the read-ahead buffer when
// it holds any (*buffered), else with one recv, through the buffer when `want` is
// smaller than it (invariant 1).
ssize_t channel_read(TcpChannel* channel, uint8_t* to, size_t want, bool* buffered) {
    *buffered = holds_read_ahead(channel);
    if (!*buffered) {
        if (want >= static_cast<size_t>(kTcpReadAhead)) return socket_recv(channel->socket, to, want, 0);
        ssize_t n = socket_recv(channel->socket, channel->ahead, sizeof channel->ahead, 0);
        if (n <= 0) return n;
        channel->ahead_start = 0;
        channel->ahead_end = static_cast<int32_t>(n);
    }
    size_t held = static_cast<size_t>(channel->ahead_end - channel->ahead_start);
    size_t take = want < held ? want : held;
    std::memcpy(to, channel->ahead + channel->ahead_start, take);
    channel->ahead_start += static_cast<int32_t>(take);
    return static_cast<ssize_t>(take);
}

// A partly received header that begins like a keep-alive counts as one.
void count_partial_keep_alive(TcpChannel* channel, int which) {
    LogFormat(kLogWarning, which == 1 ? "%s: A partial tickel message was received. (1)\n"
                                      : "%s: A partial tickel message was received.(2)\n",
              GetNow());
    ++channel->keep_alives_received;
    channel->header_bytes = 0;
}

// Invariant 3: drops the keep-alive bytes that lead a header followed by other bytes.
// True when the header holds a whole keep-alive.
bool take_keep_alive_tail(TcpChannel* channel) {
    while (channel->header_bytes > 0 && channel->header[0] == kTcpKeepAliveByte) {
        int32_t k = 0;
        while (k < channel->header_bytes && channel->header[k] == kTcpKeepAliveByte) ++k;
        if (k == kTcpHeaderSize) return true;
        if (k == channel->header_bytes) return false;  // all keep-alive bytes so far
        ++channel->keep_alives_received;
        std::memmove(channel->header, channel->header + k,
                     static_cast<size_t>(channel->header_bytes - k));
        channel->header_bytes -= k;
    }
    return false;
}

// Reads (part of) a header with the reads left (invariant 5); kNone when none are
// left or nothing more has arrived.
HeaderRead read_header(TcpChannel* channel, bool* progress, int32_t* reads) {
    for (;;) {
        if (*reads <= 0) return HeaderRead::kNone;
        --*reads;
        bool buffered = false;
        ssize_t n = channel_read(channel, channel->header + channel->header_bytes,
                                 static_cast<size_t>(kTcpHeaderSize - channel->header_bytes), &buffered);
        if (n > 0) {
            *progress = true;
            channel->stats[kTcpStatReceived] += static_cast<int32_t>(n);
            channel->header_bytes += static_cast<int32_t>(n);
            take_keep_alive_tail(channel);
            if (channel->header_bytes == kTcpHeaderSize) return HeaderRead::kComplete;
            continue;
        }
        if (n == 0) {
            *progress = true;
            if (channel->header_bytes > 0 && is_keep_alive_start(channel->header[0])) {
                count_partial_keep_alive(channel, 1);
            }
            error_state(channel, kConnectionLost);
            return HeaderRead::kFailed;
        }
        int error = errno;
        if (error == EINTR) continue;
        if (would_block(error) || error == ETIMEDOUT) {
            if (error == ETIMEDOUT) {
                LogFormat(kLogWarning,
                          "%s: recv() returned connection timed out error (ignored).\n", GetNow());
            }
            if (channel->header_bytes > 0 && is_keep_alive_start(channel->header[0])) {
                count_partial_keep_alive(channel, 2);
            }
            return HeaderRead::kNone;
        }
        *progress = true;
        LogFormat(kLogError, "%s: recv() error %d.\n", GetNow(), error);
        error_state(channel, error);
        return HeaderRead::kFailed;
    }
}

void end_receive(TcpChannel* channel, int32_t kind) {
    TcpReceive& receive = channel->receive[kind];
    if (kind == kTcpInBand && channel->transfer_mode && receive.buffer == nullptr) {
        // A gathered body: now it gets the caller's buffer.
        void* buffer = channel->allocate != nullptr
                           ? channel->allocate(receive.user, nullptr, receive.received, 0)
                           : nullptr;
        if (buffer == nullptr) {
            error_state(channel, kNoResources);
            return;
        }
        std::memcpy(buffer, channel->gather, static_cast<size_t>(receive.received));
        free_gather(channel);
    }
    if (kind == kTcpInBand) {
        receive.state = channel->transfer_mode ? kTcpReceiveArmed : kTcpReceiveIdle;
    } else {
        receive.state = kTcpReceiveArmed;  // the next record goes to the same buffer
    }
    if (receive.completion != nullptr) {
        receive.completion(channel->handle, receive.user, receive.received, 0);
    }
}

// Room for the next piece of a gathered body, growing the buffer with the bytes
// received; false when memory runs out (the channel has failed).
bool gather_room(TcpChannel* channel, const TcpReceive& receive, uint32_t* room) {
    uint32_t received = static_cast<uint32_t>(receive.received);
    if (received == channel->gather_size) {
        uint32_t total = received + channel->pending;
        uint32_t size = channel->gather_size == 0 ? kTcpGatherThreshold : channel->gather_size * 2;
        if (size > total || size < channel->gather_size) size = total;
        if (!grow_gather(channel, size)) {
            error_state(channel, kNoResources);
            return false;
        }
    }
    channel->receive_cursor = channel->gather + received;
    *room = channel->gather_size - received;
    return true;
}

bool continue_receive(TcpChannel* channel, int32_t* reads) {
    int32_t kind = channel->receive[kTcpInBand].state == kTcpReceiveBody ? kTcpInBand : kTcpOob;
    TcpReceive& receive = channel->receive[kind];
    bool gathering = kind == kTcpInBand && channel->transfer_mode && receive.buffer == nullptr;
    bool progress = false;
    while (channel->pending > 0) {
        if (*reads <= 0) return true;  // invariant 5: the rest at the next pass
        --*reads;
        uint32_t piece = channel->pending < kTcpReadPiece ? channel->pending : kTcpReadPiece;
        if (gathering) {
            uint32_t room = 0;
            if (!gather_room(channel, receive, &room)) return true;
            if (piece > room) piece = room;
        }
        bool buffered = false;
        ssize_t n = channel_read(channel, channel->receive_cursor, piece, &buffered);
        if (n > 0) {
            progress = true;
            channel->stats[kTcpStatReceived] += static_cast<int32_t>(n);
            channel->receive_cursor += n;
            channel->pending -= static_cast<uint32_t>(n);
            receive.received += static_cast<int32_t>(n);
            // Less than asked of the socket: nothing more has arrived; wait for the
            // next event.
            if (!buffered && static_cast<uint32_t>(n) < piece && channel->pending > 0) return true;
            continue;
        }
        if (n == 0) {
            LogFormat(kLogTrace,
                      "%s: continue_receive(): recv() returned zero => orderly shutdown.\n",
                      GetNow());
            error_state(channel, kConnectionLost);
            return true;
        }
        int error = errno;
        if (error == EINTR) continue;
        if (would_block(error)) return progress;
        LogFormat(kLogError, "%s: continue_receive(): recv() err = %d.\n", GetNow(), error);
        error_state(channel, error);
        return true;
    }
    end_receive(channel, kind);
    return true;
}

// Starts the body of the waiting header with the reads left.
void start_body(TcpChannel* channel, int32_t kind, int32_t* reads) {
    TcpReceive& receive = channel->receive[kind];
    uint32_t length = channel->pending;
    if (kind == kTcpOob) {
        if (length > static_cast<uint32_t>(receive.capacity)) {
            error_state(channel, kOutOfBandTooBig);
            return;
        }
    } else if (channel->transfer_mode) {
        if (length > kTcpGatherThreshold) {
            receive.buffer = nullptr;  // gathered first (invariant 4 of the Decisions)
        } else {
            void* buffer = channel->allocate != nullptr
                               ? channel->allocate(receive.user, nullptr,
                                                   static_cast<int32_t>(length), 0)
                               : nullptr;
            if (buffer == nullptr) {
                error_state(channel, kNoResources);
                return;
            }
            receive.buffer = static_cast<uint8_t*>(buffer);
        }
        receive.capacity = static_cast<int32_t>(length);
    } else if (length > static_cast<uint32_t>(receive.capacity)) {
        error_state(channel, kReceiveBufferTooSmall);
        return;
    }
    receive.received = 0;
    receive.state = kTcpReceiveBody;
    channel->receive_cursor = receive.buffer;
    watch_read(channel->socket, true);
    continue_receive(channel, reads);
}

}  // namespace

void wake_for_read_ahead(uint32_t handle) {
    const TcpChannel* channel = tcp_channel(handle);
    if (channel != nullptr && channel->status == 0 && holds_read_ahead(channel) &&
        watched_read(channel->socket)) {
        wakeup_call(0);
    }
}

void start_receive(TcpChannel* channel, int32_t kind) {
    int32_t reads = kTcpPassReads;
    start_body(channel, kind, &reads);
}

bool look_at_channel(TcpChannel* channel) {
    if (channel->status != 0) return false;
    int32_t reads = kTcpPassReads;
    if (channel->receive[kTcpInBand].state == kTcpReceiveBody ||
        channel->receive[kTcpOob].state == kTcpReceiveBody) {
        channel->idle_checks = 0;
        return continue_receive(channel, &reads);
    }
    bool progress = false;
    for (;;) {
        HeaderRead read = read_header(channel, &progress, &reads);
        if (read == HeaderRead::kNone) return progress;
        if (read == HeaderRead::kFailed) return true;
        uint32_t word = load_be32(channel->header);
        channel->header_bytes = 0;
        uint32_t length = 0;
        int32_t type = 0;
        if (interpret_tcp_header(word, &length, &type) != 0) {
            LogFormat(kLogError, "%s: ERR_INVALID_TCP_HEADER\n", GetNow());
            error_state(channel, kBadTcpHeader);
            return true;
        }
        if (type == kTcpKeepAlive) {
            ++channel->keep_alives_received;
            continue;
        }
        if (type == kTcpSkipped) continue;
        if (type == kTcpTerminate) {
            LogFormat(kLogTrace, "%s: tickel reply received.\n", GetNow());
            error_state(channel, kConnectionLost);
            return true;
        }
        int32_t kind = type == kTcpOutOfBand ? kTcpOob : kTcpInBand;
        channel->idle_checks = 0;
        // An empty body reads as end of file; a body over the maximum is never taken.
        if (length == 0) {
            error_state(channel, kConnectionLost);
            return true;
        }
        if (length > static_cast<uint32_t>(tcp_state.max_message)) {
            error_state(channel, kind == kTcpOob ? kOutOfBandTooBig : kReceiveBufferTooSmall);
            return true;
        }
        channel->pending = length;
        channel->pending_kind = kind;
        watch_read(channel->socket, false);  // channel invariant 1
        if (channel->receive[kind].state == kTcpReceiveArmed) {
            start_body(channel, kind, &reads);
        } else {
            channel->receive[kind].state = kTcpHeaderWaiting;
        }
        return true;
    }
}

}  // namespace qx
