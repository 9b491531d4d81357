// The data server's entry points as the control layer calls them: one table that the
// data server core fills (install_data_server_entries on its side). Until it does,
// creating the server fails with -12846 "Server: not initialized" and every other
// entry does nothing and answers 0, so the control layer starts, reports the failure
// and shuts down without a data server.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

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
inline constexpr int kProbeMemory = 1;        // 17 memory figures
inline constexpr int kProbeTmState = 3;       // [0] active, [1] crash error
inline constexpr int kProbeStopTm = 4;        // [0] stopped, [1] crash error
inline constexpr int kProbeDropRemote = 5;    // [0] the pass did no work
inline constexpr int kProbeCacheCounts = 6;   // [0] hits, [1] misses
inline constexpr int kProbeWords = 17;

struct DataServerEntries {
    // Creates the server; name (50 bytes) receives item 302, cold_start is set when
    // item 407 reads "YES". Default: -12846.
    Result32 (*init_server)(char* name, int32_t* cold_start) = nullptr;
    // Closes the server and frees its block. Default: nothing.
    void (*exit_server)() = nullptr;
    // One service pass; its work count. Default: 0 with an empty report.
    int32_t (*Service_Server)(ServiceReport* report) = nullptr;
    // Probe (codes above) into kProbeWords words. Default: all words 0.
    void (*Probe_Server)(int code, int32_t* words) = nullptr;
    // The periodic service routines with a budget in ms; their work. Default: 0.
    int32_t (*call_service_routines)(uint32_t budget_ms) = nullptr;
    // The idle functions; the result of the one that did work. Default: 0.
    int32_t (*ServiceDoIdle)() = nullptr;
    // The time slice in ms. Default: 0.
    uint32_t (*time_slice)() = nullptr;
    // Sets the time slice (5 to 10000 ms). Default: nothing.
    void (*set_time_slice)(uint32_t ms) = nullptr;
    // The data server's name. Default: "".
    const char* (*get_server_name)() = nullptr;
};

// Registers (copied; null members keep their defaults); unregister restores them.
void register_data_server_entries(const DataServerEntries& entries);
void unregister_data_server_entries();

// The registered entries with every member set.
const DataServerEntries& data_server();

}  // namespace qx
