// Starting test programs as child processes.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace qx::test {

// In a forked child: execs argv[0] with argv; exits 127 when that fails.
[[noreturn]] void exec_or_exit(const std::vector<std::string>& argv);
// Runs a program to its end: its exit status, -1 when it did not exit.
int run_to_end(const std::vector<std::string>& argv);

// While it lives, the programs this process starts (a server and the programs it starts
// in turn) make the fixed waits of their start short (common/process/start_waits.h).
class ShortStartWaits {
  public:
    ShortStartWaits();
    ~ShortStartWaits();
    ShortStartWaits(const ShortStartWaits&) = delete;
    ShortStartWaits& operator=(const ShortStartWaits&) = delete;
};

// While it lives, GEN's liveness check of this process and of the programs it starts
// runs every second instead of every 30 (comms/gen/ipc_channels.h): a killed peer is
// found within two seconds.
class ShortLivenessChecks {
  public:
    ShortLivenessChecks();
    ~ShortLivenessChecks();
    ShortLivenessChecks(const ShortLivenessChecks&) = delete;
    ShortLivenessChecks& operator=(const ShortLivenessChecks&) = delete;
};

// True once the process has ended. An ended process that is not the caller's child
// (a server started with -b, its ticker, a relay whose parent went first) stays a
// zombie until init reaps it, which may take seconds, and a zombie still answers
// kill(pid, 0); its state in /proc/<pid>/stat tells it apart.
inline bool process_ended(pid_t pid) {
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    std::FILE* stat = std::fopen(path, "r");
    if (stat == nullptr) return true;
    // pid (comm) state ...: the state follows the last ')'.
    char text[512] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, stat);
    std::fclose(stat);
    const std::string line(text, n);
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    const char state = line[close + 2];
    return state == 'Z' || state == 'X';
}

}  // namespace qx::test
