// The remote console client: attaching to a data server's console (a forked server with
// a service of type 7 and its rings), reading, typing, hand-over, failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/process/ticks_and_wait.h"
#include "comms/consoles/console_channels.h"
#include "comms/consoles/console_rings.h"
#include "comms/remote/remote_console.h"
#include "comms/services/services.h"
#include "tests/comms/gen_fixture.h"
#include "tests/comms/shm_peers.h"

namespace qx {
namespace {

using test::Peer;

// Runs the scon_ console client in the test process against a forked server that publishes a
// service with an input and an output ring. Text written to the output ring comes out of
// scon_read, and scon_write feeds the input ring; tell and hear keep the processes in step. Once
// the client is detached its calls return -1 and scon_error gives the cause, so the tests check
// both.
constexpr const char* kEarly = "written before anyone attached\n";

// The data server: its service "x" with a console, written to before anyone attaches.
// Word 1: tell whether "typed" came in.
int console_server(const Peer& self) {
    int32_t id = add_service(0, "x", "Quarlinde", 7, nullptr);
    int32_t input = 0;
    int32_t output = 0;
    if (id == 0 || publish_console(id, &input, &output, nullptr) != 1) return 1;
    console_ring_write(output, kEarly, static_cast<int32_t>(std::strlen(kEarly)));
    self.peer_tell(1);
    for (int32_t word; (word = self.peer_hear()) != -1;) {
        char typed[64] = {};
        int32_t n = 0;
        // The ring is polled rather than read once, and n keeps the count of the last read.
        // Reading at most 63 bytes leaves a zero at the end of typed for strcmp.
        test::wait_until([&] { return (n = console_ring_read(input, typed, 63)) > 0; });
        self.peer_tell(n == 5 && std::strcmp(typed, "typed") == 0 ? 1 : 0);
    }
    remove_service(id);
    return 0;
}

class RemoteConsole : public test::ShmTest {
  protected:
    // The console is let go while the shared memory is still there, and the tick source set by the
    // idle test is taken away so that it does not reach later tests.
    void TearDown() override {
        scon_disconnect();
        unregister_tick_source();
        ShmTest::TearDown();
    }
    Peer& start_server() {
        Peer& server = start_peer(console_server);
        EXPECT_EQ(server.hear(), 1);
        return server;
    }
    std::string read_text() {
        char buffer[256];
        int32_t n = scon_read(buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }
    static std::string error_text() { return scon_error() != nullptr ? scon_error() : "(null)"; }
};

TEST_F(RemoteConsole, attaches_reads_the_history_types_and_hands_the_console_over) {
    // The second console waits for a cue before each stage: it is refused and asks for the
    // hand-over, then attaches, then detaches. It is started before the test process connects, so
    // it inherits no attachment.
    Peer& second = start_peer([](const Peer& self) {
        self.peer_hear();
        self.peer_tell(scon_connect(0, "x", "Quarlinde"));
        self.peer_tell(scon_request_connect(0, "x", "Quarlinde"));
        self.peer_hear();
        self.peer_tell(scon_connect(0, "x", "Quarlinde"));
        self.peer_hear();
        scon_disconnect();
        return 0;
    });
    Peer& server = start_server();
    ASSERT_EQ(scon_connect(0, "x", "Quarlinde"), 0);
    EXPECT_EQ(scon_error(), nullptr);
    EXPECT_EQ(read_text(), kEarly) << "the text written before the attachment";
    char buffer[16];
    EXPECT_EQ(scon_read(buffer, sizeof buffer), 0) << "nothing waiting";
    EXPECT_EQ(scon_error(), nullptr);
    EXPECT_EQ(scon_write("typed", 5), 5);
    server.tell(1);
    EXPECT_EQ(server.hear(), 1) << "the server's input ring has it";

    second.tell(0);
    EXPECT_EQ(second.hear(), 1) << "another console holds the server";
    EXPECT_EQ(second.hear(), 0) << "asked it to let go";
    // The holder learns of the request in its own next call, which fails. The second console is
    // told to connect again after this, not before.
    EXPECT_EQ(scon_read(buffer, sizeof buffer), -1);
    EXPECT_EQ(error_text(), "Releasing the console to another process.");
    EXPECT_EQ(scon_write("more", 4), -1) << "still detached";
    EXPECT_EQ(error_text(), "Releasing the console to another process.");
    second.tell(0);
    EXPECT_EQ(second.hear(), 0) << "the second console attached";
    second.tell(0);
    EXPECT_EQ(result_of(second), 0);
    server.tell(-1);
    EXPECT_EQ(result_of(server), 0);
}

TEST_F(RemoteConsole, an_unknown_server_is_named_in_the_error_cut_to_its_buffer) {
    EXPECT_EQ(scon_connect(0, "x", "y"), -1);
    EXPECT_EQ(error_text(), "Could not attach to server \"x\" brand \"y\"");
    std::string long_name(100, 'n');
    EXPECT_EQ(scon_connect(0, long_name.c_str(), "y"), -1);
    // The full text would be 28 + 100 + 9 + 2 = 139 characters; 119 is what a buffer of 120 holds
    // beside its terminator.
    EXPECT_EQ(error_text().size(), 119u);
    char buffer[8];
    EXPECT_EQ(scon_read(buffer, sizeof buffer), -1);
    EXPECT_EQ(error_text(), "The console is not attached to a service.");
}

TEST_F(RemoteConsole, a_killed_server_has_shut_down) {
    Peer& server = start_server();
    ASSERT_EQ(scon_connect(0, "x", "Quarlinde"), 0);
    // Reads the history out first, so that the read after the kill is not answered with it.
    read_text();
    kill_peer(server);
    char buffer[8];
    EXPECT_EQ(scon_read(buffer, sizeof buffer), -1);
    EXPECT_EQ(error_text(), "Service has shutdown.");
}

TEST_F(RemoteConsole, an_idle_attachment_is_dropped_by_the_service_step) {
    Peer& server = start_server();
    test::use_stepping_ticks(10000, 0);
    ASSERT_EQ(scon_connect(0, "x", "Quarlinde"), 0);
    // Exactly the limit after the connect at 10000, which is not yet too long.
    test::set_ticks(10000 + kSconIdleTicks);
    EXPECT_EQ(service_scon(), 0);
    EXPECT_EQ(read_text(), kEarly) << "not idle for more than 120000 ticks yet";
    // The last read was at tick 130000 and this is 250001, a gap of 120001 and so one past the
    // limit.
    test::set_ticks(10000 + 2 * kSconIdleTicks + 1);
    service_scon();
    char buffer[8];
    EXPECT_EQ(scon_read(buffer, sizeof buffer), -1);
    EXPECT_EQ(error_text(), "The console connection has timed out.");
    server.tell(-1);
    EXPECT_EQ(result_of(server), 0);
}

}  // namespace
}  // namespace qx
