// The stream layer's services: start and stop, connecting, listening, publishing,
// terminating, and the send and receive steps.
#include "syslib/streams/stream_layer.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/log/protocol_log.h"
#include "common/process/ticks_and_wait.h"
#include "comms/sockets/socket_calls.h"
#include "comms/sockets/socket_layer.h"
#include "comms/tcp/tcp_service_names.h"
#include "syslib/streams/stream_steps.h"
#include "syslib/streams/stream_table.h"

namespace qx::syslib {

namespace {

// Sends retried after ENOBUFS are this much smaller each time.
constexpr int32_t kSendBackOff = 1024;

// Drops the interest in the descriptor before closing it, since the system may give the same
// number to a new socket. Without a published listener it does nothing.
void close_published_listener() {
    if (strm.listen_fd < 0) return;
    clear_wakeup(strm.listen_fd, 1, 0);
    usFreeSock(strm.listen_fd);
    strm.listen_fd = -1;
}

// The listening socket of a service, or the errno (a positive code).
int listening_socket(const char* service_name, const char* brand, int* socket) {
    *socket = usListeningSock(service_name, brand != nullptr ? brand : "");
    // A failure that left errno at 0 becomes EINVAL, because callers take 0 as success.
    return *socket < 0 ? (errno != 0 ? errno : EINVAL) : 0;
}

}  // namespace

// Only the call that raises the count from 0 starts the socket layer and resets the counters;
// later ones just add a user. Each needs its own STRM_DeInit.
ResultCode STRM_Init() {
    if (++strm.init_cnt != 1) return kOk;
    strm.num_channels = 0;
    strm.server_published = 0;
    return static_cast<ResultCode>(init_sockets());
}

// The last user stops the socket layer. A call beyond the number of starts is ignored, so the
// count stays at 0 or above.
void STRM_DeInit() {
    if (strm.init_cnt <= 0) return;
    if (--strm.init_cnt == 0) deinit_sockets();
}

// Connects before it returns and hands back an open channel. Once the host and service are
// resolved, a failed connect is reported as kNotPublishedOnProtocol, whatever its cause. On
// failure *channel_out stays null.
ResultCode STRM_AccessService(StreamChannel** channel_out, const char* service_name,
                              const char* options) {
    if (channel_out != nullptr) *channel_out = nullptr;
    char host[kTcpHostSize];
    char service[kTcpServiceSize];
    char brand[kTcpBrandSize];
    const int32_t status = get_host_and_service(service_name, options, host, service, brand);
    if (status != 0) return static_cast<ResultCode>(status);
    const int socket = usConnectedSock(host, service, brand, options);
    if (socket < 0) return kNotPublishedOnProtocol;
    // The connect came back once the socket was writable: a refused one shows here.
    int failure = 0;
    socklen_t length = sizeof failure;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &failure, &length) != 0 || failure != 0) {
        ::close(socket);
        return kNotPublishedOnProtocol;
    }
    StreamChannel* channel = add_stream_channel(socket);
    if (channel == nullptr) {
        // No channel took the socket over, so it has to be closed here.
        usShutdownSock(socket);
        return kNoResources;
    }
    if (channel_out != nullptr) *channel_out = channel;
    return kOk;
}

// Makes a listener that is an ordinary table slot, so STRM_TerminateChannel ends it. A null name
// gives the same code as one over 40 characters.
ResultCode STRM_AcceptService(StreamChannel** channel_out, void* user, const char* service_name,
                              const char* brand, StreamCompletion accept_callback) {
    if (channel_out != nullptr) *channel_out = nullptr;
    if (service_name == nullptr || std::strlen(service_name) > kStreamServiceNameMax) {
        return kPublishedNameTooLong;
    }
    int socket = -1;
    const int failure = listening_socket(service_name, brand, &socket);
    if (failure != 0) return code_from_errno(failure);
    StreamChannel* channel = add_stream_channel(socket);
    if (channel == nullptr) {
        usFreeSock(socket);
        return kNoResources;
    }
    // A listener borrows the receive fields for its accept callback. As its receive state is not
    // idle, STRM_ReceiveData refuses it.
    channel->receive_state = kStreamListening;
    channel->receive_user = user;
    channel->receive_callback = accept_callback;
    watch_stream_read(channel, true);
    if (channel_out != nullptr) *channel_out = channel;
    return kOk;
}

// Sets the one process-wide listener, which is kept in strm itself and not in a channel slot.
ResultCode STRM_PublishService(void* user, const char* service_name, const char* brand,
                               StreamCompletion accept_callback) {
    if (service_name == nullptr || std::strlen(service_name) > kStreamServiceNameMax) {
        return kPublishedNameTooLong;
    }
    int socket = -1;
    const int failure = listening_socket(service_name, brand, &socket);
    if (failure != 0) return code_from_errno(failure);
    // The earlier listener is closed only now that the new socket exists, so a failed call leaves
    // the old publication as it was.
    close_published_listener();
    if (socket > strm.max_port) strm.max_port = socket;
    strm.listen_fd = socket;
    set_wakeup(socket, 1, 0);
    strm.publish_cb = accept_callback;
    strm.publish_id = user;
    strm.server_published = 1;
    return kOk;
}

ResultCode STRM_TerminateService() {
    if (strm.server_published == 0) return kNotPublishedOnProtocol;
    strm.server_published = 0;
    // Ends every channel in the table, also those opened by STRM_AccessService or
    // STRM_AcceptService, not just those accepted for the published service.
    for (int32_t i = 0; i < kStreamChannelSlots; ++i) {
        if (strm.prot_recs[i] != nullptr) STRM_TerminateChannel(strm.prot_recs[i]);
    }
    strm.max_channels = 0;
    close_published_listener();
    return kOk;
}

ResultCode STRM_TerminateChannel(StreamChannel* channel) {
    if (!stream_channel_valid(channel)) return kBadProtocolId;
    // The descriptor and the listening state are read first, because the record must not be used
    // once it has left the table.
    const int socket = channel->descriptor;
    const bool listening = channel->receive_state == kStreamListening;
    // Invariant 4: the callbacks go with the channel, uncalled.
    remove_stream_channel(channel);
    if (listening) {
        usFreeSock(socket);
    } else {
        usShutdownSock(socket);
    }
    return kOk;
}

// Sends once as much as the socket takes and leaves the rest to a later step, with write interest
// on. Returns true only when bytes moved. A send of 0 bytes skips the loop and completes at once,
// yet returns false.
bool stream_send_step(StreamChannel* channel) {
    if (channel->error != 0) {
        stream_error_state(channel, channel->error);
        return false;
    }
    if (channel->send_state != kStreamSending) {
        stream_error_state(channel, kBadProtocolState);
        return false;
    }
    int32_t amount = channel->bytes_to_send;
    ssize_t sent = 0;
    while (amount > 0) {
        sent = socket_send(channel->descriptor, channel->send_data, static_cast<size_t>(amount),
                           MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) break;
        if (errno == EINTR) continue;
        // A stream socket refuses with EAGAIN only when it has no room at all, where
        // smaller sends fail too; ENOBUFS may take a smaller one.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // The failed call left -1 here, which would move send_data back a byte and add one to
            // bytes_to_send.
            sent = 0;
            break;
        }
        if (errno == ENOBUFS) {
            // 3000 bytes are tried as 3000, 1976 and 952; the next amount is negative, so the loop
            // ends with nothing sent and the step waits for write interest.
            amount -= kSendBackOff;
            sent = 0;
            continue;
        }
        stream_error_state(channel, code_from_errno(errno));
        return false;
    }
    channel->send_data += sent;
    channel->bytes_to_send -= static_cast<int32_t>(sent);
    if (channel->bytes_to_send <= 0) {
        channel->send_state = kStreamIdle;
        watch_stream_write(channel, false);
        StreamCompletion callback = channel->send_callback;
        // The state is idle and the callback cleared before the call, so the handler may start the
        // next send or terminate the channel. The channel is not touched after it.
        channel->send_callback = nullptr;
        if (callback != nullptr) callback(channel, channel->send_user, 0, 0);
    } else {
        watch_stream_write(channel, true);
    }
    return sent > 0;
}

// Completes the posted receive with `length` bytes.
static void complete_receive(StreamChannel* channel, int32_t length) {
    // Everything is reset before the callback runs, because it may post the next receive, whose
    // interest and state must not be undone here.
    watch_stream_read(channel, false);
    StreamCompletion callback = channel->receive_callback;
    channel->receive_callback = nullptr;
    channel->receive_state = kStreamIdle;
    if (callback != nullptr) callback(channel, channel->receive_user, length, 0);
}

// Completes with whatever one read delivers, which may be less than the size asked for. False
// means that the receive is still waiting or that the channel failed.
bool stream_receive_step(StreamChannel* channel) {
    if (channel->error != 0) {
        stream_error_state(channel, channel->error);
        return false;
    }
    // A receive of 0 bytes would read as a closed peer.
    if (channel->receive_size <= 0) {
        complete_receive(channel, 0);
        return true;
    }
    ssize_t got;
    for (;;) {
        got = socket_recv(channel->descriptor, channel->receive_buffer,
                          static_cast<size_t>(channel->receive_size), MSG_DONTWAIT);
        if (got >= 0 || errno != EINTR) break;
    }
    if (got < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            stream_error_state(channel, code_from_errno(errno));
            return false;
        }
        // Without kReceiveNoWait the receive stays posted for a later step. With it, length 0
        // tells the callback that nothing was there; a closed peer arrives as kConnectionLost
        // instead.
        if ((channel->receive_flags & kReceiveNoWait) == 0) return false;
        got = 0;
    } else if (got == 0) {
        stream_error_state(channel, kConnectionLost);
        return false;
    }
    complete_receive(channel, static_cast<int32_t>(got));
    return true;
}

// The data is not copied, so it must stay valid until the callback. kOk means only that the send
// was started; an error in the first step goes through stream_error_state.
ResultCode STRM_SendData(StreamChannel* channel, void* user, const void* data, int32_t length,
                         StreamCompletion send_callback) {
    if (!stream_channel_valid(channel)) return kBadProtocolId;
    if (channel->error != 0) return channel->error;
    if (channel->send_state != kStreamIdle) {
        // A second send during a running one is not merely refused: the error is put on the
        // channel and ends its use.
        stream_error_state(channel, kBadProtocolState);
        return kBadProtocolState;
    }
    channel->bytes_to_send = length;
    channel->send_user = user;
    channel->send_data = static_cast<const uint8_t*>(data);
    channel->send_callback = send_callback;
    channel->send_state = kStreamSending;
    // The callback may already have run and terminated the channel when this returns, so nothing
    // after it reads the channel.
    stream_send_step(channel);
    return kOk;
}

// Posts one receive and tries it at once, so the callback may run before this returns. The buffer
// belongs to the operation until then.
ResultCode STRM_ReceiveData(StreamChannel* channel, void* user, void* buffer, int32_t size,
                            StreamCompletion receive_callback, uint32_t flags) {
    if (!stream_channel_valid(channel)) return kBadProtocolId;
    if (channel->error != 0) return channel->error;
    if (channel->receive_state != kStreamIdle) {
        stream_error_state(channel, kBadProtocolState);
        return kBadProtocolState;
    }
    channel->receive_size = size;
    channel->receive_user = user;
    channel->receive_buffer = buffer;
    channel->receive_callback = receive_callback;
    channel->receive_flags = flags;
    // Interest and state are set before the first try, since a completion inside it clears both.
    watch_stream_read(channel, true);
    channel->receive_state = kStreamReceivePosted;
    stream_receive_step(channel);
    return kOk;
}

// The port is converted from network to host byte order, and a null port pointer skips it.
ResultCode STRM_PeerInfo(StreamChannel* channel, char address[32], uint16_t* port) {
    if (!stream_channel_valid(channel)) return kBadProtocolId;
    if (channel->error != 0) return channel->error;
    uint16_t network_port = 0;
    const int failure = usConnectionInfo(channel->descriptor, address, &network_port);
    if (failure != 0) return code_from_errno(failure);
    if (port != nullptr) *port = ntohs(network_port);
    return kOk;
}

}  // namespace qx::syslib
