/*
 * Builds one template process and copies its state into the sessions. create_clone_process
 * declares the system objects and symbols, connects, loads the native plug-ins and runs the
 * initialise file, then closes the connections and keeps their texts for replay. A session takes
 * its globals and print controls from copy_clone_symbols and runs the kept text through
 * submit_clone_program. These functions share proc_clone for the template and work on whichever
 * process current names, so current must be right before each call.
 */
#include "dal/process/clone.h"

#include <cstring>

#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/classes/system_class_texts.h"
#include "dal/execute/execute_file.h"
#include "dal/objects/clone_index.h"
#include "dal/objects/system_classes.h"
#include "dal/literals/allocation.h"
#include "dal/output/print_controls.h"
#include "dal/process/dal_process.h"
#include "dal/process/process_lifecycle.h"
#include "dal/process/process_runs.h"
#include "dal/process/process_table.h"
#include "dal/process/sessions.h"
#include "dal/program/program.h"
#include "dal/compiler/framework.h"
#include "dal/scheduler/time_slices.h"
#include "dal/services/client_services.h"
#include "dal/services/library_services.h"
#include "dal/symbols/global_access.h"
#include "dal/symbols/symbol.h"
#include "dal/symbols/symbol_directory.h"

namespace qx {

namespace {

constexpr char kInitializeFile[] = "<< Initialize File >>";

// Executes a control file and, when it started, runs it with its output buffered;
// whether it started. It runs at top level (call mode 2), as the API program does:
// the classes it declares are the ones every session shares.
bool run_control_file(DalProcess* p, const char* name) {
    Literal* file = new_varchar_literal(name, -1);
    if (file == nullptr) return false;
    if (!vm::execute_file(file, nullptr, 1) || !vm::start_running()) return false;
    run_and_buffer_output(p);
    return true;
}

// Called for each global of the clone, with the receiving process as data; 0 reports a failure.
int copy_global(Symbol* symbol, void* data) {
    auto* target = static_cast<DalProcess*>(data);
    Symbol* copy = vm::copy_symbol(symbol, 1);
    if (copy == nullptr) return 0;
    // The session refers to its own copies of the clone's duplicated objects.
    vm::fixup_symbol(copy);
    if (!vm::add_global_symbol(&target->globals, copy)) {
        // The copy is freed here only while no directory holds it. Once it has been added, a
        // failure of add_g_access leaves it to the target's globals.
        vm::free_symbol(copy);
        return 0;
    }
    return vm::add_g_access(target, copy);
}

void fail_clone(DalProcess* clone) {
    // The error is passed on before the process is freed, because it lives in the process record.
    make_error_global(&clone->result);
    current.process = clone;
    free_current_process();
    proc_clone.process = nullptr;
    proc_clone.connecting = 0;
}

}  // namespace

// Each step runs only while code is still kOk, so the first failure skips the rest and reaches the
// common cleanup.
int16_t create_clone_process(const char* user, const char* password, const char* options,
                             const char* server, int16_t* error_class) {
    int16_t code = create_current_process(-1);
    if (code != kOk) return code;
    DalProcess* clone = current.process;
    proc_clone.process = clone;
    if (vm::declare_system_objects() && vm::start_running()) run_and_buffer_output(clone);
    // An error flagged without a number becomes kOutOfMemory, since returning 0 would report
    // success.
    if (clone->result.error_flag)
        code = clone->result.error != 0 ? clone->result.error : kOutOfMemory;
    if (code == kOk) code = declare_system_symbols();
    if (code == kOk) {
        // The pointers refer to system variables, so this follows their declaration.
        setup_system_pointers();
        proc_clone.connecting = 1;
        code = connect_current_process(user, password, options, server, error_class);
    }
    if (code == kOk) code = init_native_plugins();
    // Remembered separately because a later step may change code, and the cleanup must still know
    // that the plug-ins were loaded.
    const bool plugins_loaded = code == kOk;
    if (code == kOk) {
        run_plugin_programs(clone);
        if (clone->result.error_flag) code = clone->result.error;
    }
    bool initialized = false;
    if (code == kOk) {
        initialized = run_control_file(clone, kInitializeFile);
        if (clone->result.error_flag) code = clone->result.error != 0 ? clone->result.error : kOutOfMemory;
    }
    if (code == kOk) {
        // Clears what the setup left in the result, so the template starts without it.
        free_session_result(&clone->result);
        clone->result = SessionResult{};
        proc_clone.connecting = 0;
        // Indexing waits until the plug-in programs and the initialise file have run, so the
        // objects they declare exist by then.
        if (!vm::index_clone_objects()) code = kOutOfMemory;
    }
    if (code == kOk) {
        // The connections' kept texts are the replay text (the SQL client's).
        if (initialized) {
            proc_clone.replay_text = connection_replay_texts(clone);
            if (proc_clone.replay_text == nullptr) code = kOutOfMemory;
        }
    }
    // Must follow the collection of the replay text, which is read from these connections. It runs
    // after success and failure alike.
    close_connections();
    if (code != kOk) {
        clone_ended();
        // The plug-ins go with the clone they were loaded for.
        if (plugins_loaded) exit_native_plugins();
        // The clone's result is made global only if it holds the code being returned. When
        // indexing runs out of memory, for example, the result has already been cleared, so the
        // clone is simply freed.
        if (code == clone->result.error) {
            fail_clone(clone);
        } else {
            current.process = clone;
            free_current_process();
            proc_clone.process = nullptr;
            proc_clone.connecting = 0;
        }
        return code;
    }
    return kOk;
}

void delete_clone_process() {
    DalProcess* clone = proc_clone.process;
    if (clone == nullptr) return;
    exit_native_plugins();
    // free_current_process works on current, so the clone is put there in an otherwise empty
    // context and the caller's context is restored afterwards.
    const InterpreterContext saved = current;
    current = InterpreterContext{};
    current.process = clone;
    free_current_process();
    current = saved;
    // If the clone itself was running, the restored context would point to the freed process.
    if (current.process == clone) current.process = nullptr;
    vm::forget_clone_objects();
    free_memory(proc_clone.replay_text);
    clone_ended();
    while (CloneAlias* alias = proc_clone.aliases) {
        // The list head moves on before the record is freed, as the next pointer is inside it.
        proc_clone.aliases = alias->next;
        free_memory(alias);
    }
    proc_clone = CloneTemplate{};
}

int16_t copy_clone_symbols() {
    DalProcess* p = current.process;
    DalProcess* clone = proc_clone.process;
    if (clone == nullptr) return kOk;
    // The objects are duplicated before the symbols, because copy_global redirects each symbol to
    // these duplicates.
    if (!vm::duplicate_clone_objects()) return kOutOfMemory;
    const int copied = vm::do_thing_to_globals(clone, copy_global, p);
    if (copied) vm::copy_system_classes(clone);
    // Runs whether or not the globals were copied, hence before the failure return.
    vm::dereference_cloned_objects();
    if (!copied) return kOutOfMemory;
    vm::copy_printctl(clone, p);
    // The output of the initialise file reaches the first session only.
    if (clone->output_first != nullptr) {
        p->output_first = clone->output_first;
        p->output_last = clone->output_last;
        p->output_bytes = clone->output_bytes;
        // The items now belong to the session; clearing the clone's pointers keeps two processes
        // from owning one queue.
        clone->output_first = nullptr;
        clone->output_last = nullptr;
        clone->output_bytes = 0;
    }
    return kOk;
}

void run_plugin_programs(DalProcess* p) {
    while (Program* program = plugin_program()) {
        // The loop goes on after an error so that the queue is emptied and the remaining programs
        // are freed.
        if (p->result.error_flag) {
            free_program(program);
            continue;
        }
        if (!compile_program(p, program, 0)) {
            free_program(program);
            continue;
        }
        // The program is freed here only when compiling fails, not once it has been offered to
        // push_executable.
        if (vm::push_executable(program, 0) && vm::start_running()) run_and_buffer_output(p);
    }
}

int16_t submit_clone_program() {
    DalProcess* p = current.process;
    const char* text = proc_clone.replay_text;
    // Without kept text there is nothing to replay, which counts as success.
    if (text == nullptr || text[0] == '\0') return kOk;
    Program* program = create_program(text, -1, 1);
    if (program == nullptr) return kOutOfMemory;
    int16_t code = send_text(p, program, text, -1, 0);
    if (code != kOk) {
        free_program(program);
        return code;
    }
    if (!compile_program(p, program, 0)) {
        free_program(program);
        return p->result.error;
    }
    if (vm::push_executable(program, 0) && vm::start_running()) run_and_buffer_output(p);
    // Errors raised while the program runs are read from the process's result, as the run itself
    // is not checked.
    return p->result.error_flag ? p->result.error : kOk;
}

}  // namespace qx
