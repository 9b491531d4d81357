// Fixture of the TCP transport tests. The transport is process-wide: every test ends
// the service and its channels, and the fixture checks that no channel, socket or
// wake-up registration is left, then restores the registrations (settings, host
// calls, engine bridge, protocol set-up).
//
// Peers are raw sockets of the test process on the loopback; ports are chosen by the
// kernel (a port-0 bind, read and closed) so parallel runs never collide.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "comms/sockets/socket_calls.h"
#include "comms/tcp/tcp_api.h"
#include "net_fixture.h"
#include "tests/support/free_port.h"

namespace qx::test {

// Settings the test gives the layers (read through the settings accessor).
void set_number_setting(int16_t id, int32_t value);
void set_text_setting(int16_t id, const std::string& value);
void clear_settings();

// One call of a completion.
struct Completion {
    uint32_t channel;
    CallerValue user;
    int32_t length;
    int32_t status;
};

// Completions and accepts that a test hands to the transport.
struct Recorder {
    std::vector<Completion> calls;
    std::vector<uint32_t> accepted;
    static void complete(uint32_t channel, CallerValue user, int32_t length, int32_t status);
    static void accept(uint32_t channel, CallerValue user, void* unused, int32_t status);
};
// The recorder that the static callbacks write to (reset before each test).
Recorder& recorder();

// Raw loopback sockets.
int raw_connect(int port, const char* address = "127.0.0.1");
void raw_send(int socket, const std::vector<uint8_t>& bytes);
// A frame: the header word big-endian, then the body.
std::vector<uint8_t> frame(uint32_t word, const std::vector<uint8_t>& body = {});
// Reads exactly n bytes, running TCP_PollService while it waits (5 s at most); fewer
// when the peer closes or time runs out.
std::vector<uint8_t> read_exact(int socket, size_t n);
// Bytes that arrive within `milliseconds`, polling the transport meanwhile.
std::vector<uint8_t> read_for(int socket, int milliseconds);
// 1 when the peer has closed (end of file within 2 s, after what is unread).
bool reads_end_of_file(int socket);

// A host-call table for the transport that records its writes and reads and can cap
// a write at n bytes or make the next writes fail with the given errnos.
struct HostCallScript {
    struct Call {
        char kind;          // 's' send, 'm' sendmsg, 'r' recv
        int socket;
        size_t requested;   // bytes asked for
        int pieces;         // iovecs of a sendmsg
        ssize_t result;
    };
    std::vector<Call> calls;
    size_t write_cap = 0;            // 0: no cap
    std::vector<int> write_errors;   // errnos of the next writes, in order (0: none)
    int only_socket = -1;            // -1: every socket
    void install();
    std::vector<Call> writes() const;
    std::vector<Call> reads(int socket) const;
};
HostCallScript& host_call_script();

class TcpTest : public NetTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Publishes on a free port with the recorder's accept callback: the port.
    int publish(int32_t channels_per_process = 1024);
    // Runs TCP_PollService until the condition holds or 5 s pass.
    static bool poll_until(const std::function<bool()>& done);
    // A raw client accepted by the published service: its socket, and the channel
    // handle in *channel.
    int accepted_client(uint32_t* channel);

    std::string port_text_;
    int port_ = 0;
    std::vector<int> raw_;  // raw sockets closed after the test

  private:
    ScopedSocketCalls host_calls_;  // a script installed by a test goes with it
    std::vector<int> sockets_before_;
    int max_fh_before_ = -1;
};

// Runs `body` in a forked child with its exit status as the result; the child ends
// with _exit.
pid_t fork_child(const std::function<int()>& body);
// The child's exit status (-1 when it did not exit normally), waiting at most 60 s.
int wait_child(pid_t child);

}  // namespace qx::test
