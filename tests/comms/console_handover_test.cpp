// A console handed over between processes: a server sleeping in its wait, a console
// that types and reads, a second console that asks for the server and takes over.
#include <gtest/gtest.h>

#include <string>

#include "common/base/byte_order.h"
#include "common/process/ticks_and_wait.h"
#include "comms/consoles/console_channels.h"
#include "comms/consoles/console_rings.h"
#include "comms/services/services.h"
#include "tests/comms/shm_peers.h"

namespace qx {
namespace {

using test::monotonic_ms;
using test::Peer;
using test::ShmTest;

constexpr uint32_t kLongSleep = 10000;

// Sleeps in the wait until `done` holds or limit_ms passed; the milliseconds taken.
template <typename Done>
int32_t sleep_until(Done done, int64_t limit_ms = kLongSleep) {
    int64_t start = monotonic_ms();
    while (!done() && monotonic_ms() - start < limit_ms) go_to_sleep(kLongSleep);
    return static_cast<int32_t>(monotonic_ms() - start);
}

std::string take(int32_t channel) {
    char buffer[512];
    int32_t n = read_console(channel, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// The server: publishes a service and its console, sleeps until a line comes, answers.
int server(const Peer& self) {
    int32_t id = add_service(0, "handover", "Quarlinde", 7, nullptr);
    int32_t input = 0;
    int32_t output = 0;
    if (id == 0 || publish_console(id, &input, &output, nullptr) != 1) return 1;
    self.peer_tell(id);
    std::string typed;
    int32_t took = sleep_until([&] {
        typed += take(input);
        return typed.size() >= 4;
    });
    self.peer_tell(took);
    self.peer_tell(typed == "abc\r" ? 1 : 0);
    if (write_console(output, "hello console", 13) != 13) return 2;
    self.peer_hear();
    return 0;
}

// The first console: types, reads the answer, then waits until asked to let go.
int first_console(const Peer& self, int32_t id) {
    int32_t read = 0;
    int32_t write = 0;
    self.peer_tell(connect_console(id, &read, &write));
    if (write_console(write, "abc\r", 4) != 4) return 1;
    std::string answer;
    int32_t took = sleep_until([&] {
        answer += take(read);
        return answer.size() >= 13;
    });
    self.peer_tell(took);
    self.peer_tell(answer == "hello console" ? 1 : 0);
    int32_t signal = 0;
    took = sleep_until([&] { return (signal = get_signal(read)) != 0; });
    self.peer_tell(took);
    self.peer_tell(signal);
    if (signal == kConsoleSignalRelease) disconnect_console(id);
    self.peer_tell(0);
    self.peer_hear();
    return 0;
}

// The second console: refused, asks for the console, attaches and reads the history.
int second_console(const Peer& self, int32_t id) {
    int32_t read = 0;
    int32_t write = 0;
    self.peer_tell(connect_console(id, &read, &write));
    self.peer_tell(request_console(id));
    self.peer_hear();  // the first console has let go
    self.peer_tell(connect_console(id, &read, &write));
    set_console_history(read);
    self.peer_tell(take(read) == "hello console" ? 1 : 0);
    self.peer_hear();
    return 0;
}

class ConsoleHandoverTest : public ShmTest {};

TEST_F(ConsoleHandoverTest, a_console_wakes_its_server_reads_its_answer_and_hands_over) {
    Peer& s = start_peer(server);
    int32_t id = s.hear();
    ASSERT_GT(id, 0);
    Peer& c = start_peer([id](const Peer& self) { return first_console(self, id); });
    EXPECT_EQ(c.hear(), 1) << "attached";
    int32_t server_took = s.hear();
    EXPECT_EQ(s.hear(), 1) << "the server read \"abc\\r\"";
    EXPECT_LT(server_took, 3000) << "the server slept on instead of waking";
    int32_t console_took = c.hear();
    EXPECT_EQ(c.hear(), 1) << "the console read the answer";
    EXPECT_LT(console_took, 3000);

    Peer& c2 = start_peer([id](const Peer& self) { return second_console(self, id); });
    EXPECT_EQ(c2.hear(), -1) << "another console is attached";
    EXPECT_EQ(c2.hear(), 0) << "request_console";
    int32_t release_took = c.hear();
    EXPECT_EQ(c.hear(), kConsoleSignalRelease);
    EXPECT_LT(release_took, 3000) << "the first console was not woken";
    EXPECT_EQ(c.hear(), 0) << "let go";
    c2.tell(0);
    EXPECT_EQ(c2.hear(), 1) << "the second console attached";
    EXPECT_EQ(c2.hear(), 1) << "and read the server's text from the beginning";

    kill_peer(c2);
    EXPECT_EQ(is_console_attached(id, nullptr), 0);
    EXPECT_EQ(load_le32(get_service_info_ptr(id) + service::kConsolePid), 0u);
    c.tell(0);
    s.tell(0);
    EXPECT_EQ(result_of(c), 0);
    EXPECT_EQ(result_of(s), 0);
}

}  // namespace
}  // namespace qx
