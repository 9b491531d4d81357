/*
 * Raises the soft limit on open files to the hard limit, then reads it back, so the result is the
 * limit really in force.
 */
#include "common/process/file_limit.h"

#include <sys/resource.h>

#include <cstdio>

namespace qx {

int32_t set_max_file_handles() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        std::perror("getrlimit");
        return 0;
    }
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        std::perror("getrlimit call2");
        return 0;
    }
    // Either value would not fit the cast below.
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > INT32_MAX) return INT32_MAX;
    return static_cast<int32_t>(limit.rlim_cur);
}

}  // namespace qx
