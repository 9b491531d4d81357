// The optimiser's entry points: top-level code, methods (selection, fast locals),
// classes and the classes a process holds; its reports; the running-code rule.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/classes/class_record.h"
#include "dal/compiler/instruction.h"
#include "dal/errors/error_control.h"
#include "dal/objects/dal_object.h"
#include "dal/optimizer/optimizer.h"
#include "dal/optimizer/walk_types.h"
#include "dal/procedures/shared_procedure.h"
#include "dal/process/dal_process.h"
#include "dal/process/process_table.h"
#include "dal/process/session_result.h"
#include "dal/symbols/global_access.h"
#include "dal/symbols/symbol.h"
#include "dal/symbols/symbol_directory.h"
#include "dal/vm/call_frames.h"

namespace qx::vm {

namespace {

// With this bit set in the flags of the leading push_locals, optimize_method leaves the method as
// compiled: no walk, locals still reached as before.
constexpr uint64_t kPushLocalsKeep = 0x20;

// Opens a run: the options and a clean error flag hold for every method walked until end_run. The
// name goes into reports and is cut to 39 characters and a NUL.
void start_run(const char* name, uint32_t options) {
    vmo.options = options;
    vmo.error = 0;
    vmo.line = 0;
    std::snprintf(vmo.name, sizeof vmo.name, "%s", name != nullptr ? name : "");
    vmo.depth = 0;
    vmo.local_count = 0;
}

// The type arrays grow during a run and are kept from one method to the next, so they are freed
// once here. The pointers must become null, since the next run hands vmo.local_types to realloc
// again.
void end_run() {
    std::free(vmo.local_types);
    std::free(vmo.stack);
    vmo.local_types = nullptr;
    vmo.stack = nullptr;
    vmo.local_count = 0;
    vmo.stack_capacity = 0;
    vmo.depth = 0;
}

// Follows the frames from the newest to the oldest. A method is matched by the SharedCode of the
// frame's procedure, which may be null, and top-level code by the frame's executable.
bool process_runs(DalProcess* p, const void* code, bool procedure) {
    if (p == nullptr) return false;
    for (CallFrame* f = p->frame; f != nullptr; f = previous_frame(f)) {
        if (procedure && frame_procedure(f) != nullptr && frame_procedure(f)->code == code)
            return true;
        if (!procedure && frame_executable(f) == code) return true;
    }
    return false;
}

// A method walked before: its global accesses are resolved anew by name, since indexes
// may have been given out since (a process that declared the global later has none).
int refresh_global_indexes(Instruction* first) {
    for (Instruction* i = first; i != nullptr; i = i->next) {
        if (i->op != kOpLoadGlobalvar && i->op != kOpSetGlobalvar) continue;
        const char* name = operand_pointer<char>(i->b);
        if (name == nullptr || !global_access_possible(name)) continue;
        const Symbol* running = find_global_symbol(current.process->globals, name);
        // An index that already leads to the running process's own symbol stays. Otherwise it may
        // belong to a symbol of another process, or to none, and is looked up again below.
        if (running != nullptr && global_by_index(operand_value(i->a)) == running) continue;
        i->a = value_operand(vmo_access_index(name));
    }
    return 1;
}

// Callback for do_thing_to_globals: 1 means go on, 0 that a report was made. A global that holds
// no class object (plain data, a null value, an instance) counts as done.
int each_class(Symbol* symbol, void*) {
    Literal* value = is_data_symbol(symbol) ? symbol->value : nullptr;
    if (value == nullptr || !literal_is_object(value) || literal_is_null(value)) return 1;
    DalObject* object = literal_object(value);
    if (object == nullptr || object->kind != kObjectClass) return 1;
    return optimize_class(object);
}

}  // namespace

void vmo_report(int16_t code, const char* item, uint32_t bit) {
    // A suppressed report leaves vmo.error at 0, so the walk goes on. With options 0x60, for
    // example, kNoSuchSymbol (0x20) and kCaseMismatch (0x40) are silent, while a call with bit 0
    // still reports.
    if (bit != 0 && (vmo.options & bit) != 0) return;
    vmo.error = 1;
    register_error(code, 0, vmo.name, vmo.line, kErrorClassClient, item, nullptr);
    i_raise_error(1);
}

bool code_is_running(const void* code, bool procedure) {
    for (uint16_t slot = 0; process != nullptr && slot < maximum_processes; ++slot)
        if (process_runs(process[slot], code, procedure)) return true;
    // The clone and the current process are asked besides the table, so their frames count whether
    // or not they hold a slot there.
    return process_runs(proc_clone.process, code, procedure) ||
           process_runs(current.process, code, procedure);
}

// With no class and no method, "this" and "super" are reported as unknown symbols and walk_name
// leaves plain loads and stores of names to its caller.
int optimize_executable_code(const char* name, Instruction* first, uint32_t options) {
    start_run(name, options);
    const int ok = optimize_code(nullptr, nullptr, first, 0);
    end_run();
    return ok;
}

// Returns 1 also when there is nothing to do: no code, native code, an inherited method (walked
// with the class that owns it) or code compiled by another process. Only a report gives 0.
int optimize_method(DalObject* class_object, Symbol* method) {
    SharedProcedure* procedure = method != nullptr ? method->procedure : nullptr;
    SharedCode* code = procedure != nullptr ? procedure->code : nullptr;
    if (code == nullptr || code->first == nullptr || code->native != nullptr) return 1;
    if (method->code_class != class_object || (method->member_flags & kMemberInherited)) return 1;
    if (current.process == nullptr || code->slot != current.process->slot) return 1;
    if (code->optimized) return refresh_global_indexes(code->first);
    // This test must come before the mark: a method skipped because it runs stays unmarked, and a
    // later run can still walk it.
    if (code_is_running(code, true)) return 1;
    // Marked before the walk, so a method whose walk stops at a report is not walked a second
    // time.
    code->optimized = 1;
    Instruction* first = code->first;
    int rewrite = 0;
    if (first->op == kOpPushLocals) {
        const auto flags = static_cast<uint64_t>(operand_value(first->b));
        if (flags & kPushLocalsKeep) return 1;
        // Only a push_locals without flags is taken out of the list: its first operand becomes the
        // arity and fast_locals is set in its place. With other flags it stays, and the walk is
        // told not to rewrite locals.
        if (flags == 0 && first->next != nullptr) {
            code->first = first->next;
            code->arity = static_cast<int32_t>(operand_value(first->a));
            code->fast_locals = 1;
            // The successor and the arity have been read from the instruction by now; nothing may
            // use first after this.
            free_memory(first);
            rewrite = 1;
        }
    }
    std::snprintf(vmo.name, sizeof vmo.name, "%s", code->source);
    vmo.depth = 0;
    vmo.local_count = 0;
    int32_t slot = 0;
    // Local slots start with the inputs in declared order: three inputs fill slots 0, 1 and 2 and
    // leave local_count at 3. The array of the method before is reused through realloc.
    for (const InputListNode* input = procedure->inputs; input != nullptr; input = input->next) {
        DeclaredType* grown = static_cast<DeclaredType*>(std::realloc(
            vmo.local_types, sizeof(DeclaredType) * static_cast<size_t>(slot + 1)));
        // The old block is still held by vmo.local_types, so end_run can free it.
        if (grown == nullptr) {
            vmo_report(kOutOfMemory, nullptr, 0);
            return 0;
        }
        vmo.local_types = grown;
        vmo.local_types[slot++] = input->type;
        vmo.local_count = slot;
    }
    // The list is taken from code->first because first may have been freed above.
    return optimize_code(class_object, method, code->first, rewrite);
}

int optimize_class(DalObject* class_object) {
    const ClassRecord* record = class_record(class_object);
    if (record == nullptr) return 1;
    // The error flag is tested as well as the result, so no further method is started once a
    // report has been made.
    for (uint32_t i = 0; i < record->method_count && !vmo.error; ++i)
        if (record->methods[i] != nullptr && !optimize_method(class_object, record->methods[i]))
            return 0;
    return vmo.error ? 0 : 1;
}

int optimize_symbol(Symbol* symbol) {
    return each_class(symbol, nullptr);
}

int optimize_loaded_code(uint32_t options) {
    DalProcess* p = current.process;
    if (p == nullptr || p->globals == nullptr) return 1;
    start_run("", options);
    // All classes share one run. The empty name given to start_run is replaced by each walked
    // method's source name.
    do_thing_to_globals(p, each_class, nullptr);
    const int ok = vmo.error ? 0 : 1;
    end_run();
    return ok;
}

}  // namespace qx::vm
