// A DAL script run by the `dalrun` client program in a process of its own (over TCP,
// say) while this process serves the data server; its exit status and its output.
// `alongside`, when given, runs between the server's passes (a session of this process
// doing its part while the client runs).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "server/core/service_pass.h"
#include "tests/support/temp_install.h"

namespace qx::test {

struct DalrunResult {
    bool ended = false;  // false: killed after two minutes
    int status = -1;     // waitpid's status
    std::string out;
    std::string err;
};

inline DalrunResult run_dalrun(const TempInstall& install, const std::string& script,
                               const std::function<void()>& alongside = nullptr) {
    install.write_file("script.dal", script);
    const std::string program = std::string(QX_DALRUN_PROGRAM);
    const std::string out_path = install.path("script.out");
    const std::string err_path = install.path("script.err");
    std::fflush(nullptr);
    DalrunResult result;
    const pid_t child = ::fork();
    if (child < 0) return result;
    if (child == 0) {
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
        ::execl(program.c_str(), "dalrun", install.path("script.dal").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // This process serves while the client runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    pid_t done = 0;
    while (done == 0 && std::chrono::steady_clock::now() < deadline) {
        Service_Server(nullptr);
        if (alongside) alongside();
        done = ::waitpid(child, &result.status, WNOHANG);
    }
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &result.status, 0);
    }
    result.ended = done != 0;
    result.out = install.read_file("script.out");
    result.err = install.read_file("script.err");
    return result;
}

}  // namespace qx::test
