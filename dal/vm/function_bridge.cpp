/*
 * Runs a DAL procedure to completion from C++ code and hands back its results, while the program
 * it interrupted stays intact underneath. execute_function makes the process runnable, pushes a
 * "-" program frame, lets call_function bind the arguments, and drives the scheduler until the
 * procedure has returned. It then collects the results and unwinds frames and values to the
 * recorded marks. The context, the saved instruction and yield_execution are shared with the outer
 * run, so the order of saving and restoring matters.
 */
#include "dal/vm/function_bridge.h"

#include "common/base/result_code.h"
#include "dal/errors/runtime_errors.h"
#include "dal/procedures/executable.h"
#include "dal/procedures/shared_procedure.h"
#include "dal/process/dal_process.h"
#include "dal/scheduler/process_states.h"
#include "dal/scheduler/time_slices.h"
#include "dal/services/client_services.h"
#include "dal/vm/call_frames.h"
#include "dal/vm/calls.h"
#include "dal/vm/dispatch.h"
#include "dal/vm/value_stack.h"
#include "values/literal_algebra.h"

namespace qx::vm {

namespace {

constexpr int16_t kStaticMethod = 0x10;

// One count for all processes; the early returns in execute_function come before the increment and
// so need no decrement.
int bridges = 0;

// Rule 3: brings a waiting, answered or suspended process back to running; false when
// it had to be aborted.
bool ready_to_run(DalProcess* p) {
    // One state can lead to another, such as waiting, then answer ready, then waiting again, so
    // the state is examined anew after each step. An idle process also ends in the default case;
    // execute_function deals with it.
    for (;;) {
        switch (p->state) {
            case kProcessWaiting:
                while (p->state == kProcessWaiting && give_up_time()) continue;
                if (p->state != kProcessAnswerReady) {
                    abort_process();
                    return false;
                }
                break;
            case kProcessAnswerReady:
                if (!process_result(1) || p->state == kProcessIdle) {
                    abort_process();
                    return false;
                }
                break;
            case kProcessSuspended:
                if (p->suspend_callback == nullptr) {
                    abort_process();
                    return false;
                }
                // The callback is called again and again until it changes the state itself.
                while (p->state == kProcessSuspended)
                    p->suspend_callback(p, p->suspend_argument, 0);
                break;
            default:
                return true;
        }
    }
}

// Runs the process in budgeted runs until the procedure returned into this bridge (no
// saved instruction) or the process stopped. A run that ends for want of an
// instruction marks the process blocked; the mark belongs to the outer run, so it is
// kept as it was.
void run_to_return(DalProcess* p) {
    const uint8_t blocked = p->run_flags & kRunBlocked;
    while (p->saved_instruction != nullptr && p->state != kProcessIdle) execute_process(kDayBudget);
    // Just the kRunBlocked bit is put back; other flags changed by the runs stay changed.
    p->run_flags = static_cast<uint8_t>((p->run_flags & ~kRunBlocked) | blocked);
}

// Values 0.. of the top frame, one per declared result (one for a built-in function
// without declared results), converted.
LiteralListNode* take_results(const SharedProcedure* procedure) {
    LiteralListNode* first = nullptr;
    LiteralListNode* last = nullptr;
    const OutputListNode* output = procedure->outputs;
    const bool builtin = procedure->code->native != nullptr;
    const int32_t wanted = output != nullptr ? output_list_size(output) : (builtin ? 1 : 0);
    for (int32_t i = 0; i < wanted; ++i) {
        // The procedure's own frame is gone by now, so frame 0 is the "-" frame, whose value base
        // is the height where the results were left.
        Literal* value = get_local_value(static_cast<uint32_t>(i), 0);
        if (value != nullptr && output != nullptr) {
            DeclaredType type = output->type;
            value = ext_convert_literal(&type, value);
        }
        if (output != nullptr) output = output->next;
        // A null value still gets a node, which keeps list positions in step with the declared
        // results.
        last = append_literal_list(last, value);
        if (last == nullptr) {
            free_literal_list(first);
            i_error(kOutOfMemory);
            return nullptr;
        }
        if (first == nullptr) first = last;
    }
    return first;
}

}  // namespace

int active_bridges() {
    return bridges;
}

LiteralListNode* execute_function(SharedProcedure* procedure, DalObject* class_object,
                                  int16_t method_flags, LiteralListNode* arguments,
                                  Literal* instance) {
    DalProcess* p = current.process;
    if (bridges >= kMaxBridges) {
        free_literal_list(arguments);
        i_error(kCallStackOverflow);
        return nullptr;
    }
    if (!ready_to_run(p)) {
        free_literal_list(arguments);
        return nullptr;
    }
    // These marks are taken once the process is runnable and before the bridge pushes anything;
    // the unwinding below returns to them.
    const size_t depth = p->call_stack_size;
    const uint32_t height = p->stack.count;
    const bool was_idle = p->state == kProcessIdle;
    // An idle process has nothing to resume. The null goes into the "-" frame as its return
    // instruction and later tells the cleanup to make the process idle again.
    if (was_idle) p->saved_instruction = nullptr;
    Executable* program = new_executable("-", nullptr);
    if (program == nullptr) {
        i_error(kOutOfMemory);
        free_literal_list(arguments);
        return nullptr;
    }
    if (!push_symbol_stack(nullptr, program, static_cast<int32_t>(height), p->saved_instruction,
                           kFrameTopLevel, 0, nullptr, 0)) {
        free_literal_list(arguments);
        return nullptr;
    }
    if (was_idle) p->state = kProcessRunning;
    ++bridges;
    const InterpreterContext outer = current;
    const std::sig_atomic_t outer_yield = yield_execution;
    // Held until the results are taken, because take_results still reads the procedure's outputs
    // and code after the run.
    reference_code(procedure);
    // The null return instruction is what ends run_to_return, and mode 0 accepts any number of
    // results. A null answer means that nothing is left to run, as after a failed call or a
    // built-in function that pushed no frame.
    if (call_function(nullptr, procedure, class_object, method_flags, arguments, instance, 0) !=
        nullptr)
        run_to_return(p);
    LiteralListNode* results = p->state != kProcessIdle ? take_results(procedure) : nullptr;
    dereference_code(procedure);
    // The "-" frame is the last one popped, so this ends up holding the interrupted program's
    // instruction.
    Instruction* back = nullptr;
    while (p->call_stack_size > depth && p->frame != nullptr) pop_symbol_stack(&back);
    cut_value_stack(height);
    // Read before the process may be set idle below: a normal return to an idle process must not
    // count as a stop and force yield_execution on.
    const bool stopped = p->state == kProcessIdle;
    p->saved_instruction = back;
    if (back == nullptr && !stopped) p->state = kProcessIdle;
    current = outer;
    // A slice run inside may have found the outer deadline passed (time_slices.h).
    yield_execution = stopped ? 1 : (outer_yield | yield_execution);
    --bridges;
    return results;
}

Literal* execute_conversion(SharedProcedure* procedure, DalObject* class_object, Literal* value) {
    LiteralListNode* arguments = append_literal_list(nullptr, value);
    if (arguments == nullptr) {
        i_error(kOutOfMemory);
        return nullptr;
    }
    LiteralListNode* results = execute_function(
        procedure, class_object, class_object != nullptr ? kStaticMethod : 0, arguments, nullptr);
    // The head is unlinked from the list first, so freeing the rest leaves it intact for the
    // caller.
    Literal* first = get_literal_list(&results);
    free_literal_list(results);
    return first;
}

}  // namespace qx::vm
