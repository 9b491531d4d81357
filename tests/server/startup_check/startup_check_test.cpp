// The registrations of a starting qxds: after the program's own installs no point
// whose implementation is built is at its default, and once the data server is open
// neither is any point the running server fills (the data server's open, the shared
// space of the service start, the control layer of the front end, the DAL runtime of
// the system session); a point left unfilled is named.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "common/base/app_type.h"
#include "common/hooks/registration_check.h"
#include "common/hooks/settings_access.h"
#include "common/memory/system_heap.h"
#include "comms/hooks/data_server_net.h"
#include "comms/setup/transport_set.h"
#include "comms/space/resource_space.h"
#include "dal/process/runtime.h"
#include "server/control/control_state.h"
#include "server/core/server_global.h"
#include "server/core/server_life.h"
#include "server/hooks/client_layer.h"
#include "server/program/qxds_installs.h"
#include "server/startup/server_environment.h"
#include "tests/server/mem_only.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_install.h"

namespace qx::test {
namespace {

// A data server of a temporary installation: its name and folder set, its
// communications over "mem" alone.
class StartupCheck : public TempInstallTest {
  protected:
    void SetUp() override {
        saved_kind_ = sql_what_am_i;
        sql_what_am_i = kAppDataServer;
        use_mem_only();
        ASSERT_EQ(ds_init_environment(3, 0), 0);
        ::mkdir(install_.path("srv").c_str(), 0700);
        ASSERT_EQ(put_setting_text(kItemServerName, "checked"), 0);
        ASSERT_EQ(put_setting_text(kItemServerRoot, install_.path("srv").c_str()), 0);
    }
    void TearDown() override {
        if (client_started()) shutdown_client();
        exit_server();
        uninstall_control_layer();
        if (attached_) detach_shared_space();
        ds_exit_environment();
        sql_what_am_i = saved_kind_;
    }
    // The service start's shared space, made with the installation's ticker (tikm,
    // which the space starts when it is made).
    void attach_shared_space() {
        const std::string bin = install_.home() + "/bin";
        ::mkdir(bin.c_str(), 0700);
        ASSERT_EQ(::symlink(QX_TIKM_PROGRAM, (bin + "/tikm").c_str()), 0);
        ASSERT_EQ(init_shared_resources(system_malloc, system_free, 1), 0);
        attached_ = true;
    }
    // Stops the ticker, which removes the space as it leaves, and lets the space go.
    void detach_shared_space() {
        int32_t* counter = nullptr;
        int32_t* ticker = nullptr;
        get_ticker_info(&counter, &ticker);
        const pid_t pid = ticker != nullptr ? *ticker : 0;
        if (pid > 0) ::kill(pid, SIGTERM);
        for (int i = 0; i < 200 && pid > 0 && !process_ended(pid); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        deinit_shared_resources();
        attached_ = false;
    }
    static std::string unfilled(PointPhase phase) {
        UnfilledPoint found;
        if (!find_unfilled_point(kRegistrationPoints, phase, &found)) return "";
        char text[256];
        describe_unfilled_point(found, text, sizeof text);
        return text;
    }

    ScopedTransportSet transports_;
    uint8_t saved_kind_ = 0;
    bool attached_ = false;
};

TEST_F(StartupCheck, after_the_installs_of_qxds_no_built_point_is_at_its_default) {
    install_qxds();
    EXPECT_EQ(unfilled(PointPhase::kStart), "");
    EXPECT_NE(unfilled(PointPhase::kOpen), "") << "the open server's points wait for it";

    // As qxds runs: the service start attaches the shared space, the front end installs
    // the control layer, the start-up opens the data server and then the system
    // session, which starts the DAL runtime.
    attach_shared_space();
    install_control_layer();
    ASSERT_EQ(init_server(nullptr, nullptr), 0);
    ASSERT_EQ(startup_client(), 0);
    EXPECT_EQ(unfilled(PointPhase::kOpen), "") << "the open server fills its points";
    shutdown_client();
    exit_server();
    EXPECT_NE(unfilled(PointPhase::kOpen), "") << "and takes them back when it closes";
    EXPECT_EQ(unfilled(PointPhase::kStart), "");
}

// What qxds prints before it refuses to start: the point, its entry and who fills it.
TEST_F(StartupCheck, a_point_left_at_its_default_is_named_with_its_provider) {
    install_qxds();
    ScopedClientLayer keep;
    unregister_client_layer();
    EXPECT_EQ(unfilled(PointPhase::kStart),
              "registration point client_layer: CLBreak is not registered (dal/ registers it)");
}

}  // namespace
}  // namespace qx::test
