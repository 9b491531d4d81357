/*
 * Runs dalrun as a child process fed through a pipe, with its output and errors collected in
 * files. A caller starts it, sends batches, may wait for text to appear, then finishes it to get
 * the exit status. The process id and the stored status link these steps: whichever call reaps the
 * child clears the id, so it is not waited for twice.
 */
#include "tests/kuv/data_server/dalrun_client.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/kuv/kuv_fixture.h"

namespace qx::test {
namespace {

std::string whole_file(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

DalrunClient::~DalrunClient() {
    if (pid_ > 0) finish(1000);
}

bool DalrunClient::start(const std::string& name) {
    out_path_ = name + ".out";
    err_path_ = name + ".err";
    int input[2];
    // Close-on-exec keeps the pipe's write end out of dalrun; a copy held there would stop its
    // standard input from ever reaching end of file.
    if (::pipe2(input, O_CLOEXEC) != 0) return false;
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        const int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0 || err < 0 || ::dup2(input[0], 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
        ::execl(QX_DALRUN_PROGRAM, "dalrun", "-", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(input[0]);
    input_ = input[1];
    return true;
}

bool DalrunClient::run(const std::string& text) {
    const std::string batch = text + "\ngo\n";
    size_t sent = 0;
    // A pipe may take only part of a long batch, so the rest is sent from where the last write
    // stopped.
    while (input_ >= 0 && sent < batch.size()) {
        const ssize_t n = ::write(input_, batch.data() + sent, batch.size() - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return sent == batch.size();
}

bool DalrunClient::wait_out(const std::string& text, int limit_ms) {
    wait_until(
        [&] {
            // The whole file is searched each time, so text left by an earlier batch matches at
            // once.
            if (out().find(text) != std::string::npos) return true;
            int status = 0;
            if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            return pid_ < 0;  // ended without it
        },
        limit_ms);
    // Looks again because dalrun may have printed the text between the last search and its end.
    return out().find(text) != std::string::npos;
}

int DalrunClient::finish(int limit_ms) {
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
    if (pid_ > 0) {
        int status = 0;
        const bool ended = wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit_ms);
        if (!ended) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        // A child that outlived the limit or died by a signal gives -1.
        status_ = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
    }
    return status_;
}

std::string DalrunClient::out() const {
    return whole_file(out_path_);
}

std::string DalrunClient::err() const {
    return whole_file(err_path_);
}

DalrunOutcome run_script(const std::string& name, const std::string& script, int limit_ms) {
    DalrunOutcome outcome;
    DalrunClient client;
    // On failure the outcome keeps status -1 and empty texts.
    if (!client.start(name) || !client.run(script)) return outcome;
    outcome.status = client.finish(limit_ms);
    outcome.out = client.out();
    outcome.err = client.err();
    return outcome;
}

}  // namespace qx::test
