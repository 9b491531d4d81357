// Sending frames: a header and its body as one write, continued at writable events.
//
// Invariants:
// 1. A frame's bytes go out in order and whole: what the socket does not take stays
//    in the channel (the unsent prefix bytes, then the body) until the next writable
//    event, whether the header was in the caller's reserve or not.
// 2. The remaining bytes of a keep-alive cut short go out first, in the same write as
//    the next frame's header (channel invariant 4).
// 3. Every write passes MSG_NOSIGNAL: a closed peer fails the channel with EPIPE and
//    never raises SIGPIPE.
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

#include "comms/sockets/socket_calls.h"
#include "comms/tcp/tcp_frame.h"
#include "comms/tcp/tcp_state.h"
#include "common/base/byte_order.h"
#include "common/log/protocol_log.h"

namespace qx {

namespace {

bool would_block(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS;
}

// Lays out the frame of the send and makes it the send in progress.
void begin_send(TcpChannel* channel, int32_t kind) {
    TcpSend& send = channel->send[kind];
    channel->prefix_length = 0;
    channel->prefix_sent = 0;
    channel->frame_sent = 0;
    while (channel->keep_alive_progress > 0 && channel->keep_alive_progress < kTcpHeaderSize) {
        channel->prefix[channel->prefix_length++] = kTcpKeepAliveByte;
        ++channel->keep_alive_progress;
    }
    channel->keep_alive_progress = 0;
    bool reserve = (send.flags & kFlagReserve) != 0;
    int32_t body = reserve ? send.length - kTransportReserve : send.length;
    uint32_t word =
        form_tcp_header(static_cast<uint32_t>(body), kind == kTcpOob ? kTcpOutOfBand : kTcpData);
    if (reserve) {
        store_be32(send.buffer + kTcpReserveHeaderOffset, word);
        channel->send_cursor = send.buffer + kTcpReserveHeaderOffset;
        channel->send_remaining = send.length - kTcpReserveHeaderOffset;
    } else {
        store_be32(channel->prefix + channel->prefix_length, word);
        channel->prefix_length += kTcpHeaderSize;
        channel->send_cursor = send.buffer;
        channel->send_remaining = send.length;
    }
    send.state = kTcpSendActive;
    channel->active_kind = kind;
    watch_write(channel->socket, true);
    continue_send(channel);
}

// The send in progress is out: its completion, then a send of the other kind that
// waited for it.
void end_send(TcpChannel* channel) {
    int32_t kind = channel->active_kind;
    TcpSend& send = channel->send[kind];
    watch_write(channel->socket, false);
    channel->active_kind = -1;
    send.state = kTcpSendIdle;
    uint32_t handle = channel->handle;
    if (send.completion != nullptr) send.completion(handle, send.user, send.length, 0);
    channel = tcp_channel(handle);
    if (channel == nullptr || channel->status != 0) return;
    int32_t other = 1 - kind;
    if (channel->send[kind].state == kTcpSendIdle && channel->send[other].state == kTcpSendQueued) {
        begin_send(channel, other);
    }
}

}  // namespace

void start_send(TcpChannel* channel, int32_t kind) {
    ++channel->stats[kTcpStatSends];
    if (channel->send[1 - kind].state == kTcpSendActive) {
        channel->send[kind].state = kTcpSendQueued;
        return;
    }
    begin_send(channel, kind);
}

bool continue_send(TcpChannel* channel) {
    if (channel->active_kind < 0) return false;
    bool progress = false;
    for (;;) {
        int32_t prefix_left = channel->prefix_length - channel->prefix_sent;
        if (prefix_left == 0 && channel->send_remaining == 0) {
            end_send(channel);
            return true;
        }
        size_t wanted = static_cast<size_t>(prefix_left) + static_cast<size_t>(channel->send_remaining);
        ssize_t n;
        if (prefix_left > 0 && channel->send_remaining > 0) {
            struct iovec pieces[2];
            pieces[0].iov_base = channel->prefix + channel->prefix_sent;
            pieces[0].iov_len = static_cast<size_t>(prefix_left);
            pieces[1].iov_base = const_cast<uint8_t*>(channel->send_cursor);
            pieces[1].iov_len = static_cast<size_t>(channel->send_remaining);
            struct msghdr message = {};
            message.msg_iov = pieces;
            message.msg_iovlen = 2;
            n = socket_sendmsg(channel->socket, &message, MSG_NOSIGNAL);
        } else if (prefix_left > 0) {
            n = socket_send(channel->socket, channel->prefix + channel->prefix_sent,
                            static_cast<size_t>(prefix_left), MSG_NOSIGNAL);
        } else {
            n = socket_send(channel->socket, channel->send_cursor,
                            static_cast<size_t>(channel->send_remaining), MSG_NOSIGNAL);
        }
        if (n > 0) {
            progress = true;
            channel->stats[kTcpStatSent] += static_cast<int32_t>(n);
            channel->frame_sent += static_cast<int32_t>(n);
            size_t taken = static_cast<size_t>(n);
            size_t from_prefix = taken < static_cast<size_t>(prefix_left) ? taken
                                                                          : static_cast<size_t>(prefix_left);
            channel->prefix_sent += static_cast<int32_t>(from_prefix);
            channel->send_cursor += taken - from_prefix;
            channel->send_remaining -= static_cast<int32_t>(taken - from_prefix);
            // A short write means a full buffer: wait for the writable event.
            if (taken < wanted) return true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || would_block(errno)) return progress;
        int error = errno;
        LogFormat(kLogError, "%s: continue_send():send() failed, errno = %d.\n", GetNow(), error);
        error_state(channel, error);
        return true;
    }
}

int32_t send_keep_alive(TcpChannel* channel) {
    static const uint8_t keep_alive[kTcpHeaderSize] = {kTcpKeepAliveByte, kTcpKeepAliveByte,
                                                       kTcpKeepAliveByte, kTcpKeepAliveByte};
    while (channel->keep_alive_progress < kTcpHeaderSize) {
        ssize_t n = socket_send(channel->socket, keep_alive + channel->keep_alive_progress,
                                static_cast<size_t>(kTcpHeaderSize - channel->keep_alive_progress),
                                MSG_NOSIGNAL);
        if (n > 0) {
            channel->keep_alive_progress = static_cast<uint8_t>(channel->keep_alive_progress + n);
            channel->stats[kTcpStatSent] += static_cast<int32_t>(n);
            continue;
        }
        if (n == 0 || errno == EINTR || would_block(errno) || errno == ETIMEDOUT) {
            if (channel->keep_alive_progress > 0) {
                LogFormat(kLogTrace, "%s: Partial tickel message sent.\n", GetNow());
            }
            return 0;
        }
        return errno;
    }
    channel->keep_alive_progress = 0;
    return 0;
}

}  // namespace qx
