// Fixture of the whole-server tests: a fresh installation laid out by
// tools/make-installation in a temporary folder (the build's programs, its unicode
// folder linked in), the server named so that its TCP port is free, and the
// real qxds started in the foreground on a pty as `make run` starts it, with the
// administrator's password in its environment. Teardown kills a server left running and
// removes the installation's ticker and resource space.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/pty_driver.h"
#include "tests/support/temp_install.h"

namespace qx::test {

// A sanitized cold start makes the Master and the model.
inline constexpr int kOnlineLimitMs = 180000;

// True when the environment asks for the long variants (QX_SYSTEM_LONG=1).
bool long_runs();

class SystemTest : public TempInstallTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // qxds -d -r <home> on a pty (`make run`), or with `console` qxds -r <home> (the
    // server forks and the terminal runs qxcon), the password in its environment;
    // waits for Online. `environment` adds entries to its environment.
    std::unique_ptr<PtyProcess> start_server(bool console = false, const std::vector<std::string>& environment = {});
    // True once the console's output after `from` holds the text.
    static bool shown_after(PtyProcess& console, size_t from, const std::string& text, int limit_ms);
    // Logs in at the server's console (session 1); true once the first prompt shows.
    static bool console_login(PtyProcess& console, const std::string& user, const std::string& password);
    // Types the lines, then "go"; the session's lines after the "go" up to its "Done OK."
    // or its error, each without the session's prefix (" 1:").
    static std::vector<std::string> typed(PtyProcess& console, const std::vector<std::string>& lines,
                                          int limit_ms = 60000);
    // The administrator's own "system" logs in only at the console and in-process:
    // logged in at the server's console, it adds a Master administrator for the
    // clients over TCP, whose login open_as_client() gives. True when added.
    bool add_client_administrator(PtyProcess& console);
    std::string open_as_client() const;
    // The pid in the installation's pid file (0 without one).
    pid_t server_pid() const;
    // SIGKILL to a server started in the foreground; its end reaped.
    void kill_server(PtyProcess& server);
    // "halt" typed at the console; true when the server ended with status 0.
    static bool halt(PtyProcess& console);
    // Runs a program to its end: its exit status, -1 when it did not exit.
    static int run_program(const std::vector<std::string>& argv);

    ShortStartWaits short_waits_;  // but in the quick start (newcomer_path_test.cpp)
    std::string name_;             // the server's name
    int port_claim_ = -1;
    const std::string password_ = "system-test-password";  // QUARLINDE_SYSTEM_PASSWORD
};

}  // namespace qx::test
