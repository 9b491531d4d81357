// The stream layer's poll pass: the published listener, then the readable channels in
// slot order, then the writable ones. Nothing here waits: poll has a zero limit.
//
// Invariants:
// 1. Readiness is found for the channels that were in the table when the pass began;
//    a slot is acted on only while it still holds that very channel (the serial tells
//    a channel made during the pass in a freed slot from the one polled).
// 2. The bound of the scan is re-read after every callback.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/log/protocol_log.h"
#include "common/process/ticks_and_wait.h"
#include "comms/sockets/socket_layer.h"
#include "syslib/streams/stream_steps.h"
#include "syslib/streams/stream_table.h"

namespace qx::syslib {

namespace {

constexpr short kReadable = POLLIN | POLLHUP | POLLERR;
// As select reports them, an error or hang-up reads as writable too.
constexpr short kWritable = POLLOUT | POLLHUP | POLLERR;

struct Polled {
    StreamChannel* channel;
    uint32_t serial;
    short found;
};

// An accept on a readable listener; one step done unless it failed.
bool accept_on(int listening, StreamCompletion callback, void* user) {
    const int socket = usAcceptSock(listening);
    if (socket < 0) {
        const int failure = errno;
        LogFormat(kLogError, "usAcceptSock failed pid = %d\n", static_cast<int>(::getpid()));
        // Out of descriptors: the connection stays queued and the listener ready.
        if (failure == EMFILE || failure == ENFILE) bad_wakeup(listening, 1, 0);
        return false;
    }
    StreamChannel* channel = add_stream_channel(socket);
    if (channel == nullptr) {
        usShutdownSock(socket);
        return false;
    }
    if (callback != nullptr) callback(channel, user, 0, 0);
    return true;
}

bool still_polled(int32_t slot, const Polled& polled) {
    StreamChannel* channel = strm.prot_recs[slot];
    return channel != nullptr && channel == polled.channel && channel->serial == polled.serial;
}

}  // namespace

int32_t STRM_PollService() {
    if (strm.num_channels == 0 && strm.server_published == 0) return 0;
    // Each depth of polling (a callback may poll again) has its own sets.
    std::vector<struct pollfd> fds;
    std::vector<int32_t> slots;
    const bool publish = strm.server_published != 0 && strm.listen_fd >= 0;
    if (publish) {
        fds.push_back({strm.listen_fd, POLLIN, 0});
        slots.push_back(-1);
    }
    for (int32_t i = 0; i < strm.max_channels; ++i) {
        StreamChannel* channel = strm.prot_recs[i];
        if (channel == nullptr || (channel->want_read == 0 && channel->want_write == 0)) continue;
        short events = 0;
        if (channel->want_read != 0) events |= POLLIN;
        if (channel->want_write != 0) events |= POLLOUT;
        fds.push_back({channel->descriptor, events, 0});
        slots.push_back(i);
    }
    if (fds.empty()) return 0;
    int ready = ::poll(fds.data(), fds.size(), 0);
    if (ready == 0) return 0;
    if (ready < 0) {
        if (errno == EINTR) return 0;
        const int failure = errno;
        LogFormat(kLogError, "STRM_PollService: select returned error: %d", ready);
        for (int32_t i = 0; i < strm.max_channels; ++i) {
            if (strm.prot_recs[i] != nullptr) {
                stream_error_state(strm.prot_recs[i], code_from_errno(failure));
            }
        }
        return 0;
    }
    std::vector<Polled> polled(static_cast<size_t>(strm.max_channels), Polled{nullptr, 0, 0});
    int32_t count = 0;
    for (size_t k = 0; k < fds.size(); ++k) {
        if (slots[k] < 0) continue;
        StreamChannel* channel = strm.prot_recs[slots[k]];
        polled[static_cast<size_t>(slots[k])] = {channel, channel->serial, fds[k].revents};
    }
    // A descriptor closed behind the layer's back fails its channel.
    for (int32_t i = 0; i < static_cast<int32_t>(polled.size()) && i < strm.max_channels; ++i) {
        const Polled& p = polled[static_cast<size_t>(i)];
        if (p.channel != nullptr && (p.found & POLLNVAL) != 0 && still_polled(i, p)) {
            stream_error_state(p.channel, code_from_errno(EBADF));
        }
    }
    if (publish && (fds[0].revents & kReadable) != 0 && strm.server_published != 0) {
        if (accept_on(strm.listen_fd, strm.publish_cb, strm.publish_id)) ++count;
    }
    // Readable pass (invariant 2: max_channels is read again every turn).
    for (int32_t i = 0; i < strm.max_channels && i < static_cast<int32_t>(polled.size()); ++i) {
        const Polled p = polled[static_cast<size_t>(i)];
        if (p.channel == nullptr || (p.found & kReadable) == 0 || (p.found & POLLNVAL) != 0) {
            continue;
        }
        if (!still_polled(i, p) || p.channel->want_read == 0) continue;
        StreamChannel* channel = p.channel;
        const int descriptor = channel->descriptor;
        bool done;
        if (channel->receive_state == kStreamListening) {
            done = accept_on(descriptor, channel->receive_callback, channel->receive_user);
        } else {
            done = stream_receive_step(channel);
        }
        if (done) {
            ++count;
        } else if (still_polled(i, p) && channel->error == 0 &&
                   channel->receive_state != kStreamListening) {
            // Ready but nothing to read: the wait must not wake for it again.
            bad_wakeup(descriptor, 1, 0);
        }
    }
    // Write pass.
    for (int32_t i = 0; i < strm.max_channels && i < static_cast<int32_t>(polled.size()); ++i) {
        const Polled p = polled[static_cast<size_t>(i)];
        if (p.channel == nullptr || (p.found & kWritable) == 0 || (p.found & POLLNVAL) != 0) {
            continue;
        }
        if (!still_polled(i, p) || p.channel->want_write == 0) continue;
        StreamChannel* channel = p.channel;
        const int descriptor = channel->descriptor;
        if (stream_send_step(channel)) {
            ++count;
        } else if (still_polled(i, p) && channel->error == 0) {
            bad_wakeup(descriptor, 0, 1);
        }
    }
    return count;
}

}  // namespace qx::syslib
