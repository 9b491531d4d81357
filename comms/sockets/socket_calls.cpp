/*
 * Routes the socket calls through a table of function pointers, so that replacements can stand in
 * for single host calls. The table starts as a copy of the host's functions, registration
 * overwrites it and unregistration copies the host's back. The wrappers call through it without a
 * null check, which holds because registration fills each gap.
 */
#include "comms/sockets/socket_calls.h"

#include <netdb.h>

#include <cerrno>
#include <cstring>

namespace qx {

namespace {

int host_resolve(const char* host, struct in_addr* address) {
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found = nullptr;
    // A null host fails before getaddrinfo is reached and gets the same errno as a failed lookup.
    if (host == nullptr || ::getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) {
        errno = EHOSTUNREACH;
        return -1;
    }
    *address = reinterpret_cast<const struct sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return 0;
}

// Kept constant and apart from the active table, so a replacement can call the host's function
// without coming back to itself.
const SocketCallServices host_calls{::send, ::sendmsg, ::recv, ::accept4, host_resolve};

SocketCallServices calls = host_calls;

}  // namespace

void register_socket_calls(const SocketCallServices& services) {
    calls = services;
    // A null member gets the host's call, not the one registered before.
    if (calls.send == nullptr) calls.send = host_calls.send;
    if (calls.sendmsg == nullptr) calls.sendmsg = host_calls.sendmsg;
    if (calls.recv == nullptr) calls.recv = host_calls.recv;
    if (calls.accept == nullptr) calls.accept = host_calls.accept;
    if (calls.resolve == nullptr) calls.resolve = host_calls.resolve;
}

void unregister_socket_calls() {
    calls = host_calls;
}

const SocketCallServices& host_socket_calls() {
    return host_calls;
}

ssize_t socket_send(int socket, const void* data, size_t length, int flags) {
    return calls.send(socket, data, length, flags);
}

ssize_t socket_sendmsg(int socket, const struct msghdr* message, int flags) {
    return calls.sendmsg(socket, message, flags);
}

ssize_t socket_recv(int socket, void* buffer, size_t length, int flags) {
    return calls.recv(socket, buffer, length, flags);
}

int socket_accept(int socket, struct sockaddr* address, socklen_t* length, int flags) {
    return calls.accept(socket, address, length, flags);
}

int socket_resolve(const char* host, struct in_addr* address) {
    return calls.resolve(host, address);
}

}  // namespace qx
