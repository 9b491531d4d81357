// The trace report of the transport.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comms/tcp/tcp_state.h"
#include "common/log/protocol_log.h"
#include "tcp_fixture.h"

namespace qx {
namespace {

using test::Recorder;

// The log is a setting of the process, so it is switched off after each test, once the transport
// has ended and before the base fixture is torn down.
class TcpTrace : public test::TcpTest {
  protected:
    void TearDown() override {
        TCP_TerminateService();
        set_logging_stat(kDefaultLogName, kLogNone);
        test::TcpTest::TearDown();
    }
};

TEST_F(TcpTrace, the_end_report_lists_the_sets_and_each_channel_with_five_statistics) {
    // Logging must be on before the trace starts, since the start line is checked as well.
    ASSERT_TRUE(reset_logging(install_.path("trace.log").c_str(), kLogError));
    publish();
    uint32_t channel = 0;
    int peer = accepted_client(&channel);
    ASSERT_GE(peer, 0);
    TCP_Start_Trace();
    uint8_t area[32];
    ASSERT_EQ(TCP_ReceiveData(channel, 0, area, sizeof area, Recorder::complete, 0), 0);
    // The peer's frame is a 4-byte header and 10 body bytes, which makes the 14 received bytes of
    // the last statistic.
    test::raw_send(peer, test::frame(10, std::vector<uint8_t>(10, 1)));
    ASSERT_TRUE(poll_until([] { return !test::recorder().calls.empty(); }));
    uint8_t body[6] = {};
    ASSERT_EQ(TCP_SendData(channel, 0, body, 6, Recorder::complete, 0), 0);
    TCP_End_Trace();

    std::string log = install_.read_file("trace.log");
    // Socket numbers differ from run to run, so the expected text is built from the live ones.
    int socket = tcp_channel(channel)->socket;
    int listener = tcp_state.listen_fd;
    EXPECT_NE(log.find("TCP_START_Trace:("), std::string::npos) << log;
    EXPECT_NE(log.find("listen_fd = " + std::to_string(listener)), std::string::npos) << log;
    EXPECT_NE(log.find("TCP_END_Trace:("), std::string::npos) << log;
    EXPECT_NE(log.find("Max channels:1, Max port:" + std::to_string(tcp_state.max_port) +
                       ", Access activity 0"),
              std::string::npos)
        << log;
    // The send list is empty because the 6-byte send is already complete and waits for no writable
    // event. The listener and the channel both stay watched for reading.
    EXPECT_NE(log.find("active send ports:\nactive receive ports:" + std::to_string(listener) +
                       ", " + std::to_string(socket) + ", \nactive error ports:"),
              std::string::npos)
        << log;
    // One read-ready event, one send, no exception; 4 + 10 bytes in, 4 + 6 out.
    std::string line = "port: " + std::to_string(socket) +
                       ", status 0, state 0, r_state 7, s_state 7, r_oobd_state 7, "
                       "s_oobd_state 7, (1,1,0)(14,10)\n";
    EXPECT_NE(log.find(line), std::string::npos) << log;
}

}  // namespace
}  // namespace qx
