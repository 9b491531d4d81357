/*
 * Runs a program on a pseudo-terminal and gathers what it writes. Typing and both waits drain the
 * terminal through read_some, which appends to output_ and notes in closed_ that no writer is
 * left. Searches run over the text as a screen would show it, rebuilt from all the raw bytes each
 * time. The other calls need a start that succeeded.
 */
#include "tests/support/pty_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tests/support/child_process.h"

namespace qx::test {
namespace {

int64_t now_ms() {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

PtyProcess::~PtyProcess() {
    // Once the status is collected the pid is reaped and may be reused, so it must not be
    // signalled.
    if (pid_ > 0 && status_ < 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
}

bool PtyProcess::start(const std::vector<std::string>& argv, const std::string& folder,
                       const std::vector<std::string>& environment) {
    struct winsize size {};
    size.ws_row = 50;
    size.ws_col = 200;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        // putenv keeps the pointer it gets, so each entry is copied; the child's memory goes away
        // with the exec.
        for (const std::string& entry : environment) ::putenv(::strdup(entry.c_str()));
        exec_or_exit(argv);
    }
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    return true;
}

void PtyProcess::type(const std::string& keys) {
    size_t done = 0;
    while (done < keys.size()) {
        ssize_t n = ::write(master_, keys.data() + done, keys.size() - done);
        // The terminal takes no more input now. Reading its output lets a program blocked on
        // writing go on and take the keys.
        if (n < 0 && errno == EAGAIN) {
            read_some(10);
            continue;
        }
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void PtyProcess::read_some(int wait_ms) {
    // Polling a terminal without writers returns at once, so a plain sleep keeps the callers'
    // loops from spinning.
    if (closed_) {
        ::poll(nullptr, 0, wait_ms);
        return;
    }
    struct pollfd p {
        master_, POLLIN, 0
    };
    if (::poll(&p, 1, wait_ms) <= 0) return;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(master_, buffer, sizeof buffer);
        // Linux reports EIO on the master once the last descriptor of the other end is closed;
        // EAGAIN only means nothing more for now.
        if (n == 0 || (n < 0 && errno == EIO)) closed_ = true;
        if (n <= 0) return;
        output_.append(buffer, static_cast<size_t>(n));
    }
}

bool PtyProcess::wait_for(const std::string& text, int limit_ms) {
    int64_t end = now_ms() + limit_ms;
    while (output().find(text) == std::string::npos) {
        if (now_ms() >= end || closed_) return false;
        read_some(50);
    }
    return true;
}

int PtyProcess::wait_exit(int limit_ms) {
    int64_t end = now_ms() + limit_ms;
    while (status_ < 0) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // A program killed by SIGKILL, signal 9, gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (now_ms() >= end) return -1;
        // Draining goes on while waiting, as a program blocked on a full terminal would not end.
        read_some(20);
    }
    read_some(0);
    return status_;
}

std::string screen_text(const std::string& raw) {
    // A small terminal: a backspace moves the cursor left, a carriage return to the
    // start of the line, other characters overwrite at the cursor. Lines are kept
    // without trailing blanks, so texts read as the screen shows them.
    std::string screen;
    std::string line;
    size_t column = 0;
    auto commit = [&] {
        size_t end = line.find_last_not_of(' ');
        screen += end == std::string::npos ? std::string() : line.substr(0, end + 1);
        screen += '\n';
        line.clear();
        column = 0;
    };
    for (char c : raw) {
        if (c == '\n') {
            commit();
        } else if (c == '\r') {
            column = 0;
        } else if (c == '\b') {
            // Only the cursor moves: "ab", backspace, blank, backspace leaves "a " with column 1,
            // and commit drops the blank.
            if (column > 0) --column;
        } else {
            if (column < line.size()) {
                line[column] = c;
            } else {
                line += c;
            }
            ++column;
        }
    }
    // The unfinished last line keeps its trailing blanks, so a prompt ending in a blank can be
    // found.
    return screen + line;
}

std::string PtyProcess::output() const {
    return screen_text(output_);
}

}  // namespace qx::test
