#include "tests/syslib/sockets/socket_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace qx::test {

SessionRun SocketTest::start(const std::string& text) {
    SessionRun run;
    run.handle = init();
    send_lines(run.handle, text);
    if (_CLExec(run.handle) != 0) {
        run.ended = true;
        run.final = -1;
        run.error = get_err(run.handle);
    }
    return run;
}

bool SocketTest::turn(SessionRun& run) {
    if (run.ended) return true;
    ApiItem item;
    const int32_t r = get_item(run.handle, &item, 0);
    if (r == 0 || r == kClNullItem) {
        run.items.push_back(r == kClNullItem ? "<null>" : item.bytes);
        return false;
    }
    if (r == kClStillRunning || r == kClRunning) return false;
    run.ended = true;
    run.final = r;
    run.error = get_err(run.handle);
    return true;
}

void SocketTest::settle(SessionRun& run, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) turn(run);
}

bool SocketTest::run_all(std::vector<SessionRun*> runs, int limit_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (std::chrono::steady_clock::now() < end) {
        bool all = true;
        for (SessionRun* run : runs) all = turn(*run) && all;
        if (all) return true;
    }
    return false;
}

std::vector<std::string> SocketTest::outcome(const SessionRun& run) {
    std::vector<std::string> out = run.items;
    if (run.final != kClDone) out.push_back("!" + std::to_string(run.error.error));
    return out;
}

std::vector<std::string> SocketTest::run_alone(const std::string& text) {
    SessionRun run = start(text);
    EXPECT_TRUE(run_all({&run})) << text;
    return outcome(run);
}

PlainPeer::~PlainPeer() {
    close_connection();
    if (listener_ >= 0) ::close(listener_);
}

int PlainPeer::listen() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    return ntohs(address.sin_port);
}

bool PlainPeer::accept(int limit_ms) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, limit_ms) != 1) return false;
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return connection_ >= 0;
}

bool PlainPeer::connect(int port) {
    connection_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return connection_ >= 0 && ::connect(connection_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool PlainPeer::send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(connection_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::string PlainPeer::receive(size_t n, int limit_ms) {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (out.size() < n && std::chrono::steady_clock::now() < end) {
        pollfd p{connection_, POLLIN, 0};
        if (::poll(&p, 1, 50) != 1) continue;
        char buffer[65536];
        const ssize_t got = ::recv(connection_, buffer, std::min(sizeof buffer, n - out.size()), 0);
        if (got <= 0) break;
        out.append(buffer, static_cast<size_t>(got));
    }
    return out;
}

void PlainPeer::close_connection() {
    if (connection_ >= 0) ::close(connection_);
    connection_ = -1;
}

}  // namespace qx::test
