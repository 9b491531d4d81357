/*
 * Drives a process through its states until it ends, blocks or has to return to its caller.
 * execute_process is the loop: it looks at the state on each pass and runs a slice, takes a wait
 * step, processes an answer or calls a resume callback. inter_run_process is one slice, and it
 * saves and restores the interpreter context, so slices can nest. start_running and cl_execute set
 * up the saved instruction that the first slice starts from. The global current, yield_execution,
 * running_slice and the timer are shared by all nested runs, so the order of saving and restoring
 * matters.
 */
#include "dal/scheduler/time_slices.h"

#include "common/hooks/absent_services.h"
#include "common/process/ticks_and_wait.h"
#include "dal/output/output_queue.h"
#include "dal/procedures/executable.h"
#include "dal/procedures/shared_procedure.h"
#include "dal/process/dal_process.h"
#include "dal/process/process_runs.h"
#include "dal/program/program.h"
#include "dal/scheduler/process_states.h"
#include "dal/scheduler/slice_timer.h"
#include "dal/services/client_services.h"
#include "dal/vm/call_frames.h"
#include "dal/vm/dispatch.h"

namespace qx::vm {

namespace {

// The slice running now, if any (rule 2).
struct RunningSlice {
    bool active;
    // True while the timer cuts the slice, false while dispatch_until watches the ticks; only a
    // timed slice needs its alarm set again after a nested one.
    bool timed;
    uint32_t deadline;
};

RunningSlice running_slice{};

// Runs of execute_process under way: the timer stays armed between their slices and
// is disarmed when the outermost ends outside a timed slice (rule 5).
int runs_holding_timer = 0;

// Counts a run for as long as it lives, so every return path of execute_process gives up its hold
// on the timer.
struct TimerHold {
    TimerHold() { ++runs_holding_timer; }
    ~TimerHold() {
        // A run started inside a timed slice that no other run encloses brings the count to 0
        // here, yet that slice still needs its alarm.
        if (--runs_holding_timer == 0 && !(running_slice.active && running_slice.timed)) stop_timer();
    }
    TimerHold(const TimerHold&) = delete;
    TimerHold& operator=(const TimerHold&) = delete;
};

// The unsigned difference read as signed survives a wrap: now 5 and deadline 0xFFFFFFF0 give 21,
// so it has passed; swapped they give -21, so it has not. The two must lie less than 2^31 ticks
// apart.
bool passed(uint32_t now, uint32_t deadline) {
    return static_cast<int32_t>(now - deadline) >= 0;
}

void clear_statement_fields() {
    current.token = nullptr;
    current.cursor = nullptr;
    current.cursor_object = nullptr;
    current.query_database = nullptr;
}

}  // namespace

void inter_run_process(DalProcess* p, uint32_t deadline) {
    const InterpreterContext saved = current;
    const std::sig_atomic_t outer_yield = yield_execution;
    const RunningSlice outer = running_slice;
    cc = p->formats;
    clear_statement_fields();
    current.process = p;
    current.instruction = p->saved_instruction;
    if (p->saved_instruction == nullptr) {
        // Nothing to run: the flag ends the loop of execute_process, which would otherwise spin in
        // the running state.
        p->run_flags |= kRunBlocked;
    } else {
        // Cleared before the timer is armed; the other way round, an alarm firing in between would
        // be wiped out and the slice would run past its deadline.
        yield_execution = 0;
        running_slice = RunningSlice{true, false, deadline};
        if (arm_timer_until(deadline)) {
            running_slice.timed = true;
            dispatch();
            // Inside execute_process the timer stays armed for the next slice, and TimerHold
            // disarms it.
            if (runs_holding_timer == 0) stop_timer();
        } else {
            dispatch_until(deadline);
        }
        // Has to be read before current is restored, which overwrites the place where the slice
        // stopped.
        p->saved_instruction = current.instruction;
    }
    current = saved;
    running_slice = outer;
    yield_execution = outer_yield;
    // The nested slice may have used up the outer slice's time or moved the alarm. The outer yield
    // flag is already back, so a passed deadline can still override it.
    if (outer.active) {
        const uint32_t now = get_ticks();
        if (passed(now, outer.deadline))
            yield_execution = 1;
        else if (outer.timed)
            arm_timer_until(outer.deadline);
    }
}

void execute_process(uint32_t budget) {
    DalProcess* p = current.process;
    if (p == nullptr) return;
    const TimerHold hold;
    uint32_t now = get_ticks();
    // A blocked mark left by an earlier run would keep the loop from starting.
    p->run_flags &= static_cast<uint8_t>(~kRunBlocked);
    uint32_t deadline = now + budget;
    while (!(p->run_flags & kRunBlocked)) {
        // Judged before the step and used after it: with deadline 1000, a pass starting at tick
        // 899 has plenty and one starting at 900 has not.
        const bool plenty = static_cast<int32_t>(deadline - (now + kPlentyOfTime)) > 0;
        switch (p->state) {
            case kProcessIdle:
                return;
            case kProcessRunning:
                inter_run_process(p, deadline);
                // Returns with the instruction saved, so the next call resumes behind the output.
                if ((p->run_flags & kRunStopOnOutput) && output_ready()) return;
                service_runtime_server();
                break;
            case kProcessWaiting:
                // Only the SQL client makes a process wait; without it nothing answers.
                if (!give_up_time()) {
                    abort_process();
                    return;
                }
                cc = p->formats;
                // The wait step can have changed the state; then the next pass handles the new one
                // at once.
                if (p->state == kProcessWaiting) {
                    if (p->run_flags & kRunStopWhileWaiting) return;
                    if (!plenty && (p->run_flags & kRunToBlock)) return;
                    run_any_process();
                }
                break;
            case kProcessAnswerReady:
                if (!process_result(0)) {
                    abort_process();
                    return;
                }
                break;
            case kProcessSuspended:
                // Without a callback nothing could bring the process out of this state.
                if (p->suspend_callback == nullptr) {
                    abort_process();
                    return;
                }
                p->suspend_callback(p, p->suspend_argument, 0);
                break;
            default:
                abort_process();
                return;
        }
        if (!plenty) {
            if (p->run_flags & kRunToBlock) return;
            // The new deadline differs from the armed one, so the next slice sets the timer again.
            deadline += budget;
        }
        now = get_ticks();
    }
}

// Arms no timer, so dispatch runs until something sets yield_execution. Unlike inter_run_process
// it does not restore the context: the process stays current.
int fast_run_process(DalProcess* p) {
    clear_statement_fields();
    cc = p->formats;
    current.process = p;
    if (p->saved_instruction != nullptr) {
        // The mask drops the three low run flags (0x01, 0x02, 0x04) and keeps the rest: 0x0D
        // becomes 0x08, then 0x0A with the stop-while-waiting flag.
        p->run_flags = static_cast<uint8_t>((p->run_flags & 0xF8) | kRunStopWhileWaiting);
        yield_execution = 0;
        current.instruction = p->saved_instruction;
        dispatch();
        p->saved_instruction = current.instruction;
        current.instruction = nullptr;
    }
    if (p->state == kProcessIdle) {
        abort_process();
        return 1;
    }
    return 0;
}

int start_running() {
    DalProcess* p = current.process;
    const CallFrame* frame = p != nullptr ? p->frame : nullptr;
    if (frame == nullptr) return 0;
    Instruction* first = nullptr;
    if (const SharedProcedure* procedure = frame_procedure(frame))
        first = procedure->code != nullptr ? procedure->code->first : nullptr;
    else if (const Executable* program = frame_executable(frame))
        first = program->first;
    // May be null when the frame's code has no instructions; the process still counts as running,
    // and its first slice marks it blocked.
    p->saved_instruction = first;
    p->state = kProcessRunning;
    return 1;
}

int cl_execute(DalProcess* p) {
    current.process = p;
    check_da_cursors();
    Program* program = p->api_program;
    // Detached before anything else, so a second call cannot free or push the same program again.
    p->api_program = nullptr;
    if (program == nullptr) return 1;
    // A program without instructions is no failure: it is freed here and no frame is pushed.
    if (program->first_instruction == nullptr) {
        free_program(program);
        return 1;
    }
    // The API program runs with call mode 2: what it runs by EXECUTE FILE inherits it.
    if (!push_executable(program, 1)) return 0;
    // Must follow the push, since it takes the first instruction from the top frame.
    start_running();
    return 1;
}

void run_any_process() {}

}  // namespace qx::vm
