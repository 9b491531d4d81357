// Starting sibling programs of the family.
//
// A program is found by name (get_executable_path: the programs' folder, the running
// executable's folder, the installation home's "bin", each as an absolute path) and
// started in a child process. The parent then waits 3 seconds: a child that has ended
// by then counts as a failed start (2). A program found nowhere is a failed start at
// once (no fork, no search of the host's path or the working folder).
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace qx {

inline constexpr int16_t kStartFailed = 2;  // the child ended within the start check
inline constexpr unsigned kStartCheckSeconds = 3;

// Starts the named program with the arguments (a null-terminated list, or null for
// none). Unless one of them is "-r", "-r" and "./" go before them. 0 and the process
// id (when process_id is not null), 2 when the child ended within 3 seconds, or the
// errno of a failing fork.
int16_t launch_process(const char* name, const char* const* arguments, pid_t* process_id);
// The same without arguments and without the process id.
int16_t launch_executable(const char* name);
// Starts "tolv" for type 1, "qxds" for type 2, else the named program, with "-b".
int16_t run_program(const char* name, int type);

}  // namespace qx
