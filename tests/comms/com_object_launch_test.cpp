// The launcher of the communications process (a stand-in kuv from the tests' folder of
// programs) and the brand of a connection's options.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/base/result_code.h"
#include "common/process/ticks_and_wait.h"
#include "common/settings/install_home.h"
#include "comms/setup/com_object_launch.h"
#include "comms/setup/protocol_setup.h"
#include "tests/comms/space_fixture.h"

namespace qx {
namespace {

class ComObjectLaunch : public test::TempInstallTest {
  protected:
    void SetUp() override { set_executable_path(QX_KUV_FOLDER); }
    void TearDown() override { set_executable_path(""); }
    // The lines the stand-in wrote for a service.
    std::vector<std::string> written(const std::string& service) const {
        std::string text = install_.read_file("kuv_" + service + ".txt");
        std::vector<std::string> lines;
        size_t start = 0;
        // Only text ended by a newline counts as a line, so a line the child is still writing is
        // left out.
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }
    // Whether the child has ended and been reaped by the launcher.
    static bool reaped(pid_t pid) {
        // waitpid gives 0 for a running child and the pid for one that has ended but was not yet
        // collected. Only -1 with ECHILD shows that the launcher collected it before.
        return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD;
    }
};

TEST_F(ComObjectLaunch, a_started_kuv_gets_exactly_five_arguments_and_only_its_pipe) {
    pid_t pid = 0;
    ASSERT_EQ(start_com_object("ipc", "started", "Quarlinde", &pid, 1), 0);
    ASSERT_GT(pid, 0);
    // The child may still be writing its file when the launcher returns, so the test polls until
    // all seven lines are complete.
    ASSERT_TRUE(test::wait_until([&] { return written("started").size() >= 7; }));
    std::vector<std::string> lines = written("started");
    // After the count come the service, the protocol, the launcher's last parameter (1 here), the
    // number of the pipe's descriptor and the brand.
    ASSERT_EQ(lines.size(), 7u) << "the count, five arguments and one descriptor";
    EXPECT_EQ(lines[0], "5");
    EXPECT_EQ(lines[1], "started");
    EXPECT_EQ(lines[2], "ipc");
    EXPECT_EQ(lines[3], "1");
    EXPECT_EQ(lines[6], "fd " + lines[4]) << "no other descriptor above 2";
    EXPECT_EQ(lines[5], "Quarlinde");
    // Signal 0 delivers nothing and only asks whether the process exists.
    EXPECT_EQ(::kill(pid, 0), 0) << "it runs on";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST_F(ComObjectLaunch, statuses_end_of_file_and_a_missing_program) {
    pid_t pid = 0;
    EXPECT_EQ(start_com_object("ipc", "eof", "Quarlinde", &pid, 0), 0) << "end of file: started";
    ::waitpid(pid, nullptr, 0);

    // A nonzero status from the child becomes the launcher's result, and the child does not
    // outlive the failed start.
    EXPECT_EQ(start_com_object("ipc", "five", "Quarlinde", &pid, 0), 5);
    EXPECT_TRUE(reaped(pid)) << "ended with SIGQUIT and reaped";

    // kuv's own status word: two bytes, a signed 16-bit code.
    EXPECT_EQ(start_com_object("ipc", "minus3", "Quarlinde", &pid, 0), -3);
    EXPECT_TRUE(reaped(pid));

    set_executable_path(install_.root().c_str());  // no kuv here, nor anywhere else
    // A program that cannot be found is reported as the errno value ENOENT, not as a timeout.
    EXPECT_EQ(start_com_object("ipc", "started", "Quarlinde", &pid, 0), ENOENT);
    EXPECT_TRUE(reaped(pid));
}

TEST_F(ComObjectLaunch, silence_times_out_after_5_seconds_and_a_child_ignoring_sigquit_is_killed) {
    // Both launchers wait at once, each in a child of its own.
    auto launch = [](const char* service, int32_t expected, int64_t at_least_ms,
                     int64_t at_most_ms) {
        // The parent gets the launcher's pid back at once. The forked copy never returns from the
        // lambda: it leaves through _exit, so it cannot run the rest of the test program. Its exit
        // code tells what failed: 1 the result, 2 the time taken, 3 a child not reaped.
        pid_t launcher = ::fork();
        if (launcher != 0) return launcher;
        int64_t started = test::monotonic_ms();
        pid_t pid = 0;
        if (start_com_object("ipc", service, "Quarlinde", &pid, 0) != expected) ::_exit(1);
        int64_t took = test::monotonic_ms() - started;
        if (took < at_least_ms || took > at_most_ms) ::_exit(2);
        ::_exit(::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD ? 0 : 3);
    };
    // -1 covers a launcher that was ended by a signal, so it cannot be mistaken for exit code 0.
    auto exit_code = [](pid_t launcher) {
        int status = 0;
        if (::waitpid(launcher, &status, 0) != launcher || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    };
    pid_t silent = launch("silent", kProtocolObjectNotCreated, 4900, 7000);
    // The wait of 5 s is followed by 5 s more after SIGQUIT, about 10 s in all. As both launchers
    // overlap, the test takes about 10 s and not 15.
    pid_t stubborn = launch("stubborn", kProtocolObjectNotCreated, 9800, 12500);
    EXPECT_EQ(exit_code(silent), 0) << "-12973 after 5 s, the child ended by SIGQUIT";
    EXPECT_EQ(exit_code(stubborn), 0) << "5 s more, then SIGKILL";
}

TEST(GetBrand, option_b_names_the_brand_else_the_servers_own) {
    char brand[33] = {};
    EXPECT_EQ(get_brand("\\bDrovik\\nsrv", brand, sizeof brand), 0);
    EXPECT_STREQ(brand, "Drovik");
    // The buffer of 33 holds 32 characters and the terminator; a brand of 33 is refused instead of
    // cut.
    std::string too_long = "\\b" + std::string(33, 'b');
    EXPECT_EQ(get_brand(too_long.c_str(), brand, sizeof brand), kBadConnectionOptions);
    EXPECT_EQ(get_brand("\\nsrv", brand, sizeof brand), 0);
    EXPECT_STREQ(brand, "Quarlinde");
    EXPECT_EQ(get_brand(nullptr, brand, sizeof brand), 0);
    EXPECT_STREQ(brand, "Quarlinde");
}

}  // namespace
}  // namespace qx
