// The control layer of the real qxds against the administration gateway, on a
// pseudo-terminal: start-up steps 10 and 11 with tolv running and without it, and the
// status report's administration line.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/base/app_type.h"
#include "common/hooks/settings_access.h"
#include "common/memory/system_heap.h"
#include "common/process/ticks_and_wait.h"
#include "common/settings/environment_file.h"
#include "comms/adm/adm_protocol.h"
#include "comms/connections/net_api.h"
#include "comms/gen/gen_protocol.h"
#include "comms/services/services.h"
#include "comms/space/resource_space.h"
#include "comms/tcp/tcp_service_names.h"
#include "tests/comms/space_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "tests/support/pty_driver.h"
#include "tests/syslib/webgateway/scripted_gateway.h"

namespace qx::test {
namespace {

using Clock = std::chrono::steady_clock;

// Writes an item of the data server's environment file under the installation home.
void write_server_item(int16_t id, const std::string& text) {
    const uint8_t kind = sql_what_am_i;
    sql_what_am_i = kAppDataServer;
    if (!result_failed(QXInitEnv(nullptr, 3, 0, system_malloc, system_free))) {
        IDPutEnv(id, text.c_str());
        DeInitEnv();
    }
    sql_what_am_i = kind;
}

class GatewayProgram : public SpaceTest {
  protected:
    void SetUp() override {
        SpaceTest::SetUp();
        bin_ = install_.home() + "/bin";
        ::mkdir(bin_.c_str(), 0700);
        link("qxcon", QX_QXCON_PROGRAM);
        link("tikm", QX_TIKM_PROGRAM);
        link("tolv", QX_TOLV_PROGRAM);
        link("qxds", QX_QXDS_PROGRAM);
        // A name of this test's own whose port it claims: ports derive from it.
        const std::string base = "gwsrv" + std::to_string(::getpid() % 100000);
        server_name_ = base;
        for (int k = 0; k < 200; ++k) {
            port_claim_ = claim_free_port(service_name2port(server_name_.c_str(), nullptr));
            if (port_claim_ >= 0) break;
            server_name_ = base + "n" + std::to_string(k);
        }
        ::mkdir(install_.path("home/master").c_str(), 0700);
        write_server_item(302, server_name_);
        write_server_item(300, install_.path("home/master"));
        write_server_item(407, "YES");
        write_server_item(190, server_name_);
    }
    void TearDown() override {
        if (tolv_ > 0) {
            ::kill(tolv_, SIGKILL);
            ::waitpid(tolv_, nullptr, 0);
        }
        gateway_.stop();
        if (local_env_) DeInitEnv();
        SpaceTest::TearDown();
        if (port_claim_ >= 0) ::close(port_claim_);
    }
    void link(const std::string& name, const std::string& target) {
        ASSERT_EQ(::symlink(target.c_str(), (bin_ + "/" + name).c_str()), 0);
    }
    // Starts qxds in the foreground, working in the installation home.
    void start(PtyProcess& p) {
        ASSERT_TRUE(p.start({bin_ + "/qxds", "-d", "-r", install_.home()}, install_.root()));
    }
    // The line the control layer comments.
    static std::string comment(const std::string& text) { return " 0:      : " + text + "\n"; }
    std::string address() const {
        return "http://localhost:" + std::to_string(service_name2port(server_name_.c_str(), "HTTP")) + "/";
    }
    // Waits for standby after the cold start's failed recovery, at the prompt.
    void to_standby(PtyProcess& p) {
        ASSERT_TRUE(p.wait_for("   STATUS: Error.\n", 60000)) << p.output();
        ASSERT_TRUE(p.wait_for(" 0:     1> ")) << p.output();
    }
    void halt(PtyProcess& p) {
        p.type("halt\r");
        EXPECT_NE(p.wait_exit(30000), -1) << p.output();
    }

    std::string bin_;
    std::string server_name_;
    int port_claim_ = -1;
    pid_t tolv_ = -1;
    bool local_env_ = false;
    ScriptedGateway gateway_;
    // The programs the start launches, and the pause after the gateway was found, are short.
    ShortStartWaits short_waits_;
};

TEST_F(GatewayProgram, a_start_without_the_gateway_starts_it_and_the_status_reports_it) {
    PtyProcess p;
    start(p);
    ASSERT_TRUE(p.wait_for(comment("Starting Admin server..."), 30000)) << p.output();
    ASSERT_TRUE(p.wait_for(comment(address()), 30000)) << "step 11 finds it answering\n" << p.output();
    EXPECT_EQ(p.output().find("Admin server not responding"), std::string::npos);
    to_standby(p);

    const size_t before = p.output().size();
    p.type("#status\r");
    ASSERT_TRUE(p.wait_for("The server is currently ", 30000)) << p.output();
    EXPECT_NE(p.output().find(address() + "\n", before), std::string::npos) << p.output().substr(before);

    // Item 2501 = 2: no web server, which administration needs.
    write_server_item(2501, "2");
    const size_t later = p.output().size();
    p.type("#status\r");
    ASSERT_TRUE(p.wait_for("Administration requires a Web server\n", 30000)) << p.output().substr(later);
    halt(p);
}

TEST_F(GatewayProgram, a_start_with_the_gateway_running_finds_it_at_once) {
    // This process stands in for the data server tolv serves (item 490) until qxds
    // takes that over, so that tolv stays.
    attach();
    start_ticker();
    sql_what_am_i = kAppDataServer;
    ASSERT_FALSE(result_failed(QXInitEnv(nullptr, 3, 0, system_malloc, system_free)));
    local_env_ = true;
    ASSERT_EQ(gateway_.start("gwstandin"), 0);
    tolv_ = ::fork();
    if (tolv_ == 0) {
        ::execl((bin_ + "/tolv").c_str(), "tolv", "-r", "./", "-b", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto until = Clock::now() + std::chrono::seconds(20);
    char name[kAdminNameSize] = "";
    ServiceError error{};
    while (Clock::now() < until && !(setting_text(kItemAdminName, name, sizeof name) &&
                                     get_service_id(0, name, admin_brand(), kGenIndexAdm, &error) != 0)) {
        NetService();
        go_to_sleep(10);
    }
    ASSERT_NE(get_service_id(0, name, admin_brand(), kGenIndexAdm, &error), 0) << "tolv published";

    PtyProcess p;
    start(p);
    ASSERT_TRUE(p.wait_for(comment("Admin server running..."), 30000)) << p.output();
    ASSERT_TRUE(p.wait_for(comment(address()), 30000)) << p.output();
    EXPECT_EQ(p.output().find("Starting Admin server"), std::string::npos);
    to_standby(p);
    halt(p);
}

}  // namespace
}  // namespace qx::test
