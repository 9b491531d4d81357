// Runs a check in a forked child and returns its exit status, so that a test can act
// as another process (locks) or as an unprivileged user (modes do not stop root).
#pragma once

#include <sched.h>
#include <sys/mount.h>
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

// Exit code of run_on_read_only_folder's child when the host allows no private mount.
inline constexpr int kNoReadOnlyMount = 77;

// Runs body in a child that sees `folder` as a read-only bind mount (EROFS), which
// also holds for root. kNoReadOnlyMount when mounting is not allowed here.
inline int run_on_read_only_folder(const char* folder, const std::function<int()>& body) {
    return run_in_child([&] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(folder, folder, nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, folder, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            return kNoReadOnlyMount;
        }
        return body();
    });
}

}  // namespace qx::test
