// Failing a channel, and the trace reports of the transport.
#include <cstring>

#include "comms/tcp/tcp_state.h"
#include "common/log/protocol_log.h"

namespace qx {

namespace {

constexpr int32_t kListMax = 4096;

// The "port" printed is the socket descriptor, not a TCP port. With statistics, the first group is
// read-ready events, sends and exceptions, the second the received and sent counters.
void channel_line(LogLevel level, const TcpChannel* channel, bool statistics) {
    if (statistics) {
        LogFormat(level,
                  "port: %d, status %d, state %d, r_state %d, s_state %d, r_oobd_state %d, "
                  "s_oobd_state %d, (%d,%d,%d)(%d,%d)\n",
                  channel->socket, channel->status, channel->state,
                  channel->receive[kTcpInBand].state, channel->send[kTcpInBand].state,
                  channel->receive[kTcpOob].state, channel->send[kTcpOob].state,
                  channel->stats[kTcpStatReadReady], channel->stats[kTcpStatSends],
                  channel->stats[kTcpStatExceptions], channel->stats[kTcpStatReceived],
                  channel->stats[kTcpStatSent]);
    } else {
        LogFormat(level,
                  "port: %d, status %d, state %d, r_state %d, s_state %d, r_oobd_state %d, "
                  "s_oobd_state %d\n",
                  channel->socket, channel->status, channel->state,
                  channel->receive[kTcpInBand].state, channel->send[kTcpInBand].state,
                  channel->receive[kTcpOob].state, channel->send[kTcpOob].state);
    }
}

void counters_line(LogLevel level) {
    LogFormat(level, "Max channels:%d, Max port:%d, Access activity %d\n", tcp_state.max_channels,
              tcp_state.max_port, tcp_state.debug_access_cnt);
}

void port_list(LogLevel level, const char* heading, int which) {
    // Static storage keeps the large array off the stack, but calls share it, so port_list must
    // not run twice at once.
    static int ports[kListMax];
    LogString(level, heading);
    int32_t count = watched_list(which, ports, kListMax);
    for (int32_t i = 0; i < count; ++i) LogFormat(level, "%d, ", ports[i]);
}

// The sets and every channel with its statistics.
void report(LogLevel level) {
    counters_line(level);
    // The numbers 0, 1 and 2 select the write, read and error sets in watched_list. Each list ends
    // without a newline, so the next heading brings its own.
    port_list(level, "active send ports:", 0);
    port_list(level, "\nactive receive ports:", 1);
    port_list(level, "\nactive error ports:", 2);
    LogString(level, "\n");
    for (int32_t slot = 0; slot < tcp_state.max_channels; ++slot) {
        const TcpChannel* channel = tcp_state.prot_recs[slot];
        if (channel != nullptr) channel_line(level, channel, true);
    }
}

// Runs before error_state changes the channel, so the line shows the status and state from before
// the failure; the new code is printed separately.
void error_trace(const TcpChannel* channel, int32_t code) {
    LogFormat(kLogTrace, "error_trace:(%s) ERROR: %d\n", GetNow(), code);
    counters_line(kLogTrace);
    channel_line(kLogTrace, channel, false);
    LogString(kLogTrace,
              "================================================================\n");
}

}  // namespace

void error_state(TcpChannel* channel, int32_t code) {
    error_trace(channel, code);
    LogFormat(kLogTrace, "%s: TCP error_state port %d: %d\n", GetNow(), channel->socket, code);
    // Unwatching stops further events for the socket, but it stays open; closing it is left to the
    // channel's termination.
    watch_read(channel->socket, false);
    watch_write(channel->socket, false);
    watch_error(channel->socket, false);
    // Narrowed to 16 bits, and this narrowed value is what the completion receives, so codes must
    // fit: errno values and results such as -12987 do.
    channel->status = static_cast<int16_t>(code);
    channel->state = kTcpChannelFailed;
    // From here continue_send() returns at once, so the rest of a half-sent frame is not sent.
    channel->active_kind = -1;

    // Exactly one posted operation hears of it (channel invariant 3).
    TcpReceive& in = channel->receive[kTcpInBand];
    TcpReceive& oob = channel->receive[kTcpOob];
    CallerValue user = 0;
    ProtocolCompletion completion = nullptr;
    // A receive counts as posted while it is armed or its body is being read; sends below count
    // when queued as well as active.
    auto posted = [](const TcpReceive& r) {
        return r.state == kTcpReceiveArmed || r.state == kTcpReceiveBody;
    };
    // The order is in-band receive, in-band send, out-of-band receive, out-of-band send. With an
    // in-band receive and send both pending, the receive is reported and the send keeps its state
    // without a callback.
    if (posted(in)) {
        in.state = kTcpReceiveIdle;
        user = in.user;
        completion = in.completion;
    } else if (channel->send[kTcpInBand].state != kTcpSendIdle) {
        channel->send[kTcpInBand].state = kTcpSendIdle;
        user = channel->send[kTcpInBand].user;
        completion = channel->send[kTcpInBand].completion;
    } else if (posted(oob)) {
        oob.state = kTcpReceiveIdle;
        user = oob.user;
        completion = oob.completion;
    } else if (channel->send[kTcpOob].state != kTcpSendIdle) {
        channel->send[kTcpOob].state = kTcpSendIdle;
        user = channel->send[kTcpOob].user;
        completion = channel->send[kTcpOob].completion;
    }
    // Must stay the last step: the callback may terminate the channel, which frees it. With
    // nothing posted no one is called, and the failure remains in status.
    if (completion != nullptr) completion(channel->handle, user, 0, channel->status);
}

void dump_trace(int line) {
    LogFormat(kLogTrace, "dump_trace:(%s) Line: %d\n", GetNow(), line);
    report(kLogTrace);
}

// Zeroes the counters of the channels open now, so the report in TCP_End_Trace covers the time
// between the two calls. The watched sets and channel states are left alone.
void TCP_Start_Trace() {
    for (int32_t slot = 0; slot < tcp_state.max_channels; ++slot) {
        TcpChannel* channel = tcp_state.prot_recs[slot];
        if (channel != nullptr) std::memset(channel->stats, 0, sizeof channel->stats);
    }
    tcp_state.debug_access_cnt = 0;
    LogFormat(kLogNone, "TCP_START_Trace:(%s), Max channels:%d, Max port:%d, listen_fd = %d\n",
              GetNow(), tcp_state.max_channels, tcp_state.max_port, tcp_state.listen_fd);
}

// Reports the channels still in the table; one removed since TCP_Start_Trace takes its counters
// with it.
void TCP_End_Trace() {
    LogFormat(kLogNone, "TCP_END_Trace:(%s)\n", GetNow());
    report(kLogNone);
}

}  // namespace qx
