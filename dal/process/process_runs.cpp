/*
 * Pushes compiled code onto the running process and drives processes through time slices until
 * they block, go idle or run out of output. Except for push_executable, which works on whatever
 * process is current, the helpers make their process current through RunningAs and restore the
 * caller's context on return. run_flags choose whether a slice stops early.
 */
#include "dal/process/process_runs.h"

#include "common/base/result_code.h"
#include "dal/errors/runtime_errors.h"
#include "dal/output/output_delivery.h"
#include "dal/procedures/executable.h"
#include "dal/process/dal_process.h"
#include "dal/process/process_table.h"
#include "dal/program/program.h"
#include "dal/scheduler/process_states.h"
#include "dal/scheduler/time_slices.h"
#include "dal/vm/call_frames.h"

namespace qx::vm {

int push_executable(Program* program, int flag) {
    DalProcess* p = current.process;
    Instruction* instructions = program->first_instruction;
    // The instructions are detached so that free_program does not take them along. The program
    // itself must outlive new_executable, which is given its name.
    program->first_instruction = nullptr;
    Executable* executable = new_executable(program->name, instructions);
    free_program(program);
    if (executable == nullptr) {
        i_error(kOutOfMemory);
        return 0;
    }
    return push_symbol_stack(nullptr, executable, static_cast<int32_t>(p->stack.count), nullptr,
                             flag ? kFrameTopLevel : kFrameTransparent, 0, nullptr, 0);
}

}  // namespace qx::vm

namespace qx {

namespace {

constexpr uint8_t kRunModeFlags = kRunStopOnOutput | kRunStopWhileWaiting | kRunToBlock;

// Runs with the process current; the caller's context comes back afterwards.
class RunningAs {
  public:
    // The whole context is copied, not just the process pointer, so changes made to it during the
    // run are undone as well.
    explicit RunningAs(DalProcess* p) : saved_(current) { current.process = p; }
    ~RunningAs() { current = saved_; }
    RunningAs(const RunningAs&) = delete;
    RunningAs& operator=(const RunningAs&) = delete;

  private:
    InterpreterContext saved_;
};

// Running with nothing to run: the code returned into built-in code that is no longer
// there, so no run can end it.
bool stuck(const DalProcess* p) {
    return p->state == kProcessRunning && p->saved_instruction == nullptr;
}

}  // namespace

void cl_run_to_block(int32_t slot) {
    DalProcess* p = process_at(slot);
    if (p == nullptr) return;
    RunningAs as(p);
    p->run_flags |= kRunModeFlags;
    vm::execute_process(kBlockBudget);
    if (p->state == kProcessIdle) vm::abort_process();
}

void cl_run_to_completion(int32_t slot) {
    DalProcess* p = process_at(slot);
    if (p == nullptr) return;
    RunningAs as(p);
    // With these flags cleared, output or waiting no longer ends a slice early. The loop also
    // stops on a stuck process, which would otherwise never become idle.
    p->run_flags &= static_cast<uint8_t>(~kRunModeFlags);
    while (p->state != kProcessIdle && !stuck(p)) vm::execute_process(kHourBudget);
    vm::abort_process();
}

void run_and_buffer_output(DalProcess* p) {
    RunningAs as(p);
    while (p->state != kProcessIdle) {
        p->run_flags &= static_cast<uint8_t>(~kRunModeFlags);
        p->control_flags |= kControlBufferingOutput;
        vm::execute_process(kHourBudget);
        // The loop ends only on the idle state, so a process with no instruction left has to be
        // aborted here.
        if (stuck(p)) vm::abort_process();
    }
    if (p->result.error_flag) vm::abort_process();
    // Cleared last, so buffering is still on during the abort above.
    p->control_flags &= static_cast<uint8_t>(~kControlBufferingOutput);
}

int16_t run_and_discard_output(DalProcess* p) {
    int16_t result = kNoOutputItem;
    for (;;) {
        result = vm::cl_wait_for_item(p, -1);
        if (result != kOk) {
            // A failed wait ends the reading only once the process is idle; before that it is
            // simply repeated.
            if (p->state == kProcessIdle) break;
            continue;
        }
        // Scoped to one round, so each wait runs in the caller's context and only the item calls
        // run as the process.
        RunningAs as(p);
        if (vm::cl_get_item(p) == nullptr) break;
        vm::cl_next_item(p, 1);
    }
    return result;
}

int16_t cl_discard_output(int32_t slot) {
    DalProcess* p = process_at(slot);
    if (p == nullptr) return kBadSessionId;
    return run_and_discard_output(p);
}

}  // namespace qx
