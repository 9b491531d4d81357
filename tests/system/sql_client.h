// The client side of the whole-server tests: a DAL session of the call-level API in a
// process of its own (forked from the test), which reaches the running server over
// TCP as any client program does, and the rows it prints as text lines.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qx::test {

// One batch run by a session: the error it ended with (0 when none), the error's text
// in the console's report form (its secondary code in parentheses), and the lines of
// values it printed ("a b c").
struct Batch {
    int32_t error = 0;
    std::string report;
    std::vector<std::string> lines;
};

class ClientSession {
  public:
    ClientSession();
    ~ClientSession();
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    bool ok() const { return handle_ != 0; }
    Batch run(const std::string& text);

  private:
    int32_t handle_ = 0;
};

// The DAL text that connects a session to the server `name` over TCP as `user`.
std::string open_over_tcp(const std::string& name, const std::string& user, const std::string& password);

// True for the errors a client retries: a lock it waited for, a deadlock it lost.
bool is_lock_conflict(int32_t error);

// A child process running `body` with the write end of a pipe; what it writes there
// is read back by finish().
class ClientProcess {
  public:
    ClientProcess() = default;
    ~ClientProcess();
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    // The body's return value is the child's exit status.
    bool start(const std::function<int(int report_fd)>& body);
    // Reads what arrived so far without waiting.
    void poll();
    // Reads to the end and reaps the child: its exit status, 128 + signal, -1 after
    // limit_ms (the child is then killed).
    int finish(int limit_ms);
    const std::string& reported() const { return reported_; }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int read_fd_ = -1;
    std::string reported_;
};

// Writes one line to the report pipe.
void report_line(int fd, const std::string& line);

}  // namespace qx::test
