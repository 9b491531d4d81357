// Each launch waits its 3-second start check: the cases are grouped so that every
// test makes at most two launches.
#include "common/process/launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "common/log/protocol_log.h"
#include "common/process/start_waits.h"
#include "common/process/ticker_start.h"
#include "common/process/ticks_and_wait.h"
#include "common/settings/install_home.h"
#include "tests/support/temp_install.h"

namespace qx {
namespace {

// One SIGCHLD may stand for several ended children, so this loops until none is left. errno is
// restored because the handler can interrupt code that is about to read it.
void reap_children(int) {
    int saved = errno;
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved;
}

// One start as the probe recorded it; argv includes the program path as its first element.
struct Launch {
    pid_t pid = 0;
    std::vector<std::string> argv;
};

class Launcher : public test::TempInstallTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(::mkdir(install_.path("bin").c_str(), 0700), 0);
        // The protocol log at an explicit path; launched children write to it too.
        ASSERT_EQ(reset_logging(install_.path("log").c_str(), kLogError), 1);
        ::setenv("QX_PROBE_RECORD", install_.path("record").c_str(), 1);
        // Programs are searched in this folder first, so the links made by install_probe are what
        // the launcher finds.
        set_executable_path(install_.path("bin").c_str());
    }
    void TearDown() override {
        // Only a live child of this process is killed: a reaped pid may be reused.
        for (const Launch& launch : launches()) {
            // A result of 0 means a child that is still running. One that already ended is
            // collected by this same call, and one reaped earlier gives -1; neither is signalled.
            if (::waitpid(launch.pid, nullptr, WNOHANG) == 0 && ::kill(launch.pid, SIGKILL) == 0) {
                ::waitpid(launch.pid, nullptr, 0);
            }
        }
        ::signal(SIGCHLD, SIG_DFL);
        set_logging_stat(nullptr, kLogError);
        set_executable_path("");
        ::unsetenv("QX_PROBE_RECORD");
        ::unsetenv("QX_PROBE_WAIT");
    }
    // Links the one probe program under the wanted name, so it can stand in for any program the
    // launcher starts.
    void install_probe(const char* name) {
        ASSERT_EQ(::symlink(QX_PROBE_PROGRAM, install_.path(std::string("bin/") + name).c_str()),
                  0);
    }
    std::string bin(const char* name) { return install_.path(std::string("bin/") + name); }

    // The launches the probe recorded, in order.
    std::vector<Launch> launches() {
        std::vector<Launch> result;
        std::istringstream in(install_.read_file("record"));
        std::string line;
        while (std::getline(in, line)) {
            // A "pid=" line opens a new launch, "argc=" lines are skipped, and every other line is
            // an argument. The lines "pid=12", "argc=2", "/t/bin/probe", "-x" give pid 12 with two
            // arguments.
            if (line.rfind("pid=", 0) == 0) {
                result.emplace_back();
                result.back().pid = std::atoi(line.c_str() + 4);
            } else if (line.rfind("argc=", 0) != 0 && !result.empty()) {
                result.back().argv.push_back(line);
            }
        }
        return result;
    }
};

using Args = std::vector<std::string>;

TEST_F(Launcher, started_programs_get_their_argument_lists_and_keep_running) {
    install_probe("tolv");
    install_probe("tikm");
    ::setenv("QX_PROBE_WAIT", "1", 1);

    EXPECT_EQ(run_program("x", 1), 0);
    // Success is 1 here but 0 for run_program; the missing program test below shows init_timer
    // returning 0 on failure.
    EXPECT_EQ(init_timer(), 1);

    std::vector<Launch> seen = launches();
    ASSERT_EQ(seen.size(), 2u);
    // The launcher puts the full path in front as argv[0]; the "x" given to run_program does not
    // reach the argument list.
    EXPECT_EQ(seen[0].argv, (Args{bin("tolv"), "-r", "./", "-b"}));
    EXPECT_EQ(seen[1].argv, (Args{bin("tikm")}));
    EXPECT_EQ(ping_process(seen[1].pid), 1);
    EXPECT_EQ(install_.read_file("log"), "");
}

TEST_F(Launcher, a_child_that_ends_within_the_check_is_a_failed_start) {
    install_probe("probe");
    pid_t pid = 0;
    // The list ends with a null pointer and leaves out the program path.
    const char* const arguments[] = {"-x", "-r", "dir", nullptr};
    EXPECT_EQ(launch_process("probe", arguments, &pid), 2);
    EXPECT_EQ(pid, 0);

    // The caller's own SIGCHLD handler reaps the child before the check.
    ASSERT_NE(::signal(SIGCHLD, reap_children), SIG_ERR);
    // With the child already reaped, the launcher cannot collect its status itself, yet must still
    // report a failed start.
    EXPECT_EQ(launch_executable("probe"), 2);

    std::vector<Launch> seen = launches();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].argv, (Args{bin("probe"), "-x", "-r", "dir"}));
    EXPECT_EQ(seen[1].argv, (Args{bin("probe")}));
}

// QX_START_WAIT_MS shortens the check, never lengthens it; the outcomes stay.
TEST_F(Launcher, a_shortened_check_still_tells_an_ended_child_from_a_running_one) {
    const struct {
        const char* given;  // null: unset
        uint32_t wait;
    } cases[] = {{nullptr, 3000}, {"", 3000}, {"1000", 1000}, {"0", 0}, {"5000", 3000}, {"12x", 3000}};
    for (const auto& c : cases) {
        if (c.given != nullptr) {
            ::setenv(kStartWaitVariable, c.given, 1);
        } else {
            ::unsetenv(kStartWaitVariable);
        }
        EXPECT_EQ(start_wait_ms(kStartCheckSeconds * 1000), c.wait) << (c.given != nullptr ? c.given : "unset");
    }
    ::setenv(kStartWaitVariable, "1000", 1);
    install_probe("probe");
    // QX_PROBE_WAIT is not set yet, so the probe ends inside the shortened check.
    EXPECT_EQ(launch_executable("probe"), 2);
    ::setenv("QX_PROBE_WAIT", "1", 1);
    pid_t pid = 0;
    // A null argument list is accepted and means no arguments.
    EXPECT_EQ(launch_process("probe", nullptr, &pid), 0);
    EXPECT_EQ(ping_process(pid), 1);
    ::unsetenv(kStartWaitVariable);
    EXPECT_EQ(launches().size(), 2u);
}

TEST_F(Launcher, a_missing_program_fails_with_the_childs_log_line) {
    EXPECT_EQ(launch_executable("nothere"), 2);
    EXPECT_EQ(init_timer(), 0);
    // errno 2 is ENOENT. The lines must appear in launch order, each with the plain program name.
    EXPECT_EQ(install_.read_file("log"),
              "\"nothere\" failed to start, errno = 2\n"
              "\"tikm\" failed to start, errno = 2\n");
    // The probe never ran, so nothing was recorded.
    EXPECT_TRUE(launches().empty());
}

}  // namespace
}  // namespace qx
