// What the control layer reads of the data server: the service flags a pass reports,
// the report record of Service_Server and the codes of Probe_Server.
#pragma once

#include <cstdint>

namespace qx {

// Service flags of the data server, reported through ServiceReport::flags.
inline constexpr uint32_t kServerFlagUsersChanged = 0x002;
inline constexpr uint32_t kServerFlagErrorRegistered = 0x004;
inline constexpr uint32_t kServerFlagShutdownDue = 0x020;
inline constexpr uint32_t kServerFlagTmStopped = 0x040;
inline constexpr uint32_t kServerFlagTmStarted = 0x080;
inline constexpr uint32_t kServerFlagRenamed = 0x100;

// What one service pass reports (Service_Server with a report record).
struct ServiceReport {
    uint32_t flags;       // service flags, cleared in the server once reported
    uint32_t heap_held;   // bytes held by the server heap
    uint32_t heap_used;   // bytes in use in it
    uint32_t busy_ticks;  // busy ticks since the previous report
};

// Probe_Server codes and the words they fill.
inline constexpr int kProbeMemory = 1;       // 17 memory figures
inline constexpr int kProbeTmState = 3;      // [0] active, [1] crash error
inline constexpr int kProbeStopTm = 4;       // [0] stopped, [1] crash error
inline constexpr int kProbeDropRemote = 5;   // [0] the pass did no work
inline constexpr int kProbeCacheCounts = 6;  // [0] hits, [1] misses
inline constexpr int kProbeWords = 17;

}  // namespace qx
