// The transport's poll: keep-alives, accepts, then reads, exceptions and writes of
// the channels in slot order. Nothing here waits: the poll has a zero limit.
//
// Invariants:
// 1. The descriptors are polled, never put into fixed-size select sets, so sockets
//    above 1023 are ordinary. POLLIN, POLLHUP and POLLERR read as readable and
//    POLLOUT and POLLERR as writable (as select reports them), POLLPRI as an
//    exception; POLLNVAL fails the channel with EBADF.
// 2. A channel is reached by its handle again after every call that may run a
//    completion: a completion may terminate its own or any other channel, open one,
//    or wait and so poll again (each depth of polling has its own set).
// 3. An accept that would give one peer address more server channels than the
//    per-peer limit is refused with the generic layer's refusal and closed, without
//    calling the accept callback.
// 4. The readiness the process's wait found just before a pass is taken by one pass
//    only, and only for descriptors the wait asked for every event watched here; the
//    others are polled by the pass itself with a zero limit. Handed readiness may be
//    stale (a completion or a call between the wait and the pass read the socket, or
//    its number was reused): an event from it that makes no progress marks nothing
//    misbehaving, it makes the next pass poll for itself, and an exception from it
//    counts only when an urgent byte is there.
// 5. A pass that polls no channel polls the listener at most once a tick (a server
//    serving only other transports would otherwise make a system call on every pass
//    for it), unless the process's wait found it ready; a pass that polls channels
//    always polls it too.
// 6. A channel watched for reading whose read-ahead buffer holds bytes is readable,
//    whatever its socket says: those bytes were taken from the socket, so neither
//    this poll nor the process's wait would report them. A pass that leaves such a
//    channel behind wakes the process's wait, so that it does not sleep on them.
// 7. An outermost pass whose caller waits next when it reports nothing
//    (TCP_WaitFollows), made right after an outermost pass that found work, polls
//    nothing: the peer is most often still working on what that pass sent, and the
//    wait polls the same sockets (channels, listener, exceptions). It polls anyway
//    when a channel holds read-ahead bytes or the last wait's readiness is not yet
//    taken. So at most every other pass leaves its poll to a wait.
// 8. An outermost pass reads the clock at most once (keep-alives and the listener), and
//    not at all when its caller handed it the tick it had just read (TCP_PassTicks).
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/log/protocol_log.h"
#include "common/process/ticker_start.h"
#include "common/process/ticks_and_wait.h"
#include "comms/engines/engines.h"
#include "comms/generic/protocol_family.h"
#include "comms/protocol/protocol_names.h"
#include "comms/sockets/socket_calls.h"
#include "comms/sockets/socket_layer.h"
#include "comms/tcp/tcp_frame.h"
#include "comms/tcp/tcp_state.h"

namespace qx {

namespace {

constexpr uint32_t kSelectErrorQuiet = 10000;
constexpr uint32_t kSelectErrorReport = 11000;

// The polled descriptors and, for each, the channel it belonged to when the poll
// began (handle 0 for the listener) and whether its events came from the process's
// wait. A completion may wait and so poll again inside a poll: each depth has its own
// set, kept to reuse its memory.
struct PollSet {
    std::vector<struct pollfd> fds;
    std::vector<uint32_t> handles;
    std::vector<uint8_t> handed;
    std::vector<struct pollfd> own;  // the descriptors this pass polls itself
    std::vector<size_t> own_index;   // their places in fds
};
std::deque<PollSet> poll_sets;
int poll_depth = 0;
// Counts the passes made: an event that made no progress marks its socket misbehaving
// only while no pass inside a completion may have taken the readiness it reported.
uint32_t poll_serial = 0;
// Invariant 4: the wait whose readiness was taken last, and whether the next pass
// polls every descriptor itself.
uint32_t taken_wait = 0;
bool poll_next_pass = false;
// Invariant 5: the tick in which a pass polled the listener alone, and the passes
// that left it out since (a clock that stands still, as in tests, still lets every
// kListenerSkips-th pass poll it).
constexpr int kListenerSkips = 64;
bool listener_polled = false;
uint32_t listener_polled_at = 0;
int listener_skips = 0;
// Invariant 7: the caller's word for the next pass, and whether the last outermost
// pass found work.
bool wait_follows = false;
bool pass_found_work = false;
// Invariant 8: the tick handed to the next outermost pass.
bool ticks_given = false;
uint32_t given_ticks = 0;

struct PollDepth {
    PollDepth() { ++poll_depth; }
    ~PollDepth() { --poll_depth; }
};

bool readable(short events) {
    return (events & (POLLIN | POLLHUP | POLLERR)) != 0;
}

bool writable(short events) {
    return (events & (POLLOUT | POLLERR)) != 0;
}

short watched_events(int socket) {
    short events = 0;
    if (watched_read(socket)) events |= POLLIN;
    if (watched_write(socket)) events |= POLLOUT;
    if (watched_error(socket)) events |= POLLPRI;
    return events;
}

uint32_t peer_of(int socket) {
    struct sockaddr_in address;
    socklen_t length = sizeof address;
    if (::getpeername(socket, reinterpret_cast<struct sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return address.sin_addr.s_addr;
}

int32_t channels_of_peer(uint32_t peer) {
    int32_t count = 0;
    for (int32_t slot = 0; slot < tcp_state.max_channels; ++slot) {
        const TcpChannel* channel = tcp_state.prot_recs[slot];
        if (channel != nullptr && !channel->client && channel->status == 0 &&
            channel->peer_address == peer) {
            ++count;
        }
    }
    return count;
}

// Invariant 3: the frame of the generic layer's refusal, sent once without waiting.
void refuse_peer(int socket, uint32_t peer) {
    uint8_t frame[8];
    store_be32(frame, form_tcp_header(4, kTcpData));
    store_be32(frame + 4, static_cast<uint32_t>(protocol_error(kProtocolTcp, kNoConnectionAvailable)));
    (void)!socket_send(socket, frame, sizeof frame, MSG_NOSIGNAL | MSG_DONTWAIT);
    char text[INET_ADDRSTRLEN] = "?";
    struct in_addr address;
    address.s_addr = peer;
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    LogFormat(kLogWarning, "%s: TCP connection from %s refused: %d connections from that address.\n",
              GetNow(), text, tcp_state.per_peer);
    usShutdownSock(socket);
}

// The closed and deleted channels of a process that hands them to its child; their
// sockets stay open in the child, so nothing is sent or shut down.
void drop_all_channels() {
    for (int32_t slot = 0; slot < tcp_state.max_channels; ++slot) {
        TcpChannel* channel = tcp_state.prot_recs[slot];
        if (channel == nullptr) continue;
        int socket = channel->socket;
        delete_prot(channel);
        ::close(socket);
    }
    tcp_state.access_cnt = 0;
    tcp_state.max_channels = 0;
}

// The listener is readable: accept while below the channel limit. False when this
// pass must skip its channel loops (the channels went to a child).
bool accept_connections(int32_t* events) {
    ++tcp_state.debug_access_cnt;
    bool channels_kept = true;
    if (tcp_state.num_channels >= tcp_state.max_channels_per_process && tcp_state.can_fork &&
        tcp_state.fork_callback != nullptr) {
        int32_t kept = tcp_state.fork_callback();
        if (kept == 1) {
            watch_read(tcp_state.listen_fd, false);
            watch_error(tcp_state.listen_fd, false);
            ::close(tcp_state.listen_fd);
            tcp_state.listen_fd = -1;
        } else if (kept != -1) {
            drop_all_channels();
            channels_kept = false;
        }
    }
    while (tcp_state.listen_fd >= 0 && tcp_state.num_channels < tcp_state.max_channels_per_process) {
        int socket = usAcceptSock(tcp_state.listen_fd);
        if (socket < 0) {
            int error = errno;
            if (error == EINTR || error == ECONNABORTED) continue;
            if (error == EAGAIN || error == EWOULDBLOCK) break;
            LogFormat(kLogError, "usAcceptSock failed pid = %d\n", static_cast<int>(::getpid()));
            // Out of descriptors: the listener stays ready, so it must not wake the
            // main loop at once again.
            if (error == EMFILE || error == ENFILE) bad_wakeup(tcp_state.listen_fd, 1, 0);
            break;
        }
        uint32_t peer = peer_of(socket);
        if (tcp_state.per_peer > 0 && channels_of_peer(peer) >= tcp_state.per_peer) {
            refuse_peer(socket, peer);
            continue;
        }
        TcpChannel* channel = add_prot(socket, nullptr, nullptr, 0);
        if (channel == nullptr) {
            ::close(socket);
            continue;
        }
        channel->peer_address = peer;
        ++*events;
        if (tcp_state.publish_cb != nullptr) {
            tcp_state.publish_cb(channel->handle, tcp_state.publish_id, nullptr, 0);
        }
        if (attached_engine() != 0) update_engine_connections(tcp_state.engine, 1);
    }
    return channels_kept;
}

// After a failed poll: each descriptor probed alone; a broken one fails its channel.
void cleanup_channel_handles() {
    for (int32_t slot = 0; slot < tcp_state.max_channels; ++slot) {
        TcpChannel* channel = tcp_state.prot_recs[slot];
        if (channel == nullptr || channel->status != 0) continue;
        struct pollfd probe = {channel->socket, POLLIN, 0};
        if (::poll(&probe, 1, 0) >= 0 && (probe.revents & POLLNVAL) == 0) continue;
        int error = (probe.revents & POLLNVAL) != 0 ? EBADF : errno;
        if (error == EINTR) continue;
        LogNow(kLogError);
        LogFormat(kLogError, "TCP Cleanup detected an error on handle %d,  errno = %d\n",
                  channel->socket, error);
        error_state(channel, error);
    }
    if (tcp_state.listen_fd >= 0) {
        struct pollfd probe = {tcp_state.listen_fd, POLLIN, 0};
        if (::poll(&probe, 1, 0) < 0 || (probe.revents & POLLNVAL) != 0) {
            int error = (probe.revents & POLLNVAL) != 0 ? EBADF : errno;
            LogNow(kLogError);
            LogFormat(kLogError, "TCP Cleanup detected an error on published port!,  errno = %d\n",
                      error);
        }
    }
}

// The readiness of the set's descriptors: what the process's wait found where it
// asked for every event watched here (invariant 4), the rest by a poll with a zero
// limit. The number of descriptors with events, or -1 with errno when the poll failed.
int find_ready(PollSet& set) {
    uint32_t wait = wait_readiness_serial();
    bool take = wait != 0 && wait != taken_wait && !poll_next_pass;
    if (wait != 0) taken_wait = wait;
    poll_next_pass = false;
    set.handed.assign(set.fds.size(), 0);
    if (!take) return ::poll(set.fds.data(), set.fds.size(), 0);

    set.own.clear();
    set.own_index.clear();
    int ready = 0;
    for (size_t i = 0; i < set.fds.size(); ++i) {
        struct pollfd& entry = set.fds[i];
        WaitReadiness found{};
        if (wait_readiness(wait, entry.fd, &found) != 0 && (entry.events & ~found.asked) == 0) {
            entry.revents = static_cast<short>(found.found & (entry.events | POLLERR | POLLHUP));
            set.handed[i] = 1;
            if (entry.revents != 0) ++ready;
            continue;
        }
        set.own.push_back(entry);
        set.own_index.push_back(i);
    }
    if (set.own.empty()) return ready;
    int own_ready = ::poll(set.own.data(), set.own.size(), 0);
    if (own_ready < 0) return -1;
    for (size_t k = 0; k < set.own.size(); ++k) {
        set.fds[set.own_index[k]].revents = set.own[k].revents;
    }
    return ready + own_ready;
}

// Invariant 5: whether this pass polls the listener.
bool listener_due(bool channels_polled, uint32_t now) {
    const uint32_t wait = wait_readiness_serial();
    WaitReadiness found{};
    if (channels_polled ||
        (wait != 0 && wait != taken_wait && !poll_next_pass &&
         wait_readiness(wait, tcp_state.listen_fd, &found) != 0 && found.found != 0)) {
        listener_polled = false;
        listener_skips = 0;
        return true;
    }
    if (listener_polled && now == listener_polled_at && ++listener_skips < kListenerSkips) return false;
    listener_polled = true;
    listener_skips = 0;
    listener_polled_at = now;
    return true;
}

void report_poll_error(int error) {
    uint32_t now = get_ticks();
    uint32_t since = now - tcp_state.last_select_error;
    if (since > kSelectErrorReport) {
        LogFormat(kLogError, "%s: TCP select error: %d, max_port: %d, listner: %d\n", GetNow(),
                  error, tcp_state.max_port, tcp_state.listen_fd);
        LogString(kLogError, "Open Connections: \n");
        for (int32_t slot = 0; slot < tcp_state.max_channels; ++slot) {
            const TcpChannel* channel = tcp_state.prot_recs[slot];
            if (channel != nullptr) LogFormat(kLogError, "%d,", channel->socket);
        }
        LogString(kLogError, "\n");
        tcp_state.last_select_error = now;
    } else if (since > kSelectErrorQuiet) {
        LogFormat(kLogError, "%s: TCP select error: %d, max_port: %d\n", GetNow(), error,
                  tcp_state.max_port);
        tcp_state.last_select_error = now;
    }
}

}  // namespace

void tcp_sleep(uint32_t milliseconds) {
    std::vector<struct pollfd> waits;
    if (tcp_state.listen_fd >= 0) {
        short events = watched_events(tcp_state.listen_fd) & (POLLIN | POLLOUT);
        if (events != 0) waits.push_back({tcp_state.listen_fd, events, 0});
    }
    for (int32_t slot = 0; slot < tcp_state.max_channels; ++slot) {
        const TcpChannel* channel = tcp_state.prot_recs[slot];
        if (channel == nullptr) continue;
        short events = watched_events(channel->socket) & (POLLIN | POLLOUT);
        if (events != 0) waits.push_back({channel->socket, events, 0});
    }
    int limit = milliseconds > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(milliseconds);
    int ready = ::poll(waits.data(), waits.size(), limit);
    // Readiness found here is newer than the process's last wait's (invariant 4).
    uint32_t wait = wait_readiness_serial();
    if (wait != 0) taken_wait = wait;
    if (ready < 0 || (ready == 0 && milliseconds == 0)) standard_go_to_sleep(milliseconds);
}

namespace {

// One pass of TCP_PollService (invariant 7: leave_to_wait; invariant 8: the tick
// handed to it, when `given`).
int32_t poll_pass(bool leave_to_wait, bool given, uint32_t given_now) {
    if (!tcp_state.server && tcp_state.num_channels == 0) return 0;
    // One read of the clock for the keep-alives and the listener.
    const uint32_t now = !tcp_state.server ? 0 : given ? given_now : get_ticks();
    if (tcp_state.server) check_channels(now);
    if (attached_engine() != 0) engine_alive(tcp_state.engine);

    PollDepth depth;
    if (poll_sets.size() < static_cast<size_t>(poll_depth)) poll_sets.emplace_back();
    PollSet& set = poll_sets[static_cast<size_t>(poll_depth - 1)];
    std::vector<struct pollfd>& polled = set.fds;
    std::vector<uint32_t>& polled_handles = set.handles;
    polled.clear();
    polled_handles.clear();
    int buffered = 0;  // invariant 6
    for (int32_t slot = 0; slot < tcp_state.max_channels; ++slot) {
        const TcpChannel* channel = tcp_state.prot_recs[slot];
        if (channel == nullptr) continue;
        short events = watched_events(channel->socket);
        if (events == 0) continue;
        if ((events & POLLIN) != 0 && channel->status == 0 && holds_read_ahead(channel)) ++buffered;
        polled.push_back({channel->socket, events, 0});
        polled_handles.push_back(channel->handle);
    }
    if (leave_to_wait && buffered == 0) {  // invariant 7
        const uint32_t wait = wait_readiness_serial();
        if (wait == 0 || wait == taken_wait) return 0;
    }
    if (tcp_state.listen_fd >= 0) {
        short events = watched_events(tcp_state.listen_fd);
        if (events != 0 && listener_due(!polled.empty(), now)) {
            polled.insert(polled.begin(), {tcp_state.listen_fd, events, 0});
            polled_handles.insert(polled_handles.begin(), 0);
        }
    }
    if (polled.empty()) return 0;
    int ready = find_ready(set);
    uint32_t serial = ++poll_serial;
    const std::vector<uint8_t>& handed = set.handed;
    for (size_t i = 0; buffered > 0 && ready >= 0 && i < polled.size(); ++i) {
        const TcpChannel* channel = tcp_channel(polled_handles[i]);
        if (channel == nullptr || (polled[i].events & POLLIN) == 0 || channel->status != 0 ||
            !holds_read_ahead(channel)) {
            continue;
        }
        if (polled[i].revents == 0) ++ready;
        polled[i].revents |= POLLIN;
    }
    if (ready == 0) return 0;
    if (ready < 0) {
        int error = errno;
        if (error == EINTR) return 0;
        report_poll_error(error);
        cleanup_channel_handles();
        return 0;
    }

    int32_t events = 0;
    size_t count = polled.size();
    for (size_t i = 0; i < count; ++i) {
        if (polled_handles[i] != 0 || polled[i].fd != tcp_state.listen_fd) continue;
        if (readable(polled[i].revents) && !accept_connections(&events)) return events;
    }
    // Reads (invariant 2: every channel reached again by its handle).
    for (size_t i = 0; i < count; ++i) {
        short revents = polled[i].revents;
        TcpChannel* channel = tcp_channel(polled_handles[i]);
        if (channel == nullptr || revents == 0) continue;
        if ((revents & POLLNVAL) != 0) {
            if (channel->status == 0) error_state(channel, EBADF);
            continue;
        }
        if (!readable(revents) || !watched_read(channel->socket)) continue;
        ++channel->stats[kTcpStatReadReady];
        int socket = channel->socket;
        if (look_at_channel(channel)) {
            ++events;
        } else if (handed[i]) {
            poll_next_pass = true;  // invariant 4
        } else if (serial == poll_serial) {
            bad_wakeup(socket, 1, 0);
        }
    }
    // Exceptions: urgent data, which this protocol never sends, is read away.
    for (size_t i = 0; i < count; ++i) {
        TcpChannel* channel = tcp_channel(polled_handles[i]);
        if (channel == nullptr || (polled[i].revents & POLLPRI) == 0) continue;
        if (!watched_error(channel->socket)) continue;
        uint8_t urgent = 0;
        ssize_t got = socket_recv(channel->socket, &urgent, 1, MSG_OOB | MSG_DONTWAIT);
        if (got != 1 && handed[i]) continue;  // invariant 4: no urgent byte, no exception
        ++channel->stats[kTcpStatExceptions];
        if (channel->active_kind >= 0) {
            continue_send(channel);
            continue;
        }
        int32_t error = send_keep_alive(channel);
        if (error != 0) {
            LogFormat(kLogTrace, "%s: TCP_PollService send_header() error: %d.\n", GetNow(), error);
            error_state(channel, error);
        }
    }
    // Writes.
    for (size_t i = 0; i < count; ++i) {
        TcpChannel* channel = tcp_channel(polled_handles[i]);
        if (channel == nullptr || !writable(polled[i].revents)) continue;
        if (!watched_write(channel->socket)) continue;
        int socket = channel->socket;
        if (continue_send(channel)) {
            ++events;
        } else if (handed[i]) {
            poll_next_pass = true;  // invariant 4
        } else if (serial == poll_serial) {
            bad_wakeup(socket, 0, 1);
        }
    }
    if (events > 0) {
        for (size_t i = 0; i < count; ++i) wake_for_read_ahead(polled_handles[i]);
    }
    return events;
}

}  // namespace

void TCP_WaitFollows(bool on) {
    wait_follows = on;
}

void TCP_PassTicks(bool given, uint32_t now) {
    ticks_given = given;
    given_ticks = now;
}

int32_t TCP_PollService() {
    const bool outermost = poll_depth == 0;
    const bool leave_to_wait = outermost && wait_follows && pass_found_work;
    const bool given = outermost && ticks_given;
    wait_follows = false;
    ticks_given = false;
    const int32_t events = poll_pass(leave_to_wait, given, given_ticks);
    if (outermost) pass_found_work = events > 0;
    return events;
}

}  // namespace qx
