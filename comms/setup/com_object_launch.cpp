#include "comms/setup/com_object_launch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/base/result_code.h"
#include "common/process/ticker_start.h"
#include "common/settings/install_home.h"
#include "common/text/strings.h"

namespace qx {

namespace {

constexpr int64_t kStatusWaitMs = 5000;
constexpr int64_t kQuitWaitMs = 5000;
constexpr size_t kPathSize = 4096;

int64_t now_ms() {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// Closes every descriptor above 2 but the one to keep.
void close_others(int keep) {
    if (keep > 3) ::close_range(3, static_cast<unsigned>(keep - 1), 0);
    if (::close_range(static_cast<unsigned>(keep + 1), ~0U, 0) == 0) return;
    long limit = ::sysconf(_SC_OPEN_MAX);
    if (limit < 0 || limit > 65536) limit = 65536;
    for (int fd = keep + 1; fd < limit; ++fd) ::close(fd);
}

void write_errno(int fd, int32_t error) {
    const char* p = reinterpret_cast<const char*>(&error);  // host order by contract
    size_t left = sizeof error;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

[[noreturn]] void run_child(int write_end, const char* path, char* const* argv) {
    close_others(write_end);
    int flags = ::fcntl(write_end, F_GETFD);
    if (flags >= 0) ::fcntl(write_end, F_SETFD, flags & ~FD_CLOEXEC);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    exit_timer();
    if (path[0] == '/') ::execv(path, argv);
    write_errno(write_end, path[0] == '/' ? errno : ENOENT);
    ::_exit(1);
}

// Waits for the read end: 1 readable, 0 time out, -1 with errno.
int wait_readable(int fd, int64_t limit_ms) {
    const int64_t deadline = now_ms() + limit_ms;
    for (;;) {
        int64_t left = deadline - now_ms();
        if (left <= 0) return 0;
        struct pollfd wait = {fd, POLLIN, 0};
        int ready = ::poll(&wait, 1, static_cast<int>(left));
        if (ready > 0) return 1;
        if (ready == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

// One read of up to 4 bytes: kuv's status word is two bytes, a signed 16-bit code; a
// failed exec writes its errno in four. Each comes in one write (far below PIPE_BUF),
// so one read takes it whole and never waits on a descriptor a grandchild may hold.
// End of file before any byte means started. 0, or -1 with errno.
int read_status(int fd, int32_t* status) {
    unsigned char bytes[4] = {};
    ssize_t got;
    do {
        got = ::read(fd, bytes, sizeof bytes);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return -1;
    if (got == static_cast<ssize_t>(sizeof(int16_t))) {
        int16_t word;
        std::memcpy(&word, bytes, sizeof word);  // host order by contract
        *status = word;
    } else {
        std::memcpy(status, bytes, sizeof *status);
    }
    return 0;
}

// Whether the child has ended (reaped here, or by the process's own reaper already).
bool reaped(pid_t child, int options) {
    for (;;) {
        pid_t result = ::waitpid(child, nullptr, options);
        if (result == child) return true;
        if (result < 0 && errno == EINTR) continue;
        return result < 0 && errno == ECHILD;
    }
}

void end_child(pid_t child) {
    ::kill(child, SIGQUIT);
    const int64_t deadline = now_ms() + kQuitWaitMs;
    while (now_ms() < deadline) {
        if (reaped(child, WNOHANG)) return;
        struct timespec step = {0, 10 * 1000 * 1000};
        ::nanosleep(&step, nullptr);
    }
    // A child that ignores SIGQUIT would otherwise hold its launcher.
    ::kill(child, SIGKILL);
    reaped(child, 0);
}

}  // namespace

int32_t start_com_object(const char* protocol, const char* service_name, const char* brand,
                         pid_t* pid, long publish) {
    // Everything the child needs is built before the fork.
    char path[kPathSize];
    max_strcpy(sizeof path, path, get_executable_path("kuv"));
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    char publish_text[24];
    char descriptor_text[24];
    std::snprintf(publish_text, sizeof publish_text, "%ld", publish);
    std::snprintf(descriptor_text, sizeof descriptor_text, "%ld", static_cast<long>(fds[1]));
    char* argv[] = {const_cast<char*>(service_name != nullptr ? service_name : ""),
                    const_cast<char*>(protocol != nullptr ? protocol : ""), publish_text,
                    descriptor_text, const_cast<char*>(brand != nullptr ? brand : ""), nullptr};
    pid_t child = ::fork();
    if (child < 0) {
        int error = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return error;
    }
    if (child == 0) {
        ::close(fds[0]);
        run_child(fds[1], path, argv);
    }
    if (pid != nullptr) *pid = child;
    ::close(fds[1]);
    int32_t status = 0;
    int ready = wait_readable(fds[0], kStatusWaitMs);
    if (ready == 0) {
        status = kProtocolObjectNotCreated;
    } else if (ready < 0 || read_status(fds[0], &status) != 0) {
        status = errno;
    }
    ::close(fds[0]);
    if (status != 0) end_child(child);
    return status;
}

}  // namespace qx
