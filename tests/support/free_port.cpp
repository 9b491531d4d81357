#include "tests/support/free_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace qx::test {

int free_port(const char* address) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in where{};
    where.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &where.sin_addr);
    socklen_t length = sizeof where;
    const bool got = ::bind(s, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
                     ::getsockname(s, reinterpret_cast<sockaddr*>(&where), &length) == 0;
    ::close(s);
    return got ? ntohs(where.sin_port) : -1;
}

bool port_is_free(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_ANY);
    where.sin_port = htons(static_cast<uint16_t>(port));
    const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    ::close(s);
    return bound;
}

}  // namespace qx::test
