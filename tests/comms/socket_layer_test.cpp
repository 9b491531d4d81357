// The socket layer over real loopback sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "comms/sockets/host_resolve.h"
#include "comms/sockets/socket_calls.h"
#include "comms/sockets/socket_layer.h"
#include "tcp_fixture.h"

namespace qx {
namespace {

using test::free_port;
using test::raw_connect;

// Counts lookups made through the two resolvers below. SetUp sets it back to 0, so that no count
// carries over from the test before.
int resolves = 0;
int counting_resolve(const char* host, struct in_addr* address) {
    ++resolves;
    return host_resolve(host, address);
}
// Fails as a lookup does, with -1 and errno set, and leaves the address alone. A test gets an
// unknown host this way without asking a name server.
int failing_resolve(const char*, struct in_addr*) {
    ++resolves;
    errno = EHOSTUNREACH;
    return -1;
}

// Keeps every descriptor handed to own() and closes it at teardown, which also runs when an ASSERT
// has left the test body early.
class SocketLayer : public test::TcpTest {
  protected:
    void SetUp() override {
        test::TcpTest::SetUp();
        resolves = 0;
    }
    void TearDown() override {
        // Each number in owned_ must still be open here and stand there once: by now a closed
        // number could belong to another descriptor.
        for (int socket : owned_) ::close(socket);
        test::TcpTest::TearDown();
    }
    // Gives its argument back unchanged, so that it can wrap the call that makes a socket. A
    // negative result passes through unrecorded, for the caller to check.
    int own(int socket) {
        if (socket >= 0) owned_.push_back(socket);
        return socket;
    }
    // A listener of the test on 127.0.0.1 at a free port, with the given backlog.
    int listener(int* port, int backlog = 10) {
        *port = free_port();
        int socket = own(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        struct sockaddr_in where = {};
        where.sin_family = AF_INET;
        where.sin_port = htons(static_cast<uint16_t>(*port));
        ::inet_pton(AF_INET, "127.0.0.1", &where.sin_addr);
        // The port is claimed only here. If another process takes it after free_port() named it,
        // the failure shows at this line.
        EXPECT_EQ(::bind(socket, reinterpret_cast<struct sockaddr*>(&where), sizeof where), 0);
        EXPECT_EQ(::listen(socket, backlog), 0);
        return socket;
    }
    std::vector<int> owned_;
};

// Reads the flags back from the kernel. O_NONBLOCK is a file status flag (F_GETFL) and FD_CLOEXEC
// a descriptor flag (F_GETFD), hence two calls. The ASSERT leaves only this helper; the calling
// test goes on.
void expect_socket_options(int socket) {
    EXPECT_NE(::fcntl(socket, F_GETFL) & O_NONBLOCK, 0) << "non-blocking";
    EXPECT_NE(::fcntl(socket, F_GETFD) & FD_CLOEXEC, 0) << "close-on-exec";
    int on = 0;
    socklen_t length = sizeof on;
    ASSERT_EQ(::getsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, &length), 0);
    EXPECT_NE(on, 0) << "TCP_NODELAY";
}

TEST_F(SocketLayer, made_connected_and_accepted_sockets_are_non_blocking_nodelay_and_close_on_exec) {
    int made = own(usGetSock(kSockStream));
    ASSERT_GE(made, 0);
    expect_socket_options(made);

    std::string service = std::to_string(free_port());
    int listening = own(usListeningSock(service.c_str(), ""));
    ASSERT_GE(listening, 0);
    expect_socket_options(listening);
    int client = own(usConnectedSock("127.0.0.1", service.c_str(), "", "\\dc500"));
    ASSERT_GE(client, 0);
    expect_socket_options(client);
    int accepted = -1;
    // The listening socket does not block, so an accept may come too early and find nothing. Up to
    // 500 tries with 2 ms between them allow about a second.
    for (int i = 0; i < 500 && accepted < 0; ++i) {
        accepted = usAcceptSock(listening);
        if (accepted < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(own(accepted), 0);
    expect_socket_options(accepted);
}

TEST_F(SocketLayer, the_connect_limit_is_option_dc_in_hundredths_else_20_seconds) {
    struct Case {
        const char* options;
        int seconds;
    };
    // Hundredths are cut to whole seconds: 150 gives 1 and 500 gives 5. 50 would give 0 seconds,
    // and like a plain 0, a missing option or a different one it reads as 20.
    const Case cases[] = {{"\\dc150", 1}, {"\\dc500", 5}, {"\\dc50", 20}, {"\\dc0", 20},
                          {"", 20},       {nullptr, 20},  {"\\xq", 20}};
    for (const Case& c : cases) {
        EXPECT_EQ(connect_limit_seconds(c.options), c.seconds)
            << (c.options != nullptr ? c.options : "(none)");
    }
}

TEST_F(SocketLayer, a_connect_to_a_listener_whose_backlog_is_full_gives_up_at_its_limit) {
    int port = 0;
    // On Linux a backlog of 0 still lets a connection complete, so the queue has to be filled by
    // connecting and cannot be taken as full from the start.
    listener(&port, 0);
    // Fill the accept queue: further handshakes are dropped and never complete.
    bool full = false;
    // 64 is only a ceiling; the loop ends at the first connection that stays pending. The sockets
    // are kept open until teardown.
    for (int i = 0; i < 64 && !full; ++i) {
        int socket = own(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        struct sockaddr_in where = {};
        where.sin_family = AF_INET;
        where.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &where.sin_addr);
        // A connect that succeeds at once has taken a place in the queue, so the next one is
        // tried. Otherwise the handshake is under way and the poll below decides.
        if (::connect(socket, reinterpret_cast<struct sockaddr*>(&where), sizeof where) == 0) continue;
        struct pollfd wait = {socket, POLLOUT, 0};
        // poll gives 0 when 200 ms pass without the socket becoming writable, which means that the
        // handshake did not finish. A completed connect gives 1 and the loop goes on.
        full = ::poll(&wait, 1, 200) == 0;
    }
    ASSERT_TRUE(full) << "the backlog never filled";
    std::string service = std::to_string(port);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(usConnectedSock("127.0.0.1", service.c_str(), "", "\\dc150"), -1);
    // Checked straight after the connect, before later calls can change errno.
    EXPECT_EQ(errno, ETIMEDOUT);
    auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_GE(spent, std::chrono::milliseconds(950)) << "the limit of 150 hundredths is 1 s";
    EXPECT_LT(spent, std::chrono::seconds(10)) << "not the default 20 s";
}

TEST_F(SocketLayer, a_dotted_host_is_never_looked_up_by_name) {
    // Only the resolver is replaced, and the replacement passes each call on to host_resolve, so
    // the localhost lookup below still yields a real address.
    ScopedSocketCalls lookups({.resolve = counting_resolve});
    int port = 0;
    listener(&port);
    std::string service = std::to_string(port);
    EXPECT_GE(own(usConnectedSock("127.0.0.1", service.c_str(), "", "\\dc500")), 0);
    struct sockaddr_in address;
    EXPECT_EQ(usSetSockAddr_in(&address, "10.1.2.3", "abc", ""), 0);
    // The service text "abc" is not a number and still gives a definite port. sin_port is in
    // network byte order, so it is turned round before the comparison.
    EXPECT_EQ(ntohs(address.sin_port), 50727);
    EXPECT_EQ(resolves, 0);
    EXPECT_EQ(usSetSockAddr_in(&address, "localhost", "abc", ""), 0);
    EXPECT_EQ(resolves, 1) << "a host name is looked up";
    EXPECT_EQ(address.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
}

TEST_F(SocketLayer, port_free_says_0_for_a_port_in_use_and_1_for_a_free_one_which_stays_free) {
    int port = 0;
    listener(&port);
    EXPECT_EQ(usPortFree(std::to_string(port).c_str(), ""), 0);
    std::string free_service = std::to_string(free_port());
    EXPECT_EQ(usPortFree(free_service.c_str(), ""), 1);
    // Listening on the same port shows that the probe kept no socket bound to it; a socket left
    // open there would make this call fail.
    int again = own(usListeningSock(free_service.c_str(), ""));
    EXPECT_GE(again, 0) << "usPortFree left the port free";
}

TEST_F(SocketLayer, host_addresses_are_cut_to_the_callers_size) {
    char text[32] = "x";
    EXPECT_EQ(usGetHostAddress("127.0.0.1", text, 5), 1);
    EXPECT_STREQ(text, "127.");
    EXPECT_EQ(usGetHostAddress("127.0.0.1", text, sizeof text), 1);
    EXPECT_STREQ(text, "127.0.0.1");
    ScopedSocketCalls lookups({.resolve = failing_resolve});
    EXPECT_EQ(usGetHostAddress("unknown.host", text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(is_ip_address("10.1.2.3"), 1);
    EXPECT_EQ(is_ip_address(""), 1);
    EXPECT_EQ(is_ip_address("localhost"), 0);
}

TEST_F(SocketLayer, shutdown_discards_unread_input_so_the_peer_sees_an_orderly_close) {
    int port = 0;
    int listening = listener(&port);
    int client = own(raw_connect(port));
    ASSERT_GE(client, 0);
    // The listener made by the fixture blocks, so this accept waits for the connection and needs
    // no retry loop.
    int accepted = ::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    std::vector<uint8_t> unread(3000, 0x55);
    test::raw_send(client, unread);
    // Gives the 3000 bytes time to arrive. Without unread input on the accepted side the test
    // would pass for the wrong reason.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    usShutdownSock(accepted);  // a close over unread bytes would reset the connection
    uint8_t byte = 0;
    // With this limit a close that never comes makes recv give -1 after 2 s instead of hanging the
    // test.
    struct timeval limit = {2, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // recv gives 0 only for an orderly end; a reset would give -1 with ECONNRESET.
    EXPECT_EQ(::recv(client, &byte, 1, 0), 0) << "errno " << errno;
}

}  // namespace
}  // namespace qx
