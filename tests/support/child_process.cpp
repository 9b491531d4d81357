/*
 * Starts programs as forked children and shortens, through environment variables, the waits of
 * programs started later. Children copy the environment when they are forked, so a guard object
 * must be built before the program it is meant for and affects none that already runs.
 */
#include "tests/support/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "common/process/start_waits.h"
#include "comms/gen/ipc_channels.h"

namespace qx::test {

void exec_or_exit(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the argument list by this null pointer.
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
}

int run_to_end(const std::vector<std::string>& argv) {
    const pid_t child = ::fork();
    if (child == 0) exec_or_exit(argv);
    int status = 0;
    // A child ended by a signal gives -1 too, while a failed exec shows as exit status 127.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A quarter of a second: long enough for a started program to be up.
ShortStartWaits::ShortStartWaits() {
    ::setenv(kStartWaitVariable, "250", 1);
}

ShortStartWaits::~ShortStartWaits() {
    ::unsetenv(kStartWaitVariable);
}

ShortLivenessChecks::ShortLivenessChecks() {
    ::setenv(gen::kCheckIntervalVariable, "1000", 1);
}

ShortLivenessChecks::~ShortLivenessChecks() {
    ::unsetenv(gen::kCheckIntervalVariable);
}

}  // namespace qx::test
