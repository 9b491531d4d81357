// OPEN DBMS from a client process over TCP towards peers that cannot log it in:
// nothing listening, a peer that accepts and never greets, a peer that greets and then
// stays silent. Each is a clear error at the OPEN DBMS itself, within the
// connection's time-out (option \dc, here one second), and leaves no connection.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "tests/client/client_session_fixture.h"
#include "tests/client/dalrun_process.h"
#include "tests/support/free_port.h"

namespace qx::test {
namespace {

// What a data server sends first over TCP: the framed acceptance word, then the
// framed ready record (kind 0, value 0).
constexpr uint8_t kGreeting[] = {0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0};

// Listeners on 127.0.0.1 served by a thread: each accepted connection is read and never
// answered; a greeting listener first sends the greeting.
class Peers {
  public:
    ~Peers() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (const Listener& l : listeners_) ::close(l.fd);
        for (int fd : accepted_) ::close(fd);
    }
    // The port of a new listener; -1 when none could be made.
    int listen_on(bool greets) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 4) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ::close(fd);
            return -1;
        }
        listeners_.push_back({fd, greets});
        return ntohs(address.sin_port);
    }
    void start() {
        thread_ = std::thread([this] { serve(); });
    }

  private:
    struct Listener {
        int fd;
        bool greets;
    };
    void serve() {
        while (!stop_) {
            std::vector<pollfd> fds;
            for (const Listener& l : listeners_) fds.push_back({l.fd, POLLIN, 0});
            for (int fd : accepted_) fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            for (size_t i = 0; i < fds.size(); ++i) {
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                if (i < listeners_.size()) {
                    const int fd = ::accept4(listeners_[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
                    if (fd < 0) continue;
                    if (listeners_[i].greets) {
                        EXPECT_EQ(::write(fd, kGreeting, sizeof kGreeting), static_cast<ssize_t>(sizeof kGreeting));
                    }
                    accepted_.push_back(fd);
                } else {
                    char sink[512];
                    if (::read(fds[i].fd, sink, sizeof sink) == 0) fds[i].events = 0;
                }
            }
        }
    }
    std::vector<Listener> listeners_;
    std::vector<int> accepted_;  // the thread's own until it is joined
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(ClientEndToEnd, open_dbms_that_cannot_log_in_fails_at_once_within_the_time_out) {
    Peers peers;
    const int nobody = free_port();
    const int mute = peers.listen_on(false);
    const int silent = peers.listen_on(true);
    ASSERT_GT(nobody, 0);
    ASSERT_GT(mute, 0);
    ASSERT_GT(silent, 0);
    peers.start();
    auto open = [](const char* name, int port) {
        return std::string("open '") + name + "' dbms user 'u' password 'p' option '\\ptcp\\z127.0.0.1\\n" +
               std::to_string(port) + "\\dc100'; print $sqlcode, $sqlcode2, $connid;\n";
    };
    const std::string script = std::string("errorctl 1 = 1;\n") + open("nobody", nobody) + open("mute", mute) +
                               open("silent", silent) + "describe open dbms into d; print $rowcnt;\n";
    const DalrunResult r = run_dalrun(install_, script);
    ASSERT_TRUE(r.ended) << "the client process did not end";
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.out << r.err;
    std::vector<std::string> lines;
    std::string line;
    for (char ch : r.out) {
        if (ch != '\n') {
            line += ch;
            continue;
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(line);
        line.clear();
    }
    // Refused: the TCP family's error with the system's; never greeted: the same with
    // ETIMEDOUT; no answer to the login: -12577. No connection came of any.
    const std::vector<std::string> expected{"-12948 " + std::to_string(ECONNREFUSED) + " $NULL",
                                            "-12948 " + std::to_string(ETIMEDOUT) + " $NULL",
                                            "-12577 0 $NULL", "0"};
    EXPECT_EQ(lines, expected) << r.out << r.err;
}

}  // namespace
}  // namespace qx::test
