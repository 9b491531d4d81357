/*
 * Runs a test server in a forked child and lets the parent start it, stop it and collect its
 * counters. Two pipes join the processes: the child writes a ready byte and later its report on
 * one, and the parent closes its end of the other to ask for the stop. start() returns only after
 * the ready byte, failure or timeout, and stop() reads the report before it waits for the child to
 * exit.
 */
#include "tcp_server_child.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "comms/connections/net_api.h"
#include "comms/setup/protocol_setup.h"
#include "common/process/ticks_and_wait.h"
#include "fake_module.h"
#include "tcp_fixture.h"

namespace qx::test {

namespace {

// The time limit applies to each wait for more bytes, not to the whole read. A timeout, an error
// or an end of file before `size` bytes gives false.
bool read_all(int fd, void* data, size_t size, int milliseconds) {
    auto* bytes = static_cast<uint8_t*>(data);
    size_t got = 0;
    while (got < size) {
        struct pollfd wait = {fd, POLLIN, 0};
        if (::poll(&wait, 1, milliseconds) <= 0) return false;
        ssize_t n = ::read(fd, bytes + got, size - got);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// The result becomes the child's exit status; stop() accepts only 0, and the other values tell
// which step failed.
int serve(int control, int report, int port, int external,
          const std::function<void(TestServerLoop&)>& configure) {
    use_tcp_alone();
    TestServerLoop server;
    if (configure) configure(server);
    std::string name = std::to_string(port);
    if (server.start(0, external, name.c_str()) != 0) return 2;
    char ready = 'R';
    if (::write(report, &ready, 1) != 1) return 3;
    set_wakeup(control, 1, 0);
    for (;;) {
        if (NetService() == 0) go_to_sleep(20);
        struct pollfd wait = {control, POLLIN, 0};
        if (::poll(&wait, 1, 0) > 0) break;  // the parent closed its end
    }
    clear_wakeup(control, 1, 0);
    // What the clients sent before the parent asked to stop is served first.
    for (int idle = 0; idle < 25;) {
        if (NetService() != 0) {
            // Work restarts the count, so the child leaves only after 25 idle passes in a row,
            // about 50 ms of quiet.
            idle = 0;
        } else {
            ++idle;
            go_to_sleep(2);
        }
    }
    ServerChildReport summary;
    summary.slots = static_cast<int32_t>(server.slot_count());
    // The report has room for 8 slots; `slots` still gives the full number. The counters are
    // copied before server.stop(), which clears the slots.
    for (size_t i = 0; i < server.slot_count() && i < 8; ++i) {
        summary.requests[i] = server.slot(i).requests;
        summary.cancels[i] = server.slot(i).cancels;
        summary.failures[i] = server.slot(i).failures;
    }
    server.stop();
    return ::write(report, &summary, sizeof summary) == sizeof summary ? 0 : 4;
}

}  // namespace

ServerChild::~ServerChild() {
    if (pid_ > 0) stop(nullptr);
}

bool ServerChild::start(int port, int external,
                        const std::function<void(TestServerLoop&)>& configure) {
    int control[2];
    int report[2];
    if (::pipe2(control, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) return false;
    // The child closes its copies of the parent's ends first. If it kept the write end of the
    // control pipe, the parent's close would never show up as a hang-up.
    pid_ = fork_child([&] {
        ::close(control[1]);
        ::close(report[0]);
        return serve(control[0], report[1], port, external, configure);
    });
    ::close(control[0]);
    ::close(report[1]);
    control_ = control[1];
    report_ = report[0];
    char ready = 0;
    return pid_ > 0 && read_all(report_, &ready, 1, 10000) && ready == 'R';
}

bool ServerChild::stop(ServerChildReport* report) {
    if (pid_ <= 0) return false;
    ::close(control_);
    ServerChildReport summary;
    bool reported = read_all(report_, &summary, sizeof summary, 10000);
    ::close(report_);
    int status = wait_child(pid_);
    pid_ = -1;
    if (report != nullptr) *report = summary;
    return reported && status == 0;
}

}  // namespace qx::test
