/*
 * Resolves a host name with getaddrinfo, limited to IPv4 stream results.
 */
#include "comms/sockets/host_resolve.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace qx {

int host_resolve(const char* host, struct in_addr* address) {
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found = nullptr;
    if (host == nullptr || ::getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) {
        // getaddrinfo reports failure by its return value, so errno gets one fixed code here, and
        // the address is left unwritten.
        errno = EHOSTUNREACH;
        return -1;
    }
    *address = reinterpret_cast<const struct sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return 0;
}

}  // namespace qx
