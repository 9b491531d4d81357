#include "bench/workloads/worker_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/process/ticks_and_wait.h"

namespace qx::bench {

namespace {

struct Worker {
    pid_t pid = -1;
    int commands = -1;  // written here
    int outcomes = -1;  // read here
};

Worker workers[kMaxWorkers];
int worker_count = 0;

bool read_all(int fd, void* data, size_t size) {
    auto* at = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t r = ::read(fd, at, size);
        // A worker's "ipc" session takes wake-up signals, which interrupt the wait here.
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        at += r;
        size -= static_cast<size_t>(r);
    }
    return true;
}

bool write_all(int fd, const void* data, size_t size) {
    ssize_t w;
    do {
        w = ::write(fd, data, size);  // one struct, below the pipe's atomic size
    } while (w < 0 && errno == EINTR);
    return w == static_cast<ssize_t>(size);
}

[[noreturn]] void worker_main(int commands, int outcomes, WorkerHandler handler) {
    WorkerCommand command;
    while (read_all(commands, &command, sizeof command) && command.op != 0) {
        const WorkerOutcome outcome = handler(command);
        if (!write_all(outcomes, &outcome, sizeof outcome)) break;
    }
    ::_exit(0);
}

// Passes that found work before the outcome pipes are looked at all the same.
constexpr int kBusyPasses = 1024;

// One call of `while_waiting`; whether the outcome pipes are worth a poll now: the
// wait it ran found one of them ready (or did not say which), or a run of busy passes
// ended. A wait that polled nothing (a pending wake-up, or input found by its look)
// counts as a busy pass: the next wait that polls watches the pipes again.
bool outcome_may_wait(const std::function<bool()>& while_waiting, int count, const bool* done,
                      int* busy_passes) {
    if (!while_waiting()) return ++*busy_passes % kBusyPasses == 0;
    const uint32_t serial = wait_readiness_serial();
    if (serial == 0) return ++*busy_passes % kBusyPasses == 0;
    for (int i = 0; i < count; ++i) {
        WaitReadiness found{};
        if (done[i]) continue;
        if (wait_readiness(serial, workers[i].outcomes, &found) == 0 || found.asked == 0 ||
            found.found != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool start_workers(int count, WorkerHandler handler) {
    for (int i = 0; i < count && i < kMaxWorkers; ++i) {
        int to[2];
        int from[2];
        // Close-on-exec: a server this process starts later must not hold the pipes open.
        if (::pipe2(to, O_CLOEXEC) != 0) return false;
        if (::pipe2(from, O_CLOEXEC) != 0) {
            ::close(to[0]);
            ::close(to[1]);
            return false;
        }
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid < 0) return false;
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            for (int j = 0; j < worker_count; ++j) {
                ::close(workers[j].commands);
                ::close(workers[j].outcomes);
            }
            ::close(to[1]);
            ::close(from[0]);
            worker_main(to[0], from[1], handler);
        }
        ::close(to[0]);
        ::close(from[1]);
        workers[worker_count++] = Worker{pid, to[1], from[0]};
    }
    return worker_count == count;
}

bool run_on_workers(const WorkerCommand& command, int count, WorkerOutcome* outcomes,
                    const std::function<bool()>& while_waiting) {
    if (count > worker_count) return false;
    for (int i = 0; i < count; ++i) {
        WorkerCommand own = command;
        own.session = i;
        own.sessions = count;
        if (!write_all(workers[i].commands, &own, sizeof own)) return false;
    }
    bool ok = true;
    int pending = count;
    bool done[kMaxWorkers] = {};
    if (while_waiting) {
        for (int i = 0; i < count; ++i) set_wakeup(workers[i].outcomes, 1, 0);
    }
    int busy_passes = 0;
    while (pending > 0) {
        if (while_waiting && !outcome_may_wait(while_waiting, count, done, &busy_passes)) continue;
        pollfd p[kMaxWorkers];
        for (int i = 0; i < count; ++i) p[i] = pollfd{done[i] ? -1 : workers[i].outcomes, POLLIN, 0};
        if (::poll(p, static_cast<nfds_t>(count), while_waiting ? 0 : -1) <= 0) continue;
        for (int i = 0; i < count; ++i) {
            if (done[i] || (p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            done[i] = true;
            --pending;
            if (!read_all(workers[i].outcomes, &outcomes[i], sizeof outcomes[i])) {
                outcomes[i] = WorkerOutcome{};
                int status = 0;
                const bool reaped = ::waitpid(workers[i].pid, &status, 0) == workers[i].pid;
                // (The server's own SIGCHLD handler may have reaped it first.)
                if (!reaped) std::fprintf(stderr, "workloads: worker %d ended\n", i);
                else
                    std::fprintf(stderr, "workloads: worker %d ended (%s %d)\n", i,
                                 WIFSIGNALED(status) ? "signal" : "status",
                                 WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
            }
            ok = ok && outcomes[i].ok != 0;
        }
    }
    if (while_waiting) {
        for (int i = 0; i < count; ++i) clear_wakeup(workers[i].outcomes, 1, 0);
    }
    return ok;
}

void stop_workers() {
    const WorkerCommand stop;
    for (int i = 0; i < worker_count; ++i) {
        if (::write(workers[i].commands, &stop, sizeof stop) < 0) ::kill(workers[i].pid, SIGKILL);
        ::close(workers[i].commands);
        ::close(workers[i].outcomes);
        ::waitpid(workers[i].pid, nullptr, 0);
    }
    worker_count = 0;
}

}  // namespace qx::bench
