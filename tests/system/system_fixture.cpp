/*
 * Gives each system test an installation and a server name of its own, and drives the server
 * through pseudo-terminals. SetUp() builds the installation, claims the TCP port that follows from
 * the name and stores the name in the installation; start_server() then runs the server there. The
 * console helpers type lines and search the output gathered so far, from a position noted before
 * typing, so older text cannot pass for an answer. TearDown() finds the server by its pid file,
 * ends it, and only then removes the directory and gives up the port.
 */
#include "tests/system/system_fixture.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <cstring>

#include "comms/tcp/tcp_service_names.h"
#include "tests/kuv/kuv_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "tests/system/quick_start.h"
#include "tests/system/sql_client.h"

namespace qx::test {

// Long runs are asked for by the exact value "1"; unset or any other value means no.
bool long_runs() {
    const char* value = std::getenv("QX_SYSTEM_LONG");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

int SystemTest::run_program(const std::vector<std::string>& argv) {
    return run_to_end(argv);
}

void SystemTest::SetUp() {
    ::mkdir(install_.path("home/setup").c_str(), 0700);
    ASSERT_EQ(::symlink(QX_UNICODE_DATA_DIR, install_.path("home/setup/unicode").c_str()), 0);
    ASSERT_EQ(run_program({"/bin/bash", QX_MAKE_INSTALLATION, QX_BUILD_DIR, install_.home()}), 0);
    // A name of this test's own whose TCP port (derived from the name) it claims:
    // servers of tests running side by side must not meet on one port. Not a number:
    // qxcon takes a number for a service id.
    const std::string base = "sys" + std::to_string(::getpid() % 100000);
    name_ = base;
    // A name whose port is taken gets a suffix and is tried again: sys4711, then sys4711n0,
    // sys4711n1 and so on, up to 200 claims.
    for (int k = 0; k < 200 && port_claim_ < 0; ++k) {
        port_claim_ = claim_free_port(service_name2port(name_.c_str(), nullptr));
        if (port_claim_ < 0) name_ = base + "n" + std::to_string(k);
    }
    ASSERT_GE(port_claim_, 0);
    // Must follow the loop, since only now is the name final.
    ASSERT_EQ(run_program({install_.home() + "/bin/qxenv", "1", "302=" + name_}), 0);
}

void SystemTest::TearDown() {
    const pid_t server = server_pid();
    // The pid must be above 0, because kill() with 0 would signal the test's own process group;
    // signal 0 only asks whether the process exists.
    if (server > 0 && ::kill(server, 0) == 0) {
        ::kill(server, SIGKILL);
        // Waits for the end, so that the server is not still using the files when the directory is
        // removed below.
        wait_until([&] { return process_ended(server); }, 10000);
    }
    stop_ticker();
    remove_space(install_.home());
    // The claim is held until the server is gone, so a test running alongside cannot claim the
    // same port earlier.
    if (port_claim_ >= 0) ::close(port_claim_);
}

std::unique_ptr<PtyProcess> SystemTest::start_server(bool console, const std::vector<std::string>& environment) {
    auto server = std::make_unique<PtyProcess>();
    std::vector<std::string> argv = {install_.home() + "/bin/qxds", "-d", "-r", install_.home()};
    // Drops "-d", the argument after the program, when the test wants the console.
    if (console) argv.erase(argv.begin() + 1);
    std::vector<std::string> entries = environment;
    entries.push_back("QUARLINDE_SYSTEM_PASSWORD=" + password_);
    const bool started = server->start(argv, install_.home(), entries);
    EXPECT_TRUE(started);
    // Null only when the process did not start; a server that never reports Online fails the test
    // but is still returned.
    if (!started) return nullptr;
    EXPECT_TRUE(server->wait_for("STATUS: Online.", kOnlineLimitMs)) << server->output();
    return server;
}

// Looks only at output from offset `from` on, and reads in steps of 50 ms until the text shows or
// the limit passes.
bool SystemTest::shown_after(PtyProcess& console, size_t from, const std::string& text, int limit_ms) {
    return wait_until(
        [&] {
            console.wait_for("\x01", 50);  // reads on; no console prints this byte
            return console.output().find(text, from) != std::string::npos;
        },
        limit_ms);
}

bool SystemTest::console_login(PtyProcess& console, const std::string& user, const std::string& password) {
    if (!console.wait_for(" 1: Login: ", 30000)) return false;
    // Noted before typing, so that only a password prompt that follows this user name counts.
    const size_t from = console.output().size();
    console.type(user + "\r");
    if (!shown_after(console, from, " Password: ", 30000)) return false;
    // Keys typed through qxcon before the prompt is up are lost: a person looks first.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    console.type(password + "\r");
    return shown_after(console, from, " 1:     1> ", 30000);
}

// Types the lines and "go", then returns what the console printed between the echo of "go" and the
// end of the batch, without the " 1:" prefix. Success without rows gives an empty list, an error
// adds its line, and a timeout gives "(no answer)".
std::vector<std::string> SystemTest::typed(PtyProcess& console, const std::vector<std::string>& lines, int limit_ms) {
    const size_t from = console.output().size();
    for (const std::string& line : lines) console.type(line + "\r");
    console.type("go\r");
    const int64_t deadline = monotonic_ms() + limit_ms;
    std::vector<std::string> shown;
    for (;;) {
        const std::string output = console.output();
        const size_t go = output.find(" 1:      > go\n", from);
        size_t end = std::string::npos;
        if (go != std::string::npos) {
            const size_t done = output.find(" 1:      : Done OK.\n", go);
            const size_t error = output.find(" 1: ERROR> ", go);
            // npos is the largest size_t, so min picks whichever mark was found, or the earlier of
            // two.
            end = std::min(done, error);
            // An error line belongs to the result, so the end moves to its newline; if that has
            // not arrived yet, this is npos and the loop reads on.
            if (end == error && error != std::string::npos) end = output.find('\n', error);
        }
        if (end != std::string::npos) {
            size_t at = go + std::strlen(" 1:      > go\n");
            while (at < end) {
                size_t stop = output.find('\n', at);
                if (stop == std::string::npos || stop > end) stop = end;
                const std::string line = output.substr(at, stop - at);
                // Lines without the session's prefix are dropped; " 1:      > Ada" is kept as "
                // > Ada".
                if (line.rfind(" 1:", 0) == 0) shown.push_back(line.substr(3));
                at = stop + 1;
            }
            return shown;
        }
        if (monotonic_ms() > deadline) return {"(no answer)"};
        console.wait_for("\x01", 100);
    }
}

bool SystemTest::add_client_administrator(PtyProcess& console) {
    if (!console_login(console, "system", password_)) return false;
    // An empty answer means that the batch ended with Done OK and printed nothing; an error or a
    // timeout leaves a line and gives false.
    return typed(console, kQuickStartClientUser).empty();
}

std::string SystemTest::open_as_client() const {
    // The same user and password as in kQuickStartClientUser, which add_client_administrator()
    // types; the two must change together.
    return open_over_tcp(name_, "alice", "wonder-7");
}

pid_t SystemTest::server_pid() const {
    const std::string text = install_.read_file("home/.DS.pid");
    // 0 stands for no server: an empty text gives it, and so does one that does not begin with a
    // number.
    return text.empty() ? 0 : static_cast<pid_t>(std::atol(text.c_str()));
}

void SystemTest::kill_server(PtyProcess& server) {
    // In the foreground the pty's process is the server itself.
    ::kill(server.pid(), SIGKILL);
    // Reaps the killed process, so that a restart does not overlap with it.
    server.wait_exit(60000);
}

bool SystemTest::halt(PtyProcess& console) {
    console.type("halt\r");
    // True only when the console's process ends by itself with status 0 within a minute.
    return console.wait_exit(60000) == 0;
}

}  // namespace qx::test
