/*
 * Gives the stream tests real loopback connections with a stream channel on one end and a plain
 * blocking socket on the other. A listener takes a port chosen by the kernel, the channel connects
 * to it, and the accepted socket becomes the peer. Completions are appended to the Recorder passed
 * as user data, so a test can check their number, order and status.
 */
#include "tests/syslib/streams/stream_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "syslib/streams/stream_table.h"

namespace qx::syslib::test {

void record_completion(StreamChannel* channel, void* user, int32_t length, int32_t status) {
    static_cast<Recorder*>(user)->calls.push_back({channel, user, length, status});
}

PlainListener::PlainListener() {
    socket = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0 here, which lets bind pick a free one. getsockname reads it back below.
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(socket, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket, 16) != 0) {
        ADD_FAILURE() << "plain listener";
        return;
    }
    socklen_t length = sizeof address;
    ::getsockname(socket, reinterpret_cast<struct sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
}

PlainListener::~PlainListener() {
    if (socket >= 0) ::close(socket);
}

int PlainListener::accept_one() const {
    return ::accept(socket, nullptr, nullptr);
}

LoopbackPair::LoopbackPair() {
    // The listener is needed just for this constructor. Its closing leaves the accepted connection
    // open.
    PlainListener listener;
    const std::string service = std::to_string(listener.port);
    const ResultCode code = STRM_AccessService(&channel, service.c_str(), "\\z127.0.0.1");
    EXPECT_EQ(code, kOk);
    // The kernel completes the connection from the listen queue, so connecting first and accepting
    // afterwards works on one thread.
    peer = listener.accept_one();
}

LoopbackPair::~LoopbackPair() {
    // A test that ends the channel or closes the peer itself must set the field to null or -1, or
    // it would be released a second time here.
    if (channel != nullptr) STRM_TerminateChannel(channel);
    if (peer >= 0) ::close(peer);
}

int local_port_of(const StreamChannel* channel) {
    struct sockaddr_in address = {};
    socklen_t length = sizeof address;
    ::getsockname(channel->descriptor, reinterpret_cast<struct sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

int plain_connect(int port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(socket, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

void sleep_ms(int ms) {
    // 0 stands for a tenth of a millisecond. poll_until counts ten such pauses to the millisecond.
    if (ms <= 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

void terminate_all_channels() {
    for (int i = 0; i < kStreamChannelSlots; ++i) {
        if (strm.prot_recs[i] != nullptr) STRM_TerminateChannel(strm.prot_recs[i]);
    }
}

}  // namespace qx::syslib::test
