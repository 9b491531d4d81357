// Crash points: named places where a test can make the process die (SIGKILL) to see
// what a crash there leaves on disk. They exist only in builds with test hooks
// (QX_TEST_HOOKS, on whenever the tests are built, off in release): elsewhere
// QX_CRASH_POINT expands to nothing and no crash-point code is built.
//
// A point is armed by name and hit number (the n-th hit of that point), or as the
// n-th hit of any point (seeded sweeps); in a child process through the environment
// variable QX_CRASH_AT ("area.step:n" or "*:n"), read at the first hit. When the
// armed hit comes, the crash policy runs (crash_policy.point: the simulating driver
// makes the files look as a power loss would leave them) and the process kills itself.
#pragma once

#include <cstdint>

#if defined(QX_TEST_HOOKS) && QX_TEST_HOOKS

#include "common/base/crash_policy.h"

// Each place looks its point up by name once, at its first hit.
#define QX_CRASH_POINT(name)                                              \
    do {                                                                  \
        static const int qx_crash_point_ = ::qx::crash_point_index(name); \
        ::qx::crash_point_hit(qx_crash_point_);                           \
    } while (0)

namespace qx {

inline constexpr const char* kCrashAtVariable = "QX_CRASH_AT";

// The declared point's number; an undeclared name aborts.
int crash_point_index(const char* name);
void crash_point_hit(int point);
// Arms the hit-th hit (from 1) of the named point, or of any point for a null name;
// the hit counts start again.
void arm_crash_point(const char* name, uint32_t hit);
void disarm_crash_points();
// Arms from QX_CRASH_AT again (a forked child whose parent read it already).
void arm_crash_point_from_environment();
// Hits of any point since the last arming (or since the start).
uint32_t crash_point_hits();
// The declared points.
int crash_point_count();
const char* crash_point_name(int index);

}  // namespace qx

#else

#define QX_CRASH_POINT(name) ((void)0)

#endif
