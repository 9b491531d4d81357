// Starting test programs as child processes.
#pragma once

#include <string>
#include <vector>

namespace qx::test {

// In a forked child: execs argv[0] with argv; exits 127 when that fails.
[[noreturn]] void exec_or_exit(const std::vector<std::string>& argv);
// Runs a program to its end: its exit status, -1 when it did not exit.
int run_to_end(const std::vector<std::string>& argv);

}  // namespace qx::test
