// This process's pid for the records of the space that name it (block holders, queue
// owners, publishers), read once: getpid is a system call, and the pool and queue
// operations name their own process several times each.
#pragma once

#include <sys/types.h>

namespace qx {

// The pid, read again in a forked child.
pid_t own_pid();

// Lists this process in the identity table of the space (list_own_process) before it
// writes its pid into a shared record; once per process and attachment.
void list_own_pid();

}  // namespace qx
