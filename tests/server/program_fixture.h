// Fixture of the tests that run the program, or its entry in this process: a
// temporary installation whose bin holds qxcon and tikm (links to the built ones) and
// the server's name in its environment file. Teardown stops the installation's
// ticker, which removes the resource space as it leaves.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/base/app_type.h"
#include "comms/services/services.h"
#include "comms/space/resource_space.h"
#include "comms/tcp/tcp_service_names.h"
#include "tests/server/control_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "tests/support/pty_driver.h"
#include "tests/support/temp_install.h"

namespace qx::test {

class ProgramTest : public TempInstallTest {
  protected:
    void SetUp() override {
        saved_type_ = sql_what_am_i;
        bin_ = install_.home() + "/bin";
        ::mkdir(bin_.c_str(), 0700);
        link("qxcon", QX_QXCON_PROGRAM);
        link("tikm", QX_TIKM_PROGRAM);
        // A name of this test's own whose port it claims: the server's TCP port is
        // derived from its name, and servers of tests running side by side must not
        // meet on one port.
        const std::string base = "hostsrv" + std::to_string(::getpid() % 100000);
        server_name_ = base;
        for (int k = 0; k < 200; ++k) {
            port_claim_ = claim_free_port(service_name2port(server_name_.c_str(), nullptr));
            if (port_claim_ >= 0) break;
            server_name_ = base + "n" + std::to_string(k);
        }
        write_env_item(302, server_name_);
    }
    void TearDown() override {
        // Stops the ticker of this installation, which removes the space as it leaves.
        sql_what_am_i = kAppSharedMemoryManager;
        if (init_shared_resources(nullptr, nullptr, 0) == 0) {
            int32_t* counter = nullptr;
            int32_t* ticker = nullptr;
            get_ticker_info(&counter, &ticker);
            pid_t pid = ticker != nullptr ? *ticker : 0;
            if (pid > 0) ::kill(pid, SIGTERM);
            for (int i = 0; i < 200 && pid > 0 && !process_ended(pid); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        deinit_shared_resources();
        sql_what_am_i = saved_type_;
        if (port_claim_ >= 0) ::close(port_claim_);
    }
    std::string server_name_;
    int port_claim_ = -1;
    void link(const std::string& name, const std::string& target) {
        ::unlink((bin_ + "/" + name).c_str());
        ASSERT_EQ(::symlink(target.c_str(), (bin_ + "/" + name).c_str()), 0);
    }
    // Starts the program as <home>/bin/qxds.
    void start(PtyProcess& p, const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& environment = {}) {
        link("qxds", program);
        std::vector<std::string> argv = {bin_ + "/qxds"};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_TRUE(p.start(argv, install_.root(), environment));
    }
    std::string item(int16_t id) { return read_env_item(id); }
    // Live services of the space, -1 when no space is there.
    int32_t services() {
        sql_what_am_i = kAppSharedMemoryManager;
        if (init_shared_resources(nullptr, nullptr, 0) != 0) {
            deinit_shared_resources();
            return -1;
        }
        int32_t n = get_service_list(nullptr, 0);
        deinit_shared_resources();
        return n;
    }
    pid_t pid_file() {
        std::string text = install_.read_file("home/bin/.DS.pid");
        return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
    }
    std::string bin_;
    uint8_t saved_type_ = 0;
    // The programs a start launches (the ticker, the family) are checked after a short wait.
    ShortStartWaits short_waits_;
};

}  // namespace qx::test
