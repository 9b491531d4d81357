#include "bench/support/tcp_child.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "bench/support/data_server.h"
#include "bench/support/loopback_port.h"
#include "bench/support/timing.h"
#include "common/process/ticks_and_wait.h"
#include "server/core/service_pass.h"

namespace qx::bench {

namespace {

struct TcpChild {
    pid_t pid = -1;
    int ready = -1;   // written by this process: 1 = go, closed = give up
    int result = -1;  // read by this process: the child's figure
};

TcpChild child;

// Passes with work after which the serving loop looks at the figure pipe anyway.
constexpr int kBusyPasses = 1024;

// The child: waits for the go, measures, writes the figure.
int child_main(int ready, int out, double (*measure)()) {
    char go = 0;
    double ns = -1;
    if (::read(ready, &go, 1) == 1 && go == 1) ns = measure();
    const ssize_t written = ::write(out, &ns, sizeof ns);
    return written == static_cast<ssize_t>(sizeof ns) && ns > 0 ? 0 : 1;
}

TcpChild fork_tcp_client(double (*measure)()) {
    TcpChild made;
    int ready[2];
    int result[2];
    if (::pipe(ready) != 0) return made;
    if (::pipe(result) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return made;
    }
    std::fflush(nullptr);
    made.pid = ::fork();
    if (made.pid == 0) {
        ::close(ready[1]);
        ::close(result[0]);
        ::_exit(child_main(ready[0], result[1], measure));
    }
    ::close(ready[0]);
    ::close(result[1]);
    made.ready = ready[1];
    made.result = result[0];
    return made;
}

void end_tcp_client() {
    if (child.ready >= 0) ::close(child.ready);
    if (child.result >= 0) ::close(child.result);
    if (child.pid > 0) ::waitpid(child.pid, nullptr, 0);
    child = TcpChild{};
}

}  // namespace

int run_with_tcp_client(const char* program, const char* prefix, std::string* server_name, double (*measure)(),
                        int (*run)(const std::string& root)) {
#if !defined(__OPTIMIZE__) || defined(QX_SANITIZE)
    constexpr bool kTimedBuild = false;
#else
    constexpr bool kTimedBuild = true;
#endif
    // No child in a build that prints no figures (the call only says so).
    *server_name = prefix;
    if (!kTimedBuild) return run_in_server_root(program, prefix, prefix, [](const std::string&) { return 0; });
    const int port = free_loopback_port();
    if (port == 0) {
        std::fprintf(stderr, "%s: no free port on 127.0.0.1\n", program);
        return 1;
    }
    *server_name = std::to_string(port);
    child = fork_tcp_client(measure);
    const int status = run_in_server_root(program, prefix, server_name->c_str(), run);
    end_tcp_client();
    return status;
}

double serve_tcp_client() {
    double ns = -1;
    const char go = 1;
    if (child.pid > 0 && ::write(child.ready, &go, 1) == 1) {
        const int64_t deadline = wall_ns() + 600LL * 1000 * 1000 * 1000;
        // The figure pipe is watched by the process's wait, so that the serving loop
        // costs what qxds's does: no system call of its own on a pass that had work.
        set_wakeup(child.result, 1, 0);
        int busy_passes = 0;
        int waits = 0;
        for (;;) {
            // An idle pass waits for input, as qxds does once idle (a server that spins
            // loses its core to the client on a loaded machine).
            if (Service_Server(nullptr, kWaitFollows) != 0 && ++busy_passes < kBusyPasses) continue;
            busy_passes = 0;
            go_to_sleep(1);
            WaitReadiness found{};
            const uint32_t wait = wait_readiness_serial();
            if (wait != 0 && wait_readiness(wait, child.result, &found) != 0 && found.found == 0) {
                // The deadline is looked at every kBusyPasses-th wait: no clock read
                // of the bench's own on every round trip.
                if (++waits % kBusyPasses == 0 && wall_ns() > deadline) break;
                continue;
            }
            pollfd p{child.result, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0) {
                if (::read(child.result, &ns, sizeof ns) != static_cast<ssize_t>(sizeof ns)) ns = -1;
                break;
            }
            if (wall_ns() > deadline) break;
        }
        clear_wakeup(child.result, 1, 0);
        // The child ends its session (CLOSE over the connection) before it exits.
        const int64_t end = wall_ns() + 10LL * 1000 * 1000 * 1000;
        int status = 0;
        while (::waitpid(child.pid, &status, WNOHANG) == 0) {
            Service_Server(nullptr);
            if (wall_ns() > end) {
                ::kill(child.pid, SIGKILL);
                ::waitpid(child.pid, &status, 0);
                break;
            }
        }
        child.pid = -1;
    }
    return ns;
}

}  // namespace qx::bench
