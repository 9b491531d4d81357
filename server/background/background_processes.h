// Background processes: cooperative units of work of the data server that run one
// step per turn of the main loop (checkpoints, backups, set copies, restore, command
// programs). There are no threads: a step is a function call that returns.
//
// Invariants:
// 1. A process id is sequence << 16 | slot; the sequence skips 0, so no id is 0.
// 2. ready_to_run counts the processes in states 2 (started) and 3 (runnable).
// 3. A process ended during its own step (by itself, or as the waiter of a process it
//    ended) keeps its memory until the step returns; it is freed exactly once.
// 4. Ending a process collects its waiters before ending any of them, and the table
//    is not freed while an end is in progress.
// 5. Everything a process got (block, arena blocks, task data, resources) is freed
//    when it ends.
//
// States: 1 created -> 2 started (start_process) -> 3 runnable (first turn)
//   <-> 4 sleeping (sleep_process, wait_process / wake_process, end of the awaited);
//   any state -> freed (kill_process, or a turn without a current task).
//
// The transaction system reaches these through its registration point;
// install_background_processes() registers them.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "trans/hooks/server_services.h"

namespace qx {

inline constexpr int kProcessFree = 0;
inline constexpr int kProcessCreated = 1;
inline constexpr int kProcessStarted = 2;
inline constexpr int kProcessRunnable = 3;
inline constexpr int kProcessSleeping = 4;
inline constexpr int kProcessTableStep = 8;
inline constexpr int kMaxProcessSlots = 0xFFFF;
inline constexpr int kInlineTaskData = 12;
inline constexpr int kProcessHeaderSize = 8;  // i32 id, u16 kind, i16 error

// The process block's header: the caller's data area starts at kProcessHeaderSize.
inline int32_t process_id_of(const void* block) {
    return *static_cast<const int32_t*>(block);
}
inline int16_t& process_error_of(void* block) {
    return *reinterpret_cast<int16_t*>(static_cast<char*>(block) + 6);
}

void install_background_processes();
void uninstall_background_processes();

namespace background {

void* create_process(int kind, int32_t data_size, int32_t extra_bytes, ProcessStartFn start,
                     ProcessStartFn end, void** data, int32_t arena_size, ResultCode* error);
ResultCode start_process(int32_t id);
ResultCode kill_process(int32_t id);
ResultCode wake_process(int32_t id);
ResultCode sleep_process();
ResultCode wait_process(int32_t id);
void* process_context(int32_t id, ResultCode* error);
void* next_process(int32_t id);
void* add_task(int32_t data_size, ProcessTaskFn function, ResultCode* error);
ResultCode set_task(int number);
void* process_memory(int32_t size, ResultCode* error);
void* create_resource(int32_t size, ResourceDestructor destructor, ResultCode* error);
int execute_processes();

// Observers for tests and statistics.
int32_t executing_process();
int ready_to_run();
int process_state(int32_t id);  // kProcessFree when unknown
int processes_in_use();

}  // namespace background
}  // namespace qx
