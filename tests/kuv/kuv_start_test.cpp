// kuv's command line, status word, descriptors, log file and signals, on real
// processes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "common/base/result_code.h"
#include "comms/setup/com_object_launch.h"
#include "kuv/startup/signals.h"
#include "tests/kuv/kuv_fixture.h"

namespace qx {
namespace {

using test::KuvRun;

// Gives the two bytes of the word as they lie in memory, in the machine's own byte order: -2 is FE
// FF on a little-endian machine. The explicit length keeps zero bytes, which a plain C string
// would end at.
std::string status_text(int16_t word) {
    return std::string(reinterpret_cast<const char*>(&word), sizeof word);
}

// The signal mask of a /proc/<pid>/status line ("SigCgt:", "SigIgn:").
uint64_t signal_set(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // Only a line that starts with the field name counts. The rest is a hexadecimal mask, and
        // the conversion skips the white space in front of it. A missing process or line gives 0,
        // the same as an empty set.
        if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::strlen(field)), nullptr, 16);
    }
    return 0;
}

bool in_set(uint64_t set, int signal) {
    // Signals count from 1 and bits from 0: SIGINT, 2, is mask 0x2 and SIGQUIT, 3, is mask 0x4.
    return (set >> (signal - 1)) & 1;
}

class KuvStart : public test::KuvTest {};

TEST_F(KuvStart, command_lines_give_their_status_word_streams_and_exit_code) {
    const std::string failed = "The communications process failed to start!\n";
    struct Case {
        std::vector<std::string> argv;
        int exit_code;
        std::string status;  // the bytes on the pipe
        std::string err;
    };
    const std::string name = port_name_;
    // The cases follow the order of the checks. With a wrong number of arguments nothing reaches
    // the pipe, even where a descriptor is named. With the right number, a bad protocol gives -2
    // and a bad flag -3. The protocol name is case-sensitive, so "TCP" is unknown, while "adsp" is
    // known but not available and leaves the error stream empty.
    const std::vector<Case> cases = {
        {{"kuv"}, 1, "", failed + "Incorrect number of parameters Parameter \n\n"},
        {{name, "tcp", "1", "{fd}"}, 1, "", failed + "Incorrect number of parameters Parameter \n\n"},
        {{name, "tcp", "1", "{fd}", "Quarlinde", "x"}, 1, "",
         failed + "Incorrect number of parameters Parameter \n\n"},
        {{"kuv", "-v", "x"}, 0, "", ""},
        {{name, "TCP", "1", "{fd}", "Quarlinde"}, 1, status_text(-2),
         failed + "Unknown protocol:\"TCP\"\n\n"},
        {{name, "7", "1", "{fd}", "Quarlinde"}, 1, status_text(-2),
         failed + "Unknown protocol:\"7\"\n\n"},
        {{name, "tcp", "x", "{fd}", "Quarlinde"}, 1, status_text(-3),
         failed + "The publish flag must be an integer!\n\n"},
        {{name, "adsp", "1", "{fd}", "Quarlinde"}, 1, status_text(kProtocolNotAvailable), ""},
    };
    for (const Case& c : cases) {
        KuvRun run = run_kuv(c.argv);
        SCOPED_TRACE(c.argv.size() > 1 ? c.argv[1] : c.argv[0]);
        EXPECT_EQ(run.exit_code, c.exit_code);
        EXPECT_EQ(run.status_bytes, c.status);
        EXPECT_EQ(run.err, c.err);
    }
    KuvRun version = run_kuv({"kuv", "-v"});
    EXPECT_EQ(version.exit_code, 0);
    // The whole output has to match, so anything before, between or after the three lines fails.
    EXPECT_TRUE(std::regex_match(version.out,
                                 std::regex("[^\n]+\nVersion: [0-9.]+\nBuild Date: [^\n]+\n")))
        << version.out;
    EXPECT_EQ(version.err, "");
}

TEST_F(KuvStart, the_launcher_reads_the_status_word_as_a_signed_code) {
    struct Case {
        const char* protocol;
        long publish;
        int32_t result;
    };
    // Any integer is accepted as the flag: 7 starts kuv just as 0 does. The refused cases have to
    // come back with their negative sign intact, not as a large unsigned 16-bit number.
    for (const Case& c : {Case{"TCP", 1, -2}, Case{"7", 0, -2}, Case{"adsp", 1, kProtocolNotAvailable},
                          Case{"tcp", 0, 0}, Case{"tcp", 7, 0}}) {
        SCOPED_TRACE(std::string(c.protocol) + " " + std::to_string(c.publish));
        pid_t pid = 0;
        EXPECT_EQ(start_com_object(c.protocol, port_name_.c_str(), "Quarlinde", &pid, c.publish),
                  c.result);
        if (c.result == 0) {
            ASSERT_GT(pid, 0);
            // Access mode raises the open-file limit to the hard limit.
            std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
            std::string line;
            while (std::getline(limits, line) && line.rfind("Max open files", 0) != 0) {
            }
            // After the label come the soft limit and then the hard one, separated by blanks. They
            // are compared as text, so "unlimited" works too.
            std::istringstream fields(line.substr(std::strlen("Max open files")));
            std::string soft, hard;
            fields >> soft >> hard;
            // The equality is demanded in access mode only; for the other flag the limits are read
            // but not judged.
            if (c.publish == 0) {
                EXPECT_EQ(soft, hard) << line;
            }
            EXPECT_EQ(::kill(pid, SIGINT), 0);
            EXPECT_EQ(wait_exit(pid), 0) << "an orderly end";
        } else {
            // A zombie would still answer signal 0, so -1 proves the reaping. It also needs pid to
            // be set on failure: with 0 the call would address this test's own process group and
            // succeed.
            EXPECT_EQ(::kill(pid, 0), -1) << "ended and reaped by the launcher";
        }
    }
}

TEST_F(KuvStart, only_the_standard_streams_and_its_own_descriptors_stay_open) {
    // A descriptor far above 255 that kuv inherits.
    std::string marker = install_.path("inherited.txt");
    int fd = ::open(marker.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // The copy sits at 700 and is marked close-on-exec, so it reaches kuv only because spawn_kuv
    // is told to pass it on.
    ASSERT_EQ(::dup3(fd, 700, O_CLOEXEC), 700);
    // Starts at a value other than 0, so the check for 0 below can't pass on a word that was never
    // written.
    int16_t status = 1;
    pid_t pid = spawn_kuv(port_name_, 1, &status, 700);
    ::close(700);
    ::close(fd);
    ASSERT_EQ(status, 0);
    std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(folder.c_str());
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> targets;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        // readlink adds no terminating zero. The buffer is cleared and one byte is held back, so
        // the result is always a proper string.
        char target[PATH_MAX] = {};
        ::readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        targets.push_back(target);
        // Checked by target as well as by number, so a copy of the inherited file under another
        // descriptor is caught too.
        EXPECT_NE(std::string(target), marker) << "descriptor " << entry->d_name;
        EXPECT_NE(std::string(entry->d_name), "700");
    }
    ::closedir(dir);
    // Guards against an empty listing, for which the checks in the loop would pass without having
    // looked at anything.
    EXPECT_FALSE(targets.empty());
    ::kill(pid, SIGINT);
    EXPECT_EQ(wait_exit(pid), 0);
}

TEST_F(KuvStart, the_log_file_lies_in_setup_when_that_folder_exists_and_is_private) {
    // The order matters: the folder made in the second turn stays, so the turn without it has to
    // come first.
    for (bool with_setup : {false, true}) {
        if (with_setup) {
            ASSERT_EQ(::mkdir("setup", 0700), 0);
        }
        int16_t status = 1;
        pid_t pid = spawn_kuv(port_name_, 1, &status);
        ASSERT_EQ(status, 0);
        ::kill(pid, SIGINT);
        EXPECT_EQ(wait_exit(pid), 0);
        std::string file = (with_setup ? "setup/" : "") + port_name_ + ".tcp.KUV.log";
        struct stat st;
        ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
        // The mask removes the file type bits and leaves the permissions: read and write for the
        // owner, nothing for others.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_NE(log_text(file).find("KUV relay counts"), std::string::npos);
        ::unlink(file.c_str());
    }
}

TEST_F(KuvStart, ignored_signals_leave_it_running_and_stop_signals_end_it_in_order) {
    for (int stop : {SIGINT, SIGQUIT}) {
        int16_t status = 1;
        pid_t pid = spawn_kuv(port_name_, 1, &status);
        ASSERT_EQ(status, 0);
        // Both masks are read before any signal is sent, so they show what kuv set up at its
        // start.
        uint64_t caught = signal_set(pid, "SigCgt:");
        uint64_t ignored = signal_set(pid, "SigIgn:");
        for (int s : {SIGINT, SIGQUIT, SIGUSR2, SIGCHLD}) EXPECT_TRUE(in_set(caught, s)) << s;
        for (int s : {SIGHUP, SIGTERM, SIGUSR1, SIGPIPE, SIGALRM}) EXPECT_TRUE(in_set(ignored, s)) << s;
        // SIGWINCH is sent although neither set is checked for it: its default action is to do
        // nothing, so kuv has to survive it either way.
        for (int s : {SIGTERM, SIGHUP, SIGUSR1, SIGPIPE, SIGALRM, SIGWINCH}) ::kill(pid, s);
        // 300 ms for the signals to take effect; asked at once, a process about to die could still
        // seem to be running.
        struct timespec pause = {0, 300 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
        EXPECT_EQ(::kill(pid, 0), 0) << "still running";
        // The idle loop sleeps up to 10 s; the stop signal cuts that sleep short.
        int64_t sent = test::monotonic_ms();
        ::kill(pid, stop);
        EXPECT_EQ(wait_exit(pid, 5000), 0);
        // Three seconds lie well below the idle sleep of up to ten, so a relay that merely slept
        // to the end would usually miss the bound.
        EXPECT_LT(test::monotonic_ms() - sent, 3000);
    }
}

// Until its arguments are accepted a SIGQUIT ends kuv by its default action; after, it
// is caught and ends the relay in order. Checked in a child, whose signals are its own.
TEST(KuvSignals, sigquit_keeps_its_default_action_until_the_arguments_are_accepted) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit code, one bit for each failed check, so several can show
    // at once: 9 would mean 1 and 8. It leaves by _exit, which skips the test runner's own
    // clean-up in the copy.
    if (child == 0) {
        const pid_t self = ::getpid();
        kuv::install_signals();
        int code = 0;
        if (in_set(signal_set(self, "SigCgt:"), SIGQUIT)) code |= 1;
        if (in_set(signal_set(self, "SigIgn:"), SIGQUIT)) code |= 2;
        if (!in_set(signal_set(self, "SigCgt:"), SIGINT)) code |= 4;
        // The same mask is read again after this call; the change between the two readings is what
        // the test is about.
        kuv::accept_sigquit();
        if (!in_set(signal_set(self, "SigCgt:"), SIGQUIT)) code |= 8;
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "bit 1 caught early, 2 ignored early, 4 SIGINT not caught, "
                                         "8 not caught once accepted";
}

// A child of kuv that ends leaves no zombie: the SIGCHLD handler reaps it.
TEST(KuvSignals, an_ended_child_is_reaped) {
    pid_t relay = ::fork();
    ASSERT_GE(relay, 0);
    if (relay == 0) {
        // The handler has to be in place before the fork below, or the child could end before
        // anyone listens for SIGCHLD.
        kuv::install_signals();
        pid_t child = ::fork();
        if (child < 0) ::_exit(2);
        if (child == 0) ::_exit(0);
        // A zombie still answers kill(0); a reaped child no longer exists.
        for (int i = 0; i < 1000; ++i) {
            // Up to 1000 tries with pauses of 10 ms give the handler about ten seconds. This loop
            // never waits for the child itself, since that would do the reaping under test.
            if (::kill(child, 0) != 0) ::_exit(0);
            struct timespec pause = {0, 10 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(relay, &status, 0), relay);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the ended child stayed a zombie";
}

TEST_F(KuvStart, two_sigusr2_leave_one_summary_line_and_the_log_back_on_the_service_file) {
    int16_t status = 1;
    pid_t pid = spawn_kuv(port_name_, 1, &status);
    ASSERT_EQ(status, 0);
    ::kill(pid, SIGUSR2);
    // Two pending signals of the same kind merge into one. The pause lets the first SIGUSR2 be
    // handled before the second is sent.
    struct timespec pause = {0, 300 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
    ::kill(pid, SIGUSR2);
    std::regex summary(
        "Start\\([^)]+\\),End\\([^)]+\\),KUV Trace: sleep_cnt = [0-9]+, gen_poll_cnt = [0-9]+, "
        "tcp_poll_cnt = [0-9]+\n");
    // Counts the matches in the whole trace file, read afresh at each call.
    auto summaries = [&] {
        std::string trace = log_text("kuv_trace.log");
        return std::distance(std::sregex_iterator(trace.begin(), trace.end(), summary),
                             std::sregex_iterator());
    };
    // The summary has to be in the file before SIGINT is sent; otherwise the end of the process
    // could come before the second signal had its effect.
    ASSERT_TRUE(test::wait_until([&] { return summaries() > 0; }, 5000));
    ::kill(pid, SIGINT);
    EXPECT_EQ(wait_exit(pid), 0);
    // Counted again after the exit, so a second summary written during the orderly end would be
    // noticed.
    EXPECT_EQ(summaries(), 1) << log_text("kuv_trace.log");
    struct stat st;
    ASSERT_EQ(::stat("kuv_trace.log", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The end's line went to the service's log again.
    EXPECT_NE(log_text(port_name_ + ".tcp.KUV.log").find("KUV relay counts"), std::string::npos);
}

}  // namespace
}  // namespace qx
