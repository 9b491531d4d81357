#include "common/process/launcher.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/base/result_code.h"
#include "common/log/protocol_log.h"
#include "common/process/start_waits.h"
#include "common/process/ticker_start.h"
#include "common/process/ticks_and_wait.h"
#include "common/settings/install_home.h"

namespace qx {
namespace {

// Sleeps until the full time has passed: a signal (SIGCHLD of this very child
// among them) only interrupts one step of the wait.
void sleep_through_signals(uint32_t milliseconds) {
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

[[noreturn]] void run_child(const std::string& path, const std::vector<const char*>& argv) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    exit_timer();
    ::execv(path.c_str(), const_cast<char* const*>(argv.data()));
    LogFormat(kLogError, "\"%s\" failed to start, errno = %d\n", path.c_str(), errno);
    // _exit: exit would run the parent's exit handlers and flush its stdio again.
    ::_exit(1);
}

}  // namespace

int16_t launch_process(const char* name, const char* const* arguments, pid_t* process_id) {
    // Everything the child needs is built before the fork.
    std::string path = get_executable_path(name);
    bool has_r = false;
    size_t count = 0;
    for (; arguments != nullptr && arguments[count] != nullptr; ++count) {
        if (std::strcmp(arguments[count], "-r") == 0) has_r = true;
    }
    std::vector<const char*> argv;
    argv.push_back(path.c_str());
    if (count > 0 && !has_r) {
        argv.push_back("-r");
        argv.push_back("./");
    }
    for (size_t i = 0; i < count; ++i) argv.push_back(arguments[i]);
    argv.push_back(nullptr);

    if (path[0] != '/') {
        // Found nowhere: the same line and result as a child whose exec failed.
        LogFormat(kLogError, "\"%s\" failed to start, errno = %d\n", path.c_str(), ENOENT);
        return kStartFailed;
    }

    pid_t pid = ::fork();
    if (pid < 0) return code_from_errno(errno);
    if (pid == 0) run_child(path, argv);
    // A descriptor of the child itself: once the caller's SIGCHLD handler has reaped
    // it, its pid may already belong to another process.
    const int child = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));

    sleep_through_signals(start_wait_ms(kStartCheckSeconds * 1000));
    int status = 0;
    pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    bool ended = reaped == pid;
    if (!ended && child >= 0) {
        pollfd probe{child, POLLIN, 0};
        ended = ::poll(&probe, 1, 0) == 1;
    } else if (!ended && reaped < 0 && errno == ECHILD) {
        // Reaped already by the caller's own SIGCHLD handler.
        ended = ping_process(pid) == 0;
    }
    if (child >= 0) ::close(child);
    if (ended) return kStartFailed;
    if (process_id != nullptr) *process_id = pid;
    return 0;
}

int16_t launch_executable(const char* name) {
    return launch_process(name, nullptr, nullptr);
}

int16_t run_program(const char* name, int type) {
    const char* program = type == 1 ? "tolv" : type == 2 ? "qxds" : name;
    const char* const arguments[] = {"-b", nullptr};
    return launch_process(program, arguments, nullptr);
}

}  // namespace qx
