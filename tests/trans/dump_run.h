// Runs one of the dump programs (tests/trans/dump/) on a file: its exit status and
// what it printed.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace qx::test {

struct DumpRun {
    int status;
    std::string output;
};

// With an option ("-q": framing only) before the file.
inline DumpRun run_dump(const char* program, const std::string& file, const char* option = nullptr) {
    const std::string path = std::string(QX_TEST_BINARY_DIR) + "/dump/" + program;
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipe_fds[1], 1);
        ::close(pipe_fds[0]);
        if (option != nullptr) {
            ::execl(path.c_str(), program, option, file.c_str(), static_cast<char*>(nullptr));
        } else {
            ::execl(path.c_str(), program, file.c_str(), static_cast<char*>(nullptr));
        }
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    DumpRun run{0, ""};
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buffer, sizeof(buffer))) > 0) run.output.append(buffer, static_cast<size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace qx::test
