/*
 * Creates, binds, connects, accepts and closes the IPv4 sockets of the TCP transport. Sockets made
 * here are non-blocking and close-on-exec; usListeningSock builds on usBindedSock, which builds on
 * usGetSock, and a step that fails closes the socket it was given. Functions that return a
 * descriptor give -1 on failure, with errno kept across that close. Host and service names become
 * an address and port before the socket is made, so a failed lookup leaves nothing to close.
 */
#include "comms/sockets/socket_layer.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "comms/generic/wait_clock.h"
#include "comms/sockets/socket_calls.h"
#include "comms/tcp/tcp_service_names.h"
#include "common/hooks/settings_access.h"
#include "common/text/option_strings.h"
#include "common/text/strings.h"

namespace qx {

namespace {

constexpr int kDefaultConnectSeconds = 20;
// Bounds the work against a peer that keeps sending: at full reads of 4096 bytes the drain ends
// after 16.
constexpr size_t kDrainLimit = 64 * 1024;

// close may change errno, and the callers report the error that came before it.
void close_keeping_errno(int socket) {
    int saved = errno;
    ::close(socket);
    errno = saved;
}

int set_option(int socket, int level, int name) {
    int on = 1;
    return ::setsockopt(socket, level, name, &on, sizeof on);
}

// Reads and discards what has arrived, up to the drain limit.
void drain(int socket) {
    char bytes[4096];
    size_t total = 0;
    while (total < kDrainLimit) {
        ssize_t n = socket_recv(socket, bytes, sizeof bytes, MSG_DONTWAIT);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        total += static_cast<size_t>(n);
    }
}

int bound_datagram(uint32_t address_network, uint16_t port_network) {
    int socket = usGetSock(kSockDatagram);
    if (socket < 0) return -1;
    struct sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = address_network;
    address.sin_port = port_network;
    if (::bind(socket, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
        close_keeping_errno(socket);
        return -1;
    }
    return socket;
}

}  // namespace

// Any kind other than kSockDatagram gives a TCP socket. TCP_NODELAY sends small messages without
// waiting to gather more; datagram sockets get the right to broadcast.
int usGetSock(int kind) {
    int type = kind == kSockDatagram ? SOCK_DGRAM : SOCK_STREAM;
    int protocol = kind == kSockDatagram ? IPPROTO_UDP : IPPROTO_TCP;
    int socket = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (socket < 0) return -1;
    int option = kind == kSockDatagram ? SO_BROADCAST : TCP_NODELAY;
    int level = kind == kSockDatagram ? SOL_SOCKET : IPPROTO_TCP;
    if (set_option(socket, level, option) != 0) {
        close_keeping_errno(socket);
        return -1;
    }
    return socket;
}

int listen_address(struct in_addr* address, char* text, size_t size) {
    char name[kTcpHostSize];
    if (!setting_text(kItemTcpListenAddress, name, sizeof name)) {
        max_strcpy(sizeof name, name, kDefaultListenAddress);
    }
    if (text != nullptr && size > 0) max_strcpy(static_cast<int64_t>(size), text, name);
    if (is_ip_address(name)) {
        if (::inet_aton(name, address) != 0) return 0;
        errno = EADDRNOTAVAIL;
        return -1;
    }
    return socket_resolve(name, address);
}

int usBindedSock(const char* service, const char* brand) {
    struct sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    if (listen_address(&address.sin_addr, nullptr, 0) != 0) return -1;
    address.sin_port = htons(static_cast<uint16_t>(service_name2port(service, brand)));
    int socket = usGetSock(kSockStream);
    if (socket < 0) return -1;
    // Lets a restarted server bind while old connections on the port are still in TIME_WAIT.
    set_option(socket, SOL_SOCKET, SO_REUSEADDR);  // its failure does not matter
    if (::bind(socket, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
        close_keeping_errno(socket);
        return -1;
    }
    return socket;
}

int listen_backlog() {
    const int32_t backlog = setting_value(kItemTcpListenBacklog, kDefaultListenBacklog);
    if (backlog < 1) return kDefaultListenBacklog;
    return backlog > kMaxListenBacklog ? kMaxListenBacklog : backlog;
}

int usListeningSock(const char* service, const char* brand) {
    int socket = usBindedSock(service, brand);
    if (socket < 0) return -1;
    if (::listen(socket, listen_backlog()) != 0) {
        close_keeping_errno(socket);
        return -1;
    }
    return socket;
}

// Tries a real bind and gives the port back at once, so another process can still take it after a
// 1. A 0 covers each failure, an unresolved listen address included.
int usPortFree(const char* service, const char* brand) {
    int socket = usBindedSock(service, brand);
    if (socket < 0) return 0;
    ::close(socket);
    return 1;
}

int udpListeningSock(uint16_t port_network_order) {
    return bound_datagram(htonl(INADDR_ANY), port_network_order);
}

int udpQuerySock() {
    return bound_datagram(htonl(INADDR_ANY), 0);
}

int connect_limit_seconds(const char* options) {
    // The value is divided by 100 to whole seconds: 1500 gives 15, while 99 gives 0 and so the
    // default of 20.
    int seconds = get_int4_option(options, 'd', 'c') / 100;
    return seconds > 0 ? seconds : kDefaultConnectSeconds;
}

int usConnectedSock(const char* host, const char* service, const char* brand,
                    const char* options) {
    int seconds = connect_limit_seconds(options);
    struct sockaddr_in address;
    if (usSetSockAddr_in(&address, host, service, brand) != 0) return -1;
    int socket = usGetSock(kSockStream);
    if (socket < 0) return -1;

    if (::connect(socket, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0) {
        return socket;
    }
    // An interrupted connect goes on in the background, like one in progress.
    if (errno == EISCONN) return socket;
    // The socket is non-blocking, so EINPROGRESS is the usual answer and the wait below follows
    // the connect; errors outside this list are final.
    if (errno != EINPROGRESS && errno != EAGAIN && errno != EINTR && errno != EALREADY) {
        close_keeping_errno(socket);
        return -1;
    }
    uint32_t limit = static_cast<uint32_t>(seconds) * 1000u;
    uint32_t start = wait_clock_ms();
    for (;;) {
        // Time is measured from one start, so signals cannot stretch the limit: with 20000 ms and
        // a signal after 3000, poll waits up to 17000 more.
        uint32_t spent = wait_clock_ms() - start;
        if (spent >= limit) {
            ::close(socket);
            errno = ETIMEDOUT;
            return -1;
        }
        struct pollfd wait = {socket, POLLOUT, 0};
        int ready = ::poll(&wait, 1, static_cast<int>(limit - spent));
        if (ready < 0 && errno == EINTR) continue;
        if (ready > 0 && (wait.revents & (POLLOUT | POLLERR | POLLHUP)) != 0) return socket;
        if (ready == 0) continue;
        close_keeping_errno(socket);
        return -1;
    }
}

// On Linux an accepted socket does not inherit the listener's non-blocking mode, so the flags are
// given again.
int usAcceptSock(int listening) {
    int socket = socket_accept(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket < 0) return -1;
    if (set_option(socket, IPPROTO_TCP, TCP_NODELAY) != 0) {
        close_keeping_errno(socket);
        return -1;
    }
    return socket;
}

// Closing a TCP socket with unread data makes the system send a reset, which can cost the peer
// data still on its way; the drain comes first to lower that chance.
void usFreeSock(int socket) {
    if (socket < 0) return;
    drain(socket);
    ::close(socket);
}

// Shutdown ends the connection even when another process holds a copy of the descriptor, where
// close would drop just this one.
void usShutdownSock(int socket) {
    if (socket < 0) return;
    drain(socket);
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
}

int usConnectionInfo(int socket, char text[kPeerAddressSize], uint16_t* port) {
    struct sockaddr_in address;
    socklen_t length = sizeof address;
    text[0] = '\0';
    if (::getpeername(socket, reinterpret_cast<struct sockaddr*>(&address), &length) != 0) {
        return errno;
    }
    if (::inet_ntop(AF_INET, &address.sin_addr, text, kPeerAddressSize) == nullptr) {
        text[0] = '\0';
    }
    // The port stays in network byte order, so the caller needs ntohs to read it.
    if (port != nullptr) *port = address.sin_port;
    return 0;
}

// Returns 1 on success and 0 on failure, with text then empty, unlike the 0 and -1 of
// usSetSockAddr_in.
int usGetHostAddress(const char* host, char* text, size_t size) {
    if (text == nullptr || size == 0) return 0;
    text[0] = '\0';
    struct in_addr address;
    if (host == nullptr || socket_resolve(host, &address) != 0) return 0;
    char dotted[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &address, dotted, sizeof dotted) == nullptr) return 0;
    max_strcpy(static_cast<int64_t>(size), text, dotted);
    return 1;
}

void usGetMyAddress(char* text, size_t size) {
    char name[64];
    if (::gethostname(name, sizeof name) != 0) return;
    name[sizeof name - 1] = '\0';
    usGetHostAddress(name, text, size);
}

int usSetSockAddr_in(struct sockaddr_in* address, const char* host, const char* service,
                     const char* brand) {
    std::memset(address, 0, sizeof *address);
    address->sin_family = AF_INET;
    if (host == nullptr) host = "";
    // A name goes to the resolver first; if that fails, inet_aton gets it, whose own failure
    // replaces the resolver's errno with EINVAL.
    if (!is_ip_address(host) && socket_resolve(host, &address->sin_addr) == 0) {
        address->sin_port = htons(static_cast<uint16_t>(service_name2port(service, brand)));
        return 0;
    }
    if (::inet_aton(host, &address->sin_addr) == 0) {
        errno = EINVAL;
        return -1;
    }
    address->sin_port = htons(static_cast<uint16_t>(service_name2port(service, brand)));
    return 0;
}

int is_ip_address(const char* text) {
    if (text == nullptr) return 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != '.' && (*p < '0' || *p > '9')) return 0;
    }
    return 1;
}

int init_sockets() {
    return 0;
}

void deinit_sockets() {}

int send_completed(int) {
    return 1;
}

}  // namespace qx
