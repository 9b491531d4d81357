/*
 * Drives a data server and its raw TCP clients from one thread: a helper that waits looks at a
 * condition without blocking, runs a Service_Server pass and looks again, until the condition
 * holds or the deadline passes. SetUp makes a free port the server's name; connect_raw starts
 * clients on it and keeps their descriptors in raw_ for TearDown to close. Requests leave through
 * write_all and answers come back through read_serving, with the server running in between.
 */
#include "tests/server/tcp_server_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include "common/base/byte_order.h"
#include "common/base/server_answer.h"
#include "comms/connections/net_api.h"
#include "comms/setup/protocol_setup.h"
#include "server/core/server_global.h"
#include "server/core/service_pass.h"
#include "tests/support/free_port.h"

namespace qx::test {
namespace {

using Clock = std::chrono::steady_clock;

bool past(Clock::time_point deadline) {
    return Clock::now() >= deadline;
}

// The server that empties the socket runs in this same thread, so a full send buffer (EAGAIN) must
// lead to a service pass or the loop would make no progress. Any other error drops the rest
// silently; the caller notices by the missing answer.
void write_all(int socket, const uint8_t* bytes, size_t length) {
    while (length > 0) {
        ssize_t n = ::send(socket, bytes, length, MSG_NOSIGNAL);
        if (n > 0) {
            bytes += n;
            length -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            Service_Server(nullptr);
            continue;
        }
        return;
    }
}

}  // namespace

void TcpServerTest::SetUp() {
    DataServerTest::SetUp();
    // "tcp" alone over this process's transport; no "adm".
    unregister_transport_set();
    register_transport_set({add_tcp_module, nullptr, [] { return int32_t{0}; }, nullptr});
    port_ = free_port();
    ASSERT_NE(port_, 0);
    put(kItemServerName, std::to_string(port_));
}

void TcpServerTest::TearDown() {
    for (int socket : raw_) ::close(socket);
    raw_.clear();
    DataServerTest::TearDown();
}

int TcpServerTest::connect_raw() {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    struct sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
        ::close(s);
        return -1;
    }
    raw_.push_back(s);
    return s;
}

void TcpServerTest::close_raw(int socket) {
    auto found = std::find(raw_.begin(), raw_.end(), socket);
    // Taken out of raw_ because the system may reuse the number for a later socket, which TearDown
    // would otherwise close a second time.
    if (found != raw_.end()) raw_.erase(found);
    ::close(socket);
}

bool TcpServerTest::serve_until(const std::function<bool()>& done, int ms) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    // The condition is tested before the deadline, so a last pass that overruns still counts, and
    // ms = 0 still gives one look.
    while (!done()) {
        if (past(deadline)) return false;
        Service_Server(nullptr);
    }
    return true;
}

std::vector<uint8_t> TcpServerTest::read_serving(int socket, size_t n, int ms) {
    std::vector<uint8_t> bytes;
    bool closed = false;
    serve_until(
        [&] {
            while (bytes.size() < n && !closed) {
                uint8_t piece[4096];
                // Never asks for more than is missing, so the bytes of a following frame stay in
                // the socket for the next call.
                size_t wanted = std::min(sizeof piece, n - bytes.size());
                ssize_t got = ::recv(socket, piece, wanted, MSG_DONTWAIT);
                if (got > 0) {
                    bytes.insert(bytes.end(), piece, piece + got);
                    continue;
                }
                if (got == 0 || (errno != EAGAIN && errno != EINTR)) closed = true;
                break;
            }
            return bytes.size() >= n || closed;
        },
        ms);
    return bytes;
}

bool TcpServerTest::reads_end_of_file(int socket, int ms) {
    bool ended = false;
    serve_until(
        [&] {
            uint8_t piece[4096];
            for (;;) {
                ssize_t got = ::recv(socket, piece, sizeof piece, MSG_DONTWAIT);
                if (got > 0) continue;
                // A reset counts as the end too; on EAGAIN ended stays false and another service
                // pass runs.
                if (got == 0 || errno == ECONNRESET) ended = true;
                return ended;
            }
        },
        ms);
    return ended;
}

void TcpServerTest::send_request(int socket, const std::vector<uint8_t>& image) {
    // Of the 8 reserve bytes the first 4 are dropped and the next 4 become the big-endian length
    // of what follows: an image of 100 bytes gives a frame of 96 whose length word is 92.
    std::vector<uint8_t> frame(image.begin() + 4, image.end());
    store_be32(frame.data(), static_cast<uint32_t>(image.size() - 8));
    write_all(socket, frame.data(), frame.size());
}

uint32_t TcpServerTest::answer_error(int socket) {
    const std::vector<uint8_t> header = read_serving(socket, 4);
    if (header.size() < 4) return 0xFFFFFFFFu;
    const uint32_t length = load_be32(header.data());
    // Answer offsets count 8 bytes that the body read here lacks, hence the - 8 here and at
    // kError. The lower bound keeps the error word inside the body; the upper one, 1048576, stops
    // a garbled length from causing a long wait.
    if (length < server_answer::kHeaderSize - 8 || length > 1u << 20) return 0xFFFFFFFFu;
    const std::vector<uint8_t> body = read_serving(socket, length);
    if (body.size() < length) return 0xFFFFFFFFu;
    return load_le32(body.data() + server_answer::kError - 8);
}

std::vector<ServerConnectionInfo*> TcpServerTest::client_records(std::vector<int32_t>* slots) {
    std::vector<ServerConnectionInfo*> records;
    if (slots != nullptr) slots->clear();
    NetIterator iterator{};
    NetForEach(&iterator);
    int32_t index = 0;
    void* info = nullptr;
    while (NetConnection(&iterator, &index, nullptr, &info) != 0) {
        if (info == nullptr) continue;
        records.push_back(static_cast<ServerConnectionInfo*>(info));
        if (slots != nullptr) slots->push_back(index);
    }
    return records;
}

int32_t TcpServerTest::open_local_client() {
    // Static because a lambda passed as a plain function pointer cannot capture a local. 0 means
    // pending, 1 accepted, -1 refused; it is reset at each call so that an earlier result is not
    // taken for this one.
    static int opened = 0;
    opened = 0;
    int32_t index = 0;
    const std::string name = std::to_string(port_);
    const Result32 status = NetOpen(
        &index, "mem", name.c_str(), nullptr,
        [](int32_t, void*, Result32 result, void*, uint32_t) {
            opened = result == 0 ? 1 : -1;
            return 0;
        },
        nullptr);
    if (status != 0) return 0;
    serve_until([] { return opened != 0; });
    return opened == 1 ? index : 0;
}

bool TcpServerTest::serve_until_no_clients(int ms) {
    return serve_until(
        [] { return client_records().empty() && server_global.processes_in_use == 0; }, ms);
}

}  // namespace qx::test
