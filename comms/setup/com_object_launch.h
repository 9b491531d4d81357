// ComObjectLaunch: how a server of the family starts the communications process kuv.
//
// The launcher makes a pipe and forks. The child keeps only the standard streams and
// the pipe's write end, cancels the interval timer and executes kuv from the absolute
// path get_executable_path finds (never a search of the host's path), with exactly five
// arguments: 0 the service name, 1 the protocol, 2 the publish flag and 3 the write
// descriptor (both "%ld"), 4 the brand. A failed exec writes its errno (4 bytes, host
// order) on the pipe and exits 1.
//
// kuv reports its start on the descriptor: a status word in which 0 means started. The
// parent waits for it at most 5 seconds (an interrupted wait resumes with the time
// left) and reads up to 4 bytes: two bytes are kuv's signed 16-bit status word (-2,
// -3, a set-up code), four the errno of a failed exec; end of file without data means
// started. On a non-zero status, a time-out or a failure the child is
// sent SIGQUIT and given 5 seconds to end, then SIGKILL; it is reaped (a child the
// process's reaper took already counts as ended).
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace qx {

// 0 (the child runs on), the errno of pipe or fork, the child's status (its errno when
// the exec failed, ENOENT when no kuv is found), -12973 (no status within 5 seconds),
// or the errno of a failed wait or read. The child's pid goes into *pid right after
// the fork.
int32_t start_com_object(const char* protocol, const char* service_name, const char* brand,
                         pid_t* pid, long publish);

}  // namespace qx
