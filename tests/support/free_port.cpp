/*
 * Finds TCP ports for tests that run side by side. The kernel proposes a port, a lock on a file
 * named after it keeps other claimers off, and a second bind on every address confirms that it is
 * still free. The lock descriptors of ports handed out stay open in a ring shared by the whole
 * process.
 */
#include "tests/support/free_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>

namespace qx::test {

namespace {

int port_of_bind(const char* address) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in where{};
    where.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &where.sin_addr);
    socklen_t length = sizeof where;
    const bool got = ::bind(s, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
                     ::getsockname(s, reinterpret_cast<sockaddr*>(&where), &length) == 0;
    ::close(s);
    // The bind asked for port 0, so getsockname has put the kernel's choice here.
    return got ? ntohs(where.sin_port) : -1;
}

// The claims of the last ports handed out: a test uses its port for a while, so the
// oldest claim is released only when a later one needs its place.
void hold_claim(int fd) {
    static std::array<int, 32> held = [] {
        std::array<int, 32> none;
        none.fill(-1);
        return none;
    }();
    static size_t next = 0;
    // Closing the descriptor drops its lock: the 33rd claim releases the first.
    if (held[next] >= 0) ::close(held[next]);
    held[next] = fd;
    next = (next + 1) % held.size();
}

}  // namespace

int free_port(const char* address) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int port = port_of_bind(address);
        if (port <= 0) return -1;
        const int claim = claim_free_port(port);
        // A proposed port may be claimed by another test, so a failed claim asks the kernel again.
        if (claim >= 0) {
            hold_claim(claim);
            return port;
        }
    }
    return -1;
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

int claim_free_port(int port) {
    const std::string lock = "/tmp/qx-test-port-" + std::to_string(port) + ".lock";
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    // The lock is taken before the check, so two claimers cannot both find the port free. It
    // belongs to the open file, so a second claim within this process fails as well.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !port_is_free(port)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace qx::test
