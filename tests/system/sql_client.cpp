/*
 * Runs batches of DAL text through the call-level API and forks child processes that report back
 * to the test. A session gets its handle in the constructor; run() sends a text, executes it and
 * fetches value after value until the API answers done, joining them into lines. A ClientProcess
 * runs its body in a forked child, which writes to a pipe with report_line(). start() comes first,
 * poll() may gather text while the child runs, and finish() drains the pipe, reaps the child and
 * closes the read end.
 */
#include "tests/system/sql_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "client/install/sql_client.h"
#include "common/base/codes.h"
#include "dal/api/call_level_api.h"
#include "syslib/install/system_library.h"

namespace qx::test {
namespace {

constexpr int32_t kRoom = 32767;

template <class T>
T at(const std::vector<char>& bytes) {
    // Copied rather than cast, since a char buffer promises no alignment for T; the buffer must
    // hold at least sizeof(T) bytes.
    T value{};
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

// A value as text: numbers and character types; others by their type word.
std::string value_text(int32_t type, const std::vector<char>& bytes, int32_t length) {
    char text[64];
    switch (type) {
        case 2: return std::to_string(at<int16_t>(bytes));
        case 3: return std::to_string(at<int32_t>(bytes));
        case 4: std::snprintf(text, sizeof text, "%g", static_cast<double>(at<float>(bytes))); return text;
        case 5: std::snprintf(text, sizeof text, "%g", at<double>(bytes)); return text;
        case 9:
        case 12:
        // Character values are cut by length, not by a terminating zero, so trailing blanks stay;
        // a length of 0 or less gives an empty text.
        case 14: return std::string(bytes.data(), static_cast<size_t>(length > 0 ? length : 0));
        default: return "type" + std::to_string(type);
    }
}

// The monotonic clock keeps a deadline in finish() right when the system time is changed.
int64_t now_ms() {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

ClientSession::ClientSession() {
    // The installation is done once per process, by its first session; later sessions only open a
    // handle.
    static bool installed = false;
    if (!installed) {
        install_sql_client();
        syslib::install_system_library();
        installed = true;
    }
    int32_t h = 0;
    // On failure handle_ stays 0, which makes ok() false and lets the destructor skip _CLEnd.
    if (_CLInit(&h, "", nullptr, nullptr, "") == 0) handle_ = h;
}

ClientSession::~ClientSession() {
    if (handle_ != 0) _CLEnd(handle_);
}

Batch ClientSession::run(const std::string& text) {
    Batch batch;
    const auto failed = [&] {
        int32_t secondary = 0;
        char item[kClItemTextSize] = {};
        char position[kClItemTextSize] = {};
        char message[kClDetailsSize] = {};
        _CLGetErr(handle_, &batch.error, &secondary, item, position, message);
        // A failed call that left no error code still must not look like success, because 0 in
        // Batch means no error.
        if (batch.error == 0) batch.error = -1;
        const std::string second = secondary != 0 ? " (#" + std::to_string(secondary) + ")" : "";
        // Error 7 with secondary 3 reads "#7 (#3) : item (position) : message"; a secondary of 0
        // leaves out the parentheses.
        batch.report = "#" + std::to_string(batch.error) + second + " : " + item + " (" + position + ") : " + message;
        return batch;
    };
    if (_CLSend(handle_, text.c_str(), static_cast<int32_t>(text.size())) != 0 || _CLExec(handle_) != 0) {
        return failed();
    }
    std::vector<char> buffer(kRoom + 2);
    std::string line;
    for (;;) {
        // Type, length and the rest go in by address and come back describing the value, so they
        // are set anew for each fetch.
        int32_t type = kClAnyType;
        int32_t length = kRoom;
        int32_t scale = 0;
        int32_t flags = 0;
        const int32_t r = _CLGetItem(handle_, -1, &type, &length, &scale, &flags, buffer.data());
        if (r == 0 || r == kClNullItem) {
            line += r == 0 ? value_text(type, buffer, length) : "$null";
            // A long value arrives in pieces: the next one is appended without a blank. Otherwise
            // the values 1, null and 5 of one row become "1 $null 5".
            if (flags & kClMoreData) continue;
            if (flags & kClEndOfLine) {
                batch.lines.push_back(line);
                line.clear();
            } else {
                line += " ";
            }
        } else if (r == kClDone) {
            // Only complete lines are in the batch; lines fetched before a later error are kept
            // too, next to that error.
            return batch;
        } else {
            return failed();
        }
    }
}

std::string open_over_tcp(const std::string& name, const std::string& user, const std::string& password) {
    return "open '" + name + "' dbms user '" + user + "' password '" + password + "' option '\\ptcp';";
}

bool is_lock_conflict(int32_t error) {
    for (ResultCode code : {kDeadlock, kObjectLocked, kRecordLocked, kFileLocked, kWaitAndRetry, kAbortTimeout}) {
        if (error == code) return true;
    }
    return false;
}

ClientProcess::~ClientProcess() {
    if (pid_ > 0) finish(0);
}

bool ClientProcess::start(const std::function<int(int)>& body) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
    // Flushes stdio before the fork; otherwise text still buffered would be copied into the child
    // and printed twice.
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        ::close(pipe_fds[0]);
        const int status = body(pipe_fds[1]);
        ::close(pipe_fds[1]);
        // _exit skips the exit handlers and static destructors inherited from the test, and also
        // stdio's flush, hence the explicit one.
        std::fflush(nullptr);
        ::_exit(status);
    }
    ::close(pipe_fds[1]);
    // Non-blocking, so that poll() returns when the pipe is empty instead of waiting for the
    // child.
    read_fd_ = pipe_fds[0];
    ::fcntl(read_fd_, F_SETFL, O_NONBLOCK);
    return true;
}

void ClientProcess::poll() {
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(read_fd_, chunk, sizeof chunk);
        if (n <= 0) return;
        reported_.append(chunk, static_cast<size_t>(n));
    }
}

int ClientProcess::finish(int limit_ms) {
    if (pid_ <= 0) return -1;
    const int64_t deadline = now_ms() + limit_ms;
    int status = 0;
    pid_t done = 0;
    for (;;) {
        // Reading in the loop keeps the pipe from filling up, which would block the child in
        // write() and keep it from ending.
        poll();
        done = ::waitpid(pid_, &status, WNOHANG);
        // The deadline is looked at after waitpid, so even a limit of 0, as the destructor passes,
        // reaps a child that has already ended.
        if (done != 0 || now_ms() >= deadline) break;
        struct pollfd p = {read_fd_, POLLIN, 0};
        ::poll(&p, 1, 20);
    }
    if (done == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    // Picks up what the child wrote between the last read and its end.
    poll();
    ::close(read_fd_);
    read_fd_ = -1;
    pid_ = -1;
    if (done == 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void report_line(int fd, const std::string& line) {
    const std::string text = line + "\n";
    size_t written = 0;
    while (written < text.size()) {
        // write() may take only part of the text, so the loop goes on from the first byte not yet
        // written.
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n <= 0) return;
        written += static_cast<size_t>(n);
    }
}

}  // namespace qx::test
