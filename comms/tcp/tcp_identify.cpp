// Naming a channel's peer, and whether the peer is on this host. No name lookups:
// the server never waits on a resolver.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "comms/sockets/socket_layer.h"
#include "comms/tcp/tcp_state.h"
#include "common/base/result_code.h"
#include "common/text/strings.h"

namespace qx {

int32_t TCP_IdentifyService(uint32_t handle, char* text, int32_t size) {
    const TcpChannel* channel = tcp_channel(handle);
    if (channel == nullptr) return kBadProtocolId;
    // With no room for text the call still tells whether the handle names a channel.
    if (text == nullptr || size <= 0) return kOk;
    // Accepted channels have neither name, so their text comes out empty.
    const char* service = channel->service != nullptr ? channel->service : "";
    const char* host = channel->host != nullptr ? channel->host : "";
    // The joining word needs both parts: a service without a host gives just the service.
    const char* on = service[0] != '\0' && host[0] != '\0' ? " on " : "";
    std::snprintf(text, static_cast<size_t>(size), "%s%s%s", service, on, host);
    return kOk;
}

int32_t TCP_IdentifyHost(uint32_t handle, char* text, int32_t size) {
    const TcpChannel* channel = tcp_channel(handle);
    if (channel == nullptr || text == nullptr || size <= 0) return 0;
    // The peer is read into a full-size local buffer first, so a small size cuts only the caller's
    // copy.
    char peer[kPeerAddressSize];
    if (usConnectionInfo(channel->socket, peer, nullptr) != 0) return 0;
    max_strcpy(size, text, peer);
    return 1;
}

int32_t TCP_IsLocal(uint32_t handle) {
    const TcpChannel* channel = tcp_channel(handle);
    if (channel == nullptr) return 0;
    char peer[kPeerAddressSize];
    if (usConnectionInfo(channel->socket, peer, nullptr) != 0) return 0;
    // A loopback peer is settled here, without asking for the socket's own address.
    if (std::strcmp(peer, "127.0.0.1") == 0) return 1;
    struct sockaddr_in own;
    socklen_t length = sizeof own;
    if (::getsockname(channel->socket, reinterpret_cast<struct sockaddr*>(&own), &length) != 0) {
        return 0;
    }
    char local[kPeerAddressSize];
    if (::inet_ntop(AF_INET, &own.sin_addr, local, sizeof local) == nullptr) return 0;
    // A connection made to one of this host's own addresses usually has that address at both ends,
    // so equal text means local. Any failure on the way here answers 0, not local.
    return std::strcmp(peer, local) == 0 ? 1 : 0;
}

}  // namespace qx
