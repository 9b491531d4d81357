/*
 * Runs python3 with the script as its "-c" argument, gathers its standard output through a pipe
 * until the end, then waits for it and converts the text to a number.
 */
#include "bench/support/python_peer.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace qx::bench {

double python_figure(const char* script) {
    int out[2];
    if (pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char arg0[] = "python3";
    char arg1[] = "-c";
    std::string body = script;
    char* argv[] = {arg0, arg1, body.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "python3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading, or the loop below would never see the
    // end of the output.
    close(out[1]);
    std::string text;
    char buffer[256];
    ssize_t n = 0;
    while (spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A script that fails or prints nothing gives -1; output of "12.5" and a newline gives 12.5.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) return -1;
    return std::stod(text);
}

}  // namespace qx::bench
