// The host calls through which the socket layer and the TCP transport move bytes,
// accept connections and look up host names. The host's own calls serve until a test
// registers a table of its own, to cap a write at n bytes, inject EAGAIN, EINTR or
// ENOBUFS, or count name lookups; everything else runs over real sockets.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace qx {

struct SocketCallServices {
    ssize_t (*send)(int socket, const void* data, size_t length, int flags) = nullptr;
    ssize_t (*sendmsg)(int socket, const struct msghdr* message, int flags) = nullptr;
    ssize_t (*recv)(int socket, void* buffer, size_t length, int flags) = nullptr;
    // accept4 with the given flags.
    int (*accept)(int socket, struct sockaddr* address, socklen_t* length, int flags) = nullptr;
    // The first IPv4 address of a host name: 0, or -1 with errno set.
    int (*resolve)(const char* host, struct in_addr* address) = nullptr;
};

// Copied; a null member keeps the host's call.
void register_socket_calls(const SocketCallServices& services);
// Back to the host's calls.
void unregister_socket_calls();
// The host's calls (for a test table that wraps them).
const SocketCallServices& host_socket_calls();

// Calls of the table.
ssize_t socket_send(int socket, const void* data, size_t length, int flags);
ssize_t socket_sendmsg(int socket, const struct msghdr* message, int flags);
ssize_t socket_recv(int socket, void* buffer, size_t length, int flags);
int socket_accept(int socket, struct sockaddr* address, socklen_t* length, int flags);
int socket_resolve(const char* host, struct in_addr* address);

}  // namespace qx
