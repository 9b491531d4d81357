// The control layer's record (control_server) and its calls from the console front
// end: GetControlMessage drives everything (start-up, service, shut-down, sessions),
// ControlCommand carries the front end's requests, ExitControl ends the layer.
#pragma once

#include <cstdint>

#include "server/control/control_message.h"

namespace qx {

inline constexpr int kCacheRing = 16;

struct ControlState {
    bool started;
    // Announced to the front end.
    int16_t server_state;
    char server_name[50];
    int32_t input_activity;
    int32_t memory_usage;
    int32_t total_server_memory;
    int16_t activity;
    uint16_t user_count;
    uint32_t message_filter;
    // The machines.
    int32_t internal_state;
    int32_t start_step;
    int32_t undo_level;
    int32_t next_state;
    int32_t next_origin;
    char state_error[512];  // "" when none
    int32_t cold_start;
    int32_t install_script;
    char install_path[1024];
    int32_t admin_started;
    int32_t client_version;
    int32_t idle_passes;
    bool db_mounted;
    // Sleep choice of the service step: 0 no idle pass yet since work, 1 after it.
    int32_t idle_phase;
    // Load figures.
    uint32_t seconds;
    uint32_t next_second;
    uint32_t busy_now;
    uint32_t busy_last;
    uint32_t elapsed_last;
    uint32_t last_second;
    uint32_t ring_hits[kCacheRing];
    uint32_t ring_misses[kCacheRing];
    int32_t ring_next;
    uint32_t sum_hits;
    uint32_t sum_misses;
    int32_t cache_ratio;
};

extern ControlState control_server;

// Internal states.
inline constexpr int32_t kStateDown = 0;
inline constexpr int32_t kStateStarting = 1;
inline constexpr int32_t kStateAbandoning = 2;
inline constexpr int32_t kStateStandby = 3;
inline constexpr int32_t kStateGoingOnline = 4;
inline constexpr int32_t kStateLeavingOnline = 5;
inline constexpr int32_t kStateOnline = 6;
inline constexpr int32_t kStateShuttingDown = 7;
inline constexpr int32_t kStateDownError = 8;
inline constexpr int32_t kStateStartingError = 9;
inline constexpr int32_t kStateShuttingDownError = 10;
inline constexpr int32_t kStateStandbyError = 11;
inline constexpr int32_t kStateGoingOnlineError = 12;
inline constexpr int32_t kStateLeavingOnlineError = 13;

// Server states as announced.
inline constexpr int32_t kServerAborted = -1;
inline constexpr int32_t kServerSynced = 0;
inline constexpr int32_t kServerError = 1;
inline constexpr int32_t kServerStandby = 2;
inline constexpr int32_t kServerOnline = 3;

// Message filter bits.
inline constexpr uint32_t kFilterServerName = 0x001;
inline constexpr uint32_t kFilterUsers = 0x004;
inline constexpr uint32_t kFilterStartupDone = 0x008;
inline constexpr uint32_t kFilterErrors = 0x010;
inline constexpr uint32_t kFilterMemory = 0x020;
inline constexpr uint32_t kFilterActivity = 0x040;
inline constexpr uint32_t kFilterCache = 0x080;
inline constexpr uint32_t kFilterFlush = 0x100;
inline constexpr uint32_t kFilterBackground = 0x004 | 0x008 | 0x010;

// The next message (valid until the next call), or null. The first call creates the
// layer and starts the server; when it cannot allocate, the out-of-memory message.
const ControlMessage* GetControlMessage();
// Ends the layer; a later GetControlMessage starts it again.
void ExitControl();

// ControlCommand codes.
inline constexpr int kCommandStart = 1;
inline constexpr int kCommandShutdown = 2;
inline constexpr int kCommandLogin = 10;
inline constexpr int kCommandLogout = 11;
inline constexpr int kCommandInput = 12;
inline constexpr int kCommandRun = 13;
inline constexpr int kCommandBreak = 14;
inline constexpr int kCommandPriority = 15;
// Carries out a command (the registered handler of common's ControlCommand).
void control_command(int code, int session, const char* text);
// Registers control_command as the runtime's ControlCommand and the printers as its
// console sink.
void install_control_layer();
void uninstall_control_layer();

int16_t ServerState();
const char* ServerName();
int32_t MemoryUsage();
int32_t TotalServerMemory();
int16_t ServerActivity();
uint16_t UsersCount();
int32_t CacheHitRatio();
// Stores the filter; the old one.
uint32_t MessageFilter(uint32_t flags);

}  // namespace qx
