/*
 * Keeps a process-wide table of compiled DAL programs and runs them in sessions by number. A
 * compile works in the clone process: the text goes into a temporary program, its code is
 * compiled, optimised on request and moved into a procedure that the table counts, while errors
 * pass from the clone to the global result. A run looks the number up, pushes the procedure as a
 * top-level frame on the session's stack and executes it within a time budget. The entries that
 * touch the table or a session construct an ApiEntry first; the table has no lock of its own here.
 */
#include "dal/api/embedding_api.h"

#include <cstring>

#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/api/api_entry.h"
#include "dal/api/api_state.h"
#include "dal/compiler/framework.h"
#include "dal/optimizer/optimizer.h"
#include "dal/output/output_delivery.h"
#include "dal/procedures/shared_procedure.h"
#include "dal/process/process_runs.h"
#include "dal/process/process_table.h"
#include "dal/process/session_result.h"
#include "dal/program/program.h"
#include "dal/scheduler/process_states.h"
#include "dal/scheduler/time_slices.h"
#include "dal/vm/call_frames.h"

namespace qx {

// A null entry is free. The table is null until the first program is added, and its address may
// change whenever it grows.
SharedProcedure** external_programs = nullptr;
int32_t max_program_count = 0;
// The index add_program tries first, not a count of programs: it moves up when that entry is taken
// and down when a lower one is released, so it may also point at an occupied entry or just past
// the table.
int32_t program_in_use = 0;

namespace {

constexpr int32_t kTableGrowth = 20;
constexpr uint32_t kPollBudgetMs = 100;
constexpr uint32_t kWaitUnitMs = 10;

// Rule 1: the number of the entry taken, or 0 without memory.
int32_t add_program(SharedProcedure* procedure) {
    int32_t index = -1;
    if (program_in_use < max_program_count && external_programs[program_in_use] == nullptr) {
        index = program_in_use;
    } else {
        for (int32_t i = 0; i < max_program_count && index < 0; ++i)
            if (external_programs[i] == nullptr) index = i;
    }
    // No entry is free, so the table grows by 20: from 0 entries to 20, with the first program at
    // index 0 and number 1. The globals change only after realloc has succeeded, so without memory
    // the old table stays valid.
    if (index < 0) {
        const int32_t count = max_program_count + kTableGrowth;
        auto* grown = static_cast<SharedProcedure**>(
            realloc_memory(external_programs, sizeof(SharedProcedure*) * static_cast<size_t>(count)));
        if (grown == nullptr) return 0;
        for (int32_t i = max_program_count; i < count; ++i) grown[i] = nullptr;
        index = max_program_count;
        external_programs = grown;
        max_program_count = count;
    }
    external_programs[index] = procedure;
    vm::reference_code(procedure);
    if (index == program_in_use) ++program_in_use;
    return index + 1;
}

void remove_program(int32_t number) {
    const int32_t index = number - 1;
    // Numbers outside the table and entries already released are ignored, which lets
    // remove_external_programs pass every number without looking.
    if (index < 0 || index >= max_program_count || external_programs[index] == nullptr) return;
    SharedProcedure* procedure = external_programs[index];
    external_programs[index] = nullptr;
    if (index < program_in_use) program_in_use = index;
    vm::dereference_code(procedure);
}

SharedProcedure* program_of(int32_t number) {
    const int32_t index = number - 1;
    return index >= 0 && index < max_program_count ? external_programs[index] : nullptr;
}

// Moves the clone's error to the global result and leaves the clone's own result blank for the
// next compile. The program is null when it was never created or has already been freed.
int32_t compile_failed(DalProcess* clone, Program* program) {
    free_program(program);
    make_error_global(&clone->result);
    clone->result = SessionResult{};
    return -1;
}

// A run's outcome: -6 while the session runs, else -1 with an error and -2 without.
int32_t run_outcome(DalProcess* p) {
    if (p->state != kProcessIdle) return -6;
    return p->result.error_flag ? -1 : -2;
}

}  // namespace

int32_t _QXICompile(uint32_t* word, const char* source, const char* name, int32_t first_line) {
    api::ApiEntry entry;
    DalProcess* clone = proc_clone.process;
    if (clone == nullptr) return kNoRuntime;
    // The same word brings the options in and takes the number out, so the options are copied
    // before anything is written to it; a failure leaves the word unchanged.
    const uint32_t options = word != nullptr ? *word : 0;
    const char* program_name = name != nullptr ? name : "";
    // Compiling belongs to no client session, so it starts from an empty interpreter context that
    // names the clone as its process.
    current = InterpreterContext{};
    current.process = clone;
    free_session_result(&clone->result);
    clone->result = SessionResult{};
    Program* program = create_program(program_name, -1, 1);
    if (program == nullptr) return compile_failed(clone, nullptr);
    if (first_line > 0) program->lexer.line = first_line;
    const int16_t intake = send_text(clone, program, source, -1, 0);
    if (intake != kOk) {
        register_error(intake, 0, program_name, 0, kErrorClassClient, nullptr, nullptr);
        return compile_failed(clone, program);
    }
    if (!compile_program(clone, program, (options & kQxiStrict) ? 1 : 0))
        return compile_failed(clone, program);
    if ((options & kQxiOptimize) &&
        !vm::optimize_executable_code(program_name, program->first_instruction,
                                      options & kQxiLevelMask))
        return compile_failed(clone, program);
    // The code is taken off the program before the program is freed, because the procedure stored
    // next goes on using it.
    Instruction* code = program->first_instruction;
    program->first_instruction = nullptr;
    free_program(program);
    SharedProcedure* procedure = vm::store_procedure("", program_name, nullptr, nullptr, code, nullptr);
    const int32_t number = procedure != nullptr ? add_program(procedure) : 0;
    if (number == 0) {
        vm::delete_procedure(procedure);
        register_error(kOutOfMemory, 0, program_name, 0, kErrorClassClient, nullptr, nullptr);
        return compile_failed(clone, nullptr);
    }
    if (word != nullptr) *word = static_cast<uint32_t>(number);
    return 0;
}

int32_t _QXIRun(int32_t handle, int32_t number, int32_t wait) {
    api::ApiEntry entry;
    DalProcess* p = api::session_of(handle);
    if (p == nullptr) return -1;
    // A run needs an idle session with no old output: the value handed out last is consumed, what
    // is still running or waiting is run out and dropped, and only then is the result reset, so
    // errors of the old work do not count against the new run.
    api::consume_held(p);
    if (p->state != kProcessIdle || p->output_first != nullptr) run_and_discard_output(p);
    p->output_held = 0;
    api::process_result(p, kErrorClassClient, kOk);
    SharedProcedure* procedure = program_of(number);
    if (procedure == nullptr) return api::process_result(p, kErrorClassClient, kBadProgramHandle);
    current.process = p;
    if (!vm::push_symbol_stack(procedure, nullptr, static_cast<int32_t>(p->stack.count), nullptr,
                               kFrameTopLevel, 0, nullptr, procedure->code->arity)) {
        p->result.error_flag = 1;
        return -1;
    }
    vm::start_running();
    // -1 runs without a budget. A positive wait is counted in units of 10 ms, so 25 gives 250 ms;
    // 0 and the other negative values give 100 ms and also set the flag that stops a waiting
    // session, which a positive wait clears.
    if (wait == -1) {
        vm::fast_run_process(p);
        return run_outcome(p);
    }
    uint32_t budget = kPollBudgetMs;
    if (wait > 0) {
        p->run_flags = static_cast<uint8_t>((p->run_flags & ~kRunStopWhileWaiting) | kRunStopOnOutput |
                                            kRunToBlock);
        budget = static_cast<uint32_t>(wait) * kWaitUnitMs;
    } else {
        p->run_flags |= kRunStopOnOutput | kRunStopWhileWaiting | kRunToBlock;
    }
    vm::execute_process(budget);
    if (p->state != kProcessIdle) return -6;
    vm::abort_process();
    return run_outcome(p);
}

int32_t _QXIOutput(int32_t handle, uint32_t user_data, OutputCallback callback) {
    api::ApiEntry entry;
    DalProcess* p = api::session_of(handle);
    if (p == nullptr) return -1;
    // A null callback ends the delivery but keeps the buffer, which a later registration uses
    // again.
    if (callback == nullptr) {
        clear_output_callback(p, 0);
        return 0;
    }
    if (p->output_buffer == nullptr) {
        p->output_buffer = static_cast<uint8_t*>(alloc_memory(kQxiOutputBufferSize));
        if (p->output_buffer == nullptr) {
            // Without a buffer no callback may stay registered, so an earlier one is removed as
            // well.
            clear_output_callback(p, 0);
            return api::process_result(p, kErrorClassClient, kOutOfMemory);
        }
        p->output_buffer_size = kQxiOutputBufferSize;
    }
    p->output_callback = callback;
    p->output_user_data = user_data;
    return 0;
}

int32_t _QXIRelease(int32_t number) {
    api::ApiEntry entry;
    remove_program(number);
    return 0;
}

int32_t _QXIResume() {
    return 0;
}

void clear_output_callback(DalProcess* p, int free_buffer) {
    p->output_callback = nullptr;
    p->output_user_data = 0;
    if (free_buffer) {
        free_memory(p->output_buffer);
        p->output_buffer = nullptr;
        p->output_buffer_size = 0;
    }
}

void remove_external_programs() {
    // Each entry's reference is given back before the array goes; the counters then return to 0,
    // so a later compile would build a new table from nothing.
    for (int32_t number = 1; number <= max_program_count; ++number) remove_program(number);
    free_memory(external_programs);
    external_programs = nullptr;
    max_program_count = 0;
    program_in_use = 0;
}

}  // namespace qx
