// Publishing a service, opening and terminating channels.
//
// Invariants:
// 1. A process that has published cannot open client channels.
// 2. A terminate header never goes into the middle of a frame: it follows the send in
//    progress only when none of that send's bytes are out yet, and the remaining bytes
//    of a keep-alive cut short go first.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "common/log/protocol_log.h"
#include "common/process/ticks_and_wait.h"
#include "common/text/strings.h"
#include "comms/engines/engines.h"
#include "comms/sockets/socket_calls.h"
#include "comms/sockets/socket_layer.h"
#include "comms/space/resource_space.h"
#include "comms/tcp/tcp_frame.h"
#include "comms/tcp/tcp_state.h"

namespace qx {

namespace {

// Asks the kernel which port the socket is bound to and returns it in host byte order, ready to
// compare with service_name2port; -1 when getsockname fails.
int local_port(int socket) {
    struct sockaddr_in address;
    socklen_t length = sizeof address;
    if (::getsockname(socket, reinterpret_cast<struct sockaddr*>(&address), &length) != 0) {
        return -1;
    }
    return ntohs(address.sin_port);
}

// Does nothing without a listener. The watches go before the close because the kernel may give the
// same descriptor number to the next socket, which would then inherit them.
void close_listener() {
    if (tcp_state.listen_fd < 0) return;
    watch_read(tcp_state.listen_fd, false);
    watch_error(tcp_state.listen_fd, false);
    ::close(tcp_state.listen_fd);
    tcp_state.listen_fd = -1;
}

// Invariant 2: the terminate header, sent once without waiting.
void send_terminate(TcpChannel* channel) {
    // frame_sent counts prefix bytes too. Once any byte is out, the peer would read a terminate
    // word as part of that frame, so none is sent.
    if (channel->active_kind >= 0 && channel->frame_sent > 0) return;
    uint8_t bytes[8];
    int32_t length = 0;
    // With 1 of 4 keep-alive bytes already out, three more precede the word, 7 bytes in one write.
    // Three is the most the loop adds, so 8 bytes suffice.
    while (channel->keep_alive_progress > 0 && channel->keep_alive_progress < kTcpHeaderSize) {
        bytes[length++] = kTcpKeepAliveByte;
        ++channel->keep_alive_progress;
    }
    channel->keep_alive_progress = 0;
    store_be32(bytes + length, kTcpTerminateWord);
    length += kTcpHeaderSize;
    (void)!socket_send(channel->socket, bytes, static_cast<size_t>(length),
                       MSG_NOSIGNAL | MSG_DONTWAIT);
    channel->stats[kTcpStatSent] += kTcpHeaderSize;
}

}  // namespace

int32_t attached_engine() {
    return shared_space_base() != nullptr ? tcp_state.engine : 0;
}

int32_t TCP_Initialize(int32_t channels_per_process, TcpForkCallback fork_callback) {
    tcp_state.max_channels_per_process =
        channels_per_process > 0 ? channels_per_process : kTcpDefaultChannelsPerProcess;
    tcp_state.fork_callback = fork_callback;
    tcp_state.can_fork = fork_callback != nullptr ? 1 : 0;
    // The engine number is taken once, here: if the resource space is attached later,
    // attached_engine() still returns 0.
    tcp_state.engine = shared_space_base() != nullptr ? get_my_engine_no() : 0;
    return init_sockets();
}

void TCP_DeInit() {
    deinit_sockets();
}

int32_t TCP_PublishService(CallerValue user, const char* service, const char* brand,
                           AcceptCallback accept) {
    char engine_port[16];
    int32_t port = 0;
    // An engine's recorded port replaces the caller's service, which may then be null, so the null
    // test comes after. The text must stay in engine_port until service_name is copied.
    if (attached_engine() != 0 && get_engine_port(tcp_state.engine, &port)) {
        std::snprintf(engine_port, sizeof engine_port, "%d", port);
        service = engine_port;
    }
    if (service == nullptr) return kBadServerName;
    if (std::strlen(service) > kTcpServiceNameMax) return kPublishedNameTooLong;
    read_tcp_settings();

    int socket = usListeningSock(service, brand);
    // If the busy port is not the one the current listener holds, that listener stays up and the
    // call fails.
    if (socket < 0 && errno == EADDRINUSE && tcp_state.listen_fd >= 0 &&
        local_port(tcp_state.listen_fd) == service_name2port(service, brand)) {
        // Published again on the same port: the old listener gives the port up.
        close_listener();
        socket = usListeningSock(service, brand);
    }
    if (socket < 0) return errno == EADDRINUSE ? kTcpPortInUse : code_from_errno(errno);

    struct in_addr address;
    char address_text[kTcpHostSize] = {};
    if (listen_address(&address, address_text, sizeof address_text) == 0 &&
        address.s_addr == htonl(INADDR_ANY)) {
        LogFormat(kLogWarning, "%s: TCP service %s listens on every interface (%s).\n", GetNow(),
                  service, address_text);
    }
    // The new socket is open by now, so failing to open a different port leaves the earlier
    // listener running. After the same-port path listen_fd is already -1 and this call does
    // nothing.
    close_listener();
    tcp_state.publish_cb = accept;
    tcp_state.publish_id = user;
    max_strcpy(sizeof tcp_state.service_name, tcp_state.service_name, service);
    tcp_state.listen_fd = socket;
    raise_max_port(socket);
    watch_read(socket, true);
    watch_error(socket, true);
    // Must run before server is set: a new server starts its keep-alive interval now, while
    // publishing again leaves the running interval alone.
    if (!tcp_state.server) tcp_state.last_check = get_ticks();
    tcp_state.server = 1;
    return kOk;
}

int32_t TCP_TerminateService() {
    if (!tcp_state.server) return kNotPublishedOnProtocol;
    tcp_state.server = 0;
    // The table may also hold clients opened before publishing; they end here too.
    for (int32_t slot = 0; slot < tcp_state.max_channels; ++slot) {
        TcpChannel* channel = tcp_state.prot_recs[slot];
        if (channel != nullptr) TCP_TerminateChannel(channel->handle);
    }
    if (tcp_state.listen_fd >= 0) {
        int socket = tcp_state.listen_fd;
        watch_read(socket, false);
        watch_error(socket, false);
        tcp_state.listen_fd = -1;
        usShutdownSock(socket);
    }
    tcp_state.max_port = -1;  // invariant 3: no listener and no channel is left
    tcp_state.publish_cb = nullptr;
    tcp_state.publish_id = 0;
    tcp_state.service_name[0] = '\0';
    deinit_sockets();
    return kOk;
}

int32_t TCP_AccessService(uint32_t* channel_out, const char* server_name, const char* options) {
    char host[kTcpHostSize];
    char service[kTcpServiceSize];
    char brand[kTcpBrandSize];
    int32_t status = get_host_and_service(server_name, options, host, service, brand);
    if (status != 0) return status;
    if (tcp_state.server) return kBadProtocolState;
    // Settings are read again whenever a client opens while none is counted; with other clients
    // open, the values in force stay.
    if (tcp_state.access_cnt == 0) {
        dump_trace(__LINE__);
        read_tcp_settings();
    }
    int socket = usConnectedSock(host, service, brand, options);
    if (socket < 0) return kNotPublishedOnProtocol;
    TcpChannel* channel = add_prot(socket, host, service, 1);
    // Without a channel to hold it, the socket still belongs to this function and must be closed
    // here.
    if (channel == nullptr) {
        ::close(socket);
        return kNoResources;
    }
    ++tcp_state.access_cnt;
    if (channel_out != nullptr) *channel_out = channel->handle;
    return kOk;
}

int32_t TCP_TerminateChannel(uint32_t handle) {
    TcpChannel* channel = tcp_channel(handle);
    if (channel == nullptr) return kBadProtocolId;
    send_terminate(channel);
    // Copied because delete_prot frees the channel. It leaves the socket open, so the shutdown
    // follows; the terminate header has to go out before either step.
    int socket = channel->socket;
    bool client = channel->client != 0;
    delete_prot(channel);
    usShutdownSock(socket);
    // Balances the increment in TCP_AccessService; an accepted channel comes off the engine's
    // connection count instead.
    if (client) {
        if (tcp_state.access_cnt > 0) --tcp_state.access_cnt;
    } else if (attached_engine() != 0) {
        update_engine_connections(tcp_state.engine, -1);
    }
    return kOk;
}

}  // namespace qx
