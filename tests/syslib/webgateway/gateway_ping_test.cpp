// The ping of the administration gateway: against the scripted gateway under the
// names the ping reads, against nothing, and against the real tolv.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "common/base/byte_order.h"
#include "comms/adm/adm_protocol.h"
#include "comms/services/services.h"
#include "syslib/webgateway/gateway_ping.h"
#include "tests/syslib/webgateway/gateway_fixture.h"

namespace qx::test {
namespace {

using Clock = std::chrono::steady_clock;

class GatewayPing : public GatewayTest {
  protected:
    // The ping as the control layer asks it: no server name, the brand "Admin".
    int ping(int seconds) { return syslib::ping_gateway(seconds, "adm", nullptr, admin_brand()); }
};

TEST_F(GatewayPing, a_gateway_found_under_the_name_of_its_item_answers_the_ping) {
    // A data server reads item 491, an administrator item 490; the scripted gateway
    // answers under this process's own name.
    ASSERT_EQ(put_setting_text(kItemAdminName, own_name_.c_str()), 0);
    EXPECT_EQ(ping(1), 0);
    ASSERT_EQ(gateway_.requests.size(), 1u);
    const std::vector<uint8_t>& record = gateway_.requests[0];
    ASSERT_EQ(record.size(), 252u);
    EXPECT_EQ(record[39], 8);
    EXPECT_EQ(load_le32(record.data() + 12), 252u);
    EXPECT_EQ(load_le32(record.data() + 16), 49232u);
    EXPECT_EQ(load_le32(record.data() + 20), static_cast<uint32_t>(::getpid()));
    EXPECT_EQ(open_clients(), 0) << "the ping keeps no connection";

    ASSERT_EQ(put_setting_text(kItemAdminName, "somebody else"), 0);
    sql_what_am_i = kAppDataServerAdmin;
    EXPECT_EQ(ping(1), 0) << "item 490 in an administrator program";
    sql_what_am_i = kAppDataServer;
    gateway_.answers = {ScriptedGateway::answer(1, -777)};
    EXPECT_EQ(syslib::ping_gateway(1, "adm", own_name_.c_str(), admin_brand()), -777) << "a name given";
}

TEST_F(GatewayPing, without_a_gateway_the_ping_fails_after_about_a_second) {
    // No item 491: the name is "<<??Unknown??>>", which nothing publishes.
    const auto start = Clock::now();
    EXPECT_NE(ping(1), 0);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::milliseconds(4000));
    EXPECT_TRUE(gateway_.requests.empty());
    EXPECT_EQ(open_clients(), 0);
}

// The real gateway, started as the start-up machine starts it.
class GatewayTolv : public GatewayTest {
  protected:
    void SetUp() override {
        GatewayTest::SetUp();
        start_ticker();  // tolv attaches as an administrator: a ticker must run
    }
    void TearDown() override {
        if (tolv_ > 0) {
            ::kill(tolv_, SIGKILL);
            ::waitpid(tolv_, nullptr, 0);
        }
        GatewayTest::TearDown();
    }
    pid_t tolv_ = -1;
};

TEST_F(GatewayTolv, the_ping_of_a_running_tolv_succeeds_and_fails_once_it_is_gone) {
    tolv_ = ::fork();
    if (tolv_ == 0) {
        ::execl(QX_TOLV_PROGRAM, "tolv", "-r", "./", "-b", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // tolv publishes under the name it writes into item 491.
    const auto until = Clock::now() + std::chrono::seconds(20);
    char name[kAdminNameSize] = "";
    ServiceError error{};
    while (Clock::now() < until && !(setting_text(kItemAdminName, name, sizeof name) &&
                                     get_service_id(0, name, admin_brand(), kGenIndexAdm, &error) != 0)) {
        NetService();
        go_to_sleep(10);
    }
    ASSERT_NE(get_service_id(0, name, admin_brand(), kGenIndexAdm, &error), 0);
    EXPECT_EQ(syslib::ping_gateway(1, "adm", nullptr, admin_brand()), 0);
    ::kill(tolv_, SIGTERM);
    ::waitpid(tolv_, nullptr, 0);
    tolv_ = -1;
    EXPECT_NE(syslib::ping_gateway(1, "adm", nullptr, admin_brand()), 0);
}

}  // namespace
}  // namespace qx::test
