// Runs a check in a forked child and returns its exit status, so that a test can act
// as another process (locks) or as an unprivileged user (modes do not stop root).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace qx::test {

// The child's exit code (the body's result), or -1 when it did not exit normally.
inline int run_in_child(const std::function<int()>& body, bool as_nobody = false) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (as_nobody && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
        ::_exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace qx::test
