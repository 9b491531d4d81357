// The program qxds with item 233 in its environment, on an installation laid out by
// tools/make-installation: once Online its "tcp" port is kuv's, a child of the server,
// through which a TCP login is answered by the server; SIGINT ends the server with
// status 0 and its kuv in order (the relay's last log line), and the port is closed.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "common/base/statement_header.h"
#include "tests/kuv/kuv_fixture.h"
#include "tests/support/connect_packet.h"
#include "tests/support/pty_driver.h"
#include "tests/support/temp_install.h"

namespace qx::test {
namespace {

constexpr int kOnlineLimitMs = 180000;  // a sanitized cold start makes two databases

// Runs a program to its end: its exit status, -1 when it did not exit.
int run(const std::vector<std::string>& argv) {
    const pid_t child = ::fork();
    if (child == 0) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The children of a process named `name` (from /proc).
std::vector<pid_t> children_named(pid_t parent, const std::string& name) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* e = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // pid (comm) state ppid ...
        const size_t open = text.find('(');
        const size_t close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string comm = text.substr(open + 1, close - open - 1);
        pid_t ppid = 0;
        if (std::sscanf(text.c_str() + close + 1, " %*c %d", &ppid) != 1) continue;
        if (ppid == parent && comm == name) found.push_back(pid);
    }
    ::closedir(proc);
    return found;
}

class KuvDataServerProgram : public TempInstallTest {
  protected:
    void SetUp() override {
        ::mkdir(install_.path("home/setup").c_str(), 0700);
        ASSERT_EQ(::symlink(QX_UNICODE_DATA_DIR, install_.path("home/setup/unicode").c_str()), 0);
        ASSERT_EQ(run({"/bin/bash", QX_MAKE_INSTALLATION, QX_BUILD_DIR, install_.home()}), 0);
        // A numeric name of this test's own: the server's port.
        port_ = free_port();
        ASSERT_GT(port_, 0);
        name_ = std::to_string(port_);
        ASSERT_EQ(run({install_.home() + "/bin/qxenv", "1", "302=" + name_, "233=1"}), 0);
    }
    void TearDown() override {
        stop_ticker();
        remove_space(install_.home());
    }
    int port_ = 0;
    std::string name_;
};

TEST_F(KuvDataServerProgram, the_server_publishes_tcp_through_kuv_and_sigint_ends_both_in_order) {
    PtyProcess server;
    ASSERT_TRUE(server.start({install_.home() + "/bin/qxds", "-d", "-r", install_.home()}, install_.home()));
    ASSERT_TRUE(server.wait_for("STATUS: Online.", kOnlineLimitMs)) << server.output();
    std::vector<pid_t> relays = children_named(server.pid(), "kuv");
    ASSERT_EQ(relays.size(), 1u) << "one relay, started by the server";

    // Through the relay: the transport's acceptance, the server's ready record, and
    // the answer to a login (a name the Master does not know enters at level 0).
    const int client = raw_connect(port_);
    ASSERT_GE(client, 0);
    Frame frame;
    ASSERT_TRUE(read_frame(client, &frame));
    EXPECT_EQ(frame.body, std::vector<uint8_t>(4, 0)) << "accepted";
    ASSERT_TRUE(read_frame(client, &frame));
    EXPECT_EQ(frame.body.size(), 8u) << "ready";
    ConnectOptions options;
    options.user = "visitor";
    options.password = "any";
    const std::vector<uint8_t> login = connect_packet(options);
    ASSERT_TRUE(send_frame(client, std::vector<uint8_t>(login.begin() + 8, login.end())));
    ASSERT_TRUE(read_frame(client, &frame, 60000));
    std::vector<uint8_t> reply(8);
    reply.insert(reply.end(), frame.body.begin(), frame.body.end());
    ASSERT_GE(reply.size(), 128u);
    EXPECT_EQ(load_le32(&reply[connect_reply::kResult]), 0u);
    EXPECT_EQ(load_le16(&reply[connect_reply::kLevel]), 0);
    EXPECT_EQ(reply_text(reply.data(), connect_reply::kServerName), name_);

    // SIGINT: the server ends with status 0 and its relay in order; the client sees
    // its connection end and the port takes no more.
    ASSERT_EQ(::kill(server.pid(), SIGINT), 0);
    EXPECT_EQ(server.wait_exit(60000), 0) << server.output();
    EXPECT_TRUE(sees_end(client, 10000));
    ::close(client);
    EXPECT_TRUE(wait_until([&] { return ::kill(relays[0], 0) != 0; }, 10000)) << "the relay ended";
    const int late = raw_connect(port_);
    EXPECT_LT(late, 0) << "nothing listens on the port";
    if (late >= 0) ::close(late);
    std::ifstream log(install_.path("home/setup/" + name_ + ".tcp.KUV.log"));
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("KUV relay counts"), std::string::npos) << "the end in order\n" << text;
}

}  // namespace
}  // namespace qx::test
