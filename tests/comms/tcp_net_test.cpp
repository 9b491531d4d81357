// Clients of the Net* API over TCP, against the test server loop in a forked child.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comms/connections/connection_table.h"
#include "comms/connections/net_api.h"
#include "comms/connections/out_of_band_format.h"
#include "comms/generic/gen_api.h"
#include "comms/setup/protocol_setup.h"
#include "common/base/byte_order.h"
#include "common/base/result_code.h"
#include "fake_module.h"
#include "tcp_fixture.h"
#include "tcp_server_child.h"
#include "test_server_loop.h"

namespace qx {
namespace {

// Forks a server loop into a child process and talks to it from this one over loopback TCP with
// the Net calls. The fixture picks a free port and turns it into the options string for the opens;
// start_server has to run before any of them. Client then keeps a chain going: send posts a
// request, and the completion checks the answer and posts the next one. Stopping the child yields
// a report of what the server counted, so a test can compare both ends.
constexpr uint32_t kLargestAnswer = 1024 * 1024 + 8;

class TcpNet : public test::TcpTest {
  protected:
    void SetUp() override {
        test::TcpTest::SetUp();
        port_ = test::free_port();
        port_text_ = std::to_string(port_);
        options_ = "\\n" + port_text_ + "\\z127.0.0.1";
    }
    void TearDown() override {
        // Connection indexes start at 1 and the capacity itself is a valid one. This closes what a
        // failed assertion left open, before the base fixture is torn down.
        for (int32_t i = 1; i <= net_table_capacity(); ++i) {
            ConnectionControl* c = net_connection(i);
            if (c != nullptr && c->state >= kNetOpening) NetClose(i);
        }
        test::TcpTest::TearDown();
    }
    // Forks the server (before this process sets up anything), then installs the
    // client side.
    void start_server(int external, const std::function<void(test::TestServerLoop&)>& configure = nullptr) {
        ASSERT_TRUE(child_.start(port_, external, configure));
        test::use_tcp_alone();
    }
    std::string options_;
    test::ServerChild child_;
};

// One request in flight at a time; each answer checked byte for byte.
struct Client {
    int32_t index = 0;
    int done = 0;
    int wanted = 0;
    int wrong = 0;
    Result32 failure = 0;
    uint32_t request_length = 0;
    uint32_t answer_length = 0;
    std::vector<uint8_t> request = std::vector<uint8_t>(60000 + 8);
    std::vector<uint8_t> answer = std::vector<uint8_t>(kLargestAnswer);

    Result32 send() {
        // The sizes depend on done alone, so a failing round can be repeated. With done at 0, n is
        // 17, the request 29 bytes and the answer 16 + 221 = 237; with done at 49, n is 388048 and
        // the answer 1048584 - 48 = 1048536 bytes.
        uint32_t n = static_cast<uint32_t>(done) * 7919u + 17u;
        request_length = 8 + 4 + n % (60000 - 4 + 1);  // bodies of 4 to 60000 bytes
        // Mostly short answers, every 50th close to 1 MB.
        answer_length = done % 50 == 49 ? kLargestAnswer - (n % 1000) : 16 + (n * 13u) % 8192;
        test::build_request(request.data(), request_length, answer_length, n);
        return NetSend(index, request.data(), request_length, answer.data(), kLargestAnswer,
                       answered, this, 1);
    }
    // Runs as the completion of send. A failed status ends the chain, while a wrong answer is
    // counted and the chain goes on. done is raised before the next send because the new sizes are
    // computed from it, and the buffers may be reused since the check is over.
    static int answered(int32_t, void* user, Result32 status, void*, uint32_t length) {
        auto& client = *static_cast<Client*>(user);
        if (status != 0) {
            client.failure = status;
            return 0;
        }
        if (length != client.answer_length ||
            !test::answer_matches(client.request.data(), client.request_length,
                                  client.answer.data(), length)) {
            ++client.wrong;
        }
        if (++client.done < client.wanted) client.send();
        return 0;
    }
};

TEST_F(TcpNet, a_client_reaches_ready_and_a_raw_client_reads_the_acceptance_word_and_ready_record) {
    start_server(2);
    int raw = test::raw_connect(port_);
    ASSERT_GE(raw, 0);
    raw_.push_back(raw);
    EXPECT_EQ(test::read_exact(raw, 8), (std::vector<uint8_t>{0, 0, 0, 4, 0, 0, 0, 0}));
    EXPECT_EQ(test::read_exact(raw, 12), (std::vector<uint8_t>{0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0}));

    int32_t index = 0;
    ASSERT_EQ(NetOpen(&index, "tcp", "srv", options_.c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(net_connection(index)->state, kNetIdle);
    char identity[64] = {};
    EXPECT_EQ(GenIdentify(index, identity, sizeof identity), 0);
    EXPECT_EQ(std::string(identity), port_text_ + " on 127.0.0.1");
    // Eight bytes hold seven characters and the terminator; the cut is not reported as an error.
    char cut[8] = {};
    EXPECT_EQ(GenIdentify(index, cut, sizeof cut), 0);
    EXPECT_EQ(std::string(cut), (port_text_ + " on 127.0.0.1").substr(0, 7)) << "size - 1";
    EXPECT_EQ(GenIsLocalTcp(index), 1);
    EXPECT_STREQ(NetProtocol(index), "tcp");
    EXPECT_EQ(NetClose(index), 0);
    EXPECT_TRUE(child_.stop(nullptr));
}

TEST_F(TcpNet, a_thousand_round_trips_with_answers_up_to_a_megabyte_arrive_whole) {
    start_server(1, [](test::TestServerLoop& server) { server.answer_limit = kLargestAnswer; });
    Client client;
    ASSERT_EQ(NetOpenSync(&client.index, "tcp", "srv", options_.c_str()), 0);
    client.wanted = 1000;
    ASSERT_EQ(client.send(), 0);
    // One send was posted above; the other 999 come from the completions. A failure must end the
    // wait too, because no further completion would raise done.
    ASSERT_TRUE(serve_until([&] { return client.done == client.wanted || client.failure != 0; },
                            100000000));
    EXPECT_EQ(client.done, 1000);
    EXPECT_EQ(client.wrong, 0);
    EXPECT_EQ(client.failure, 0);
    EXPECT_EQ(NetClose(client.index), 0);
    test::ServerChildReport report;
    ASSERT_TRUE(child_.stop(&report));
    EXPECT_EQ(report.requests[0], 1000);
    EXPECT_EQ(report.failures[0], 1) << "the close, reported once";
}

struct Interrupts {
    int count = 0;
    std::string text;
};
int interrupted(int32_t, void* user, Result32, void* buffer, uint32_t length) {
    auto& seen = *static_cast<Interrupts*>(user);
    ++seen.count;
    seen.text.assign(static_cast<const char*>(buffer), length);
    return 0;
}

TEST_F(TcpNet, records_cross_the_socket_in_both_directions) {
    start_server(1, [](test::TestServerLoop& server) {
        // A request whose fifth body byte is 'S' is preceded by a signal record.
        server.before_answer = [](test::ServerSlot& slot) {
            // The area starts with the 8 bytes before the body, so index 12 is body byte 4,
            // counted from 0. The text's first byte, 5, is the length of "hello".
            if (slot.area[12] == 'S') NetInform(slot.index, kOobSignal, 0, "\x05hello", nullptr);
        };
    });
    Client client;
    ASSERT_EQ(NetOpenSync(&client.index, "tcp", "srv", options_.c_str()), 0);
    Interrupts seen;
    ASSERT_EQ(NetInterrupt(client.index, interrupted, &seen), 0);
    // The request is built by hand, as send would overwrite its lengths and the marker byte. With
    // wanted at 1, the completion raises done to 1 and posts nothing more.
    client.wanted = 1;
    client.request_length = 8 + 64;
    client.answer_length = 100;
    test::build_request(client.request.data(), client.request_length, 100, 1);
    client.request[12] = 'S';
    ASSERT_EQ(NetSend(client.index, client.request.data(), client.request_length,
                      client.answer.data(), kLargestAnswer, Client::answered, &client, 1),
              0);
    ASSERT_TRUE(serve_until([&] { return client.done == 1 || client.failure != 0; }, 1000000));
    EXPECT_EQ(client.wrong, 0);
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.text, "\x05hello");

    EXPECT_EQ(NetReset(client.index, nullptr), 0);
    EXPECT_EQ(NetClose(client.index), 0);
    test::ServerChildReport report;
    ASSERT_TRUE(child_.stop(&report));
    EXPECT_EQ(report.cancels[0], 1) << "the reset reached the server";
}

TEST_F(TcpNet, more_clients_than_listeners_are_refused_with_12995_of_the_tcp_family) {
    start_server(1);
    int32_t first = 0;
    ASSERT_EQ(NetOpenSync(&first, "tcp", "srv", options_.c_str()), 0);
    // Starts at -1 so that the 0 checked below must have been written by the failed open. The low
    // half of the expected code, 0xCD3D, is -12995 as a 16-bit number.
    int32_t second = -1;
    EXPECT_EQ(static_cast<uint32_t>(NetOpenSync(&second, "tcp", "srv", options_.c_str())),
              0xCD6CCD3Du);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(NetClose(first), 0);
    EXPECT_TRUE(child_.stop(nullptr));
}

}  // namespace
}  // namespace qx
