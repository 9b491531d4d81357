/*
 * Moves the current process between scheduling states; all but abort_process set yield_execution,
 * so the slice ends after the running instruction.
 */
#include "dal/scheduler/process_states.h"

#include "dal/output/output_queue.h"
#include "dal/process/dal_process.h"
#include "dal/vm/call_frames.h"
#include "dal/vm/dispatch.h"
#include "dal/vm/value_stack.h"

namespace qx::vm {

int pause_process() {
    current.process->state = kProcessWaiting;
    yield_execution = 1;
    return 1;
}

int suspend_process(ResumeCallback callback, uintptr_t argument) {
    DalProcess* p = current.process;
    p->state = kProcessSuspended;
    p->suspend_callback = callback;
    p->suspend_argument = argument;
    yield_execution = 1;
    return 1;
}

void yield_process() {
    yield_execution = 1;
    // May run with no current process; then only the slice ends.
    DalProcess* p = current.process;
    if (p != nullptr && (p->run_flags & kRunToBlock)) p->run_flags |= kRunBlocked;
}

void terminate_process() {
    if (current.process != nullptr) current.process->state = kProcessIdle;
    yield_execution = 1;
}

void abort_process() {
    DalProcess* p = current.process;
    if (p == nullptr) return;
    p->state = kProcessIdle;
    // With no saved instruction, a later inter_run_process has nothing to resume and marks the
    // process blocked.
    p->saved_instruction = nullptr;
    empty_value_stack();
    while (pop_symbol_stack(nullptr) != 0) continue;
    // Queued output goes too, unlike in terminate_process, which leaves stack, frames and output
    // alone.
    drop_all_output();
}

}  // namespace qx::vm
