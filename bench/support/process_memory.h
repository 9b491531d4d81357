// The resident size of processes, from /proc: a process's own, and a server's with its
// child processes (PostgreSQL's postmaster and backends).
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace qx::bench {

struct Resident {
    int64_t rss_kb = 0;  // pages counted in each process that maps them
    int64_t pss_kb = 0;  // shared pages divided among their processes
    int processes = 0;
};

// Of one process (0: this one); zero sizes when it cannot be read.
Resident resident_of(pid_t pid = 0);
// Of the process and its children, summed.
Resident resident_with_children(pid_t pid);

}  // namespace qx::bench
