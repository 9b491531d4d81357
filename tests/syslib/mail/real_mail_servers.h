// The real mail servers of the tests: aiosmtpd with the handler script of this folder
// (smtp_store.py) and dovecot's POP3 server in the foreground, each on a free loopback
// port in a folder of the test. A server whose package is missing is a skip reason;
// one that is installed but does not start is a failure.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qx::syslib::test {

std::string read_all(const std::string& path);

// A server process of the test: started with its output in a file, stopped at the end.
struct ServerProcess {
    pid_t pid = -1;
    ~ServerProcess() { stop(); }
    bool start(const std::vector<std::string>& argv, const std::string& output);
    void stop();
    bool running() const;
};

// Runs a program to its end with its output in a file: its exit status, -1 when it
// did not exit.
int run_to_end(const std::vector<std::string>& argv, const std::string& output);

// True once the port takes connections (false when the server ended first or after 10 s).
bool wait_for_port(int port, const ServerProcess& server);

// True once the file holds `text` (false after 10 s): servers write their logs late.
bool wait_for_text(const std::string& path, const std::string& text);

// How a start went: started, the package is missing (skip with the reason), or it
// failed (the reason holds the server's output).
enum class ServerStart { kStarted, kAbsent, kFailed };

// smtp_store.py on a free port: each accepted message is stored in `folder` as <n>.msg;
// the recipients in `refused` (comma-separated) are answered 550.
struct SmtpTestServer {
    ServerProcess process;
    int port = 0;
    std::string folder;
    ServerStart start(const std::string& folder, const std::string& refused, std::string* reason);
    // What the server printed (its errors), for failure messages.
    std::string output() const;
    // The stored messages in the order they came.
    std::vector<std::string> messages() const;
};

// dovecot's POP3 server on a free port, with the users joe ("secret": two messages in
// the inbox) and empty ("nothing": none); APOP offered when `apop`.
struct PopTestServer {
    ServerProcess process;
    int port = 0;
    std::string log;
    ServerStart start(const std::string& folder, bool apop, std::string* reason);
};

// "127.0.0.1:<port>".
std::string loopback(int port);

}  // namespace qx::syslib::test
