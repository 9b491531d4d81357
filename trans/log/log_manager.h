// The log manager's life cycle: start, stop, activating and closing logs on request,
// going down after an interval, crashing and finishing a crash; and the log service
// the transaction manager's service pass runs.
//
// States (rm_state):
//   0 down --rm_startup--> 1 running --rm_shutdown(interval)--> 3 going down
//   3 --rm_startup--> 1;  1/3 --rm_crash--> 2 crashed --next service pass--> 0
//   3 --no transaction left, or the interval passed--> rm_internal_shutdown --> 2 --> 0
//
// Invariants:
// 1. A crash dumps the buffers holding commits, then answers every commit waiter:
//    0 when its record is on disk, else the crash code.
// 2. In state 0 and 2 nothing is written to a log; every operation answers
//    rm_down_error.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

inline constexpr uint32_t kFlagTmStarted = 0x80;
inline constexpr uint32_t kFlagTmStopped = 0x40;
inline constexpr uint32_t kFlagShutdownDue = 0x20;

extern uint32_t rm_stamp_counter;

ResultCode rm_init();
void rm_exit();
// restart_locations: two further folders of the restart file (may be null).
ResultCode rm_startup(int cold, int* cold_started_out, const char* const* restart_locations);
int rm_cold_started();
ResultCode rm_activate(int32_t restart_id, int32_t log_number);
ResultCode rm_deactivate(int32_t restart_id, int32_t log_number);
ResultCode rm_shutdown(uint32_t interval);
void rm_internal_shutdown();
void rm_internal_crash();
// What a crash adds to invalidating the transactions (log dump, commit waiters, idle
// functions).
void rm_crash_log(ResultCode code);
// The log service (Part of every full service pass); work done.
int rm_service(uint32_t now);
// The data server's delayed halt: server flag 0x20 once the interval (ms) has passed.
void rm_delayed_halt(uint32_t interval);

// The service's timers: the shut-down asked for at `now`, the timed checkpoint's start.
void rm_note_shutdown(uint32_t now, uint32_t interval);
void rm_restart_checkpoint_timer(uint32_t now);

// Resizing the log buffers (the setter of item 501).
ResultCode log_prepare_buffers(uint32_t size);
void log_finish_buffers(int install);

// What the data sets and the cache ask of the log: the active log's restart id (0
// before one is active: new sets start unlogged); the position up to which the slot's
// log is on disk (0xFFFFFFFF for a slot not in use: nothing waits for it); the record
// at the position of the slot's log read into the buffer (kTmDown for a slot not in
// use).
uint32_t log_active_restart_id();
uint32_t log_disk_position(uint8_t slot);
ResultCode read_slot_record(uint8_t slot, uint32_t position, void* buffer, int32_t size);

}  // namespace qx
