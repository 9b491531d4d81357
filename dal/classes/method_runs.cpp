/*
 * Runs the initialize, finalize and clone methods of a class on an object, together with the
 * native hook chains. internal_call_method does the actual call: it switches the interpreter
 * context to the object's owner process, runs native code or instructions, and puts the caller's
 * context back. call_initialize runs the hooks before the constructor, and call_clone uses the
 * hooks unless the class has a clone method with instructions. Method results belong to the
 * caller, who frees them.
 */
#include "dal/classes/method_runs.h"

#include "dal/classes/class_record.h"
#include "dal/classes/hook_chains.h"
#include "dal/compiler/instruction.h"
#include "dal/literals/object_literals.h"
#include "dal/objects/object_access.h"
#include "dal/procedures/shared_procedure.h"
#include "dal/process/dal_process.h"
#include "dal/process/process_table.h"
#include "dal/symbols/symbol.h"
#include "dal/vm/function_bridge.h"
#include "values/dal_services.h"

namespace qx::vm {

namespace {

// Rule 1: the process that owns the object, else the clone, else the running one.
DalProcess* owner_process(const DalObject* object) {
    // A negative owner means no process owns the object, and the process table must not be asked
    // for it.
    DalProcess* p = object->owner >= 0 ? process_at(object->owner) : nullptr;
    if (p == nullptr) p = proc_clone.process;
    if (p == nullptr) p = current.process;
    return p;
}

// True for native code as well as for instructions; a dummy method counts as having nothing to
// run.
bool runs_code(const Symbol* method) {
    return method != nullptr && method->kind == kSymbolCode && method->procedure != nullptr &&
           method->procedure->code != nullptr && !(method->member_flags & kMemberDummy);
}

// Narrower than runs_code: the method must consist of instructions, not of a native function.
bool is_dal_code(const Symbol* method) {
    return runs_code(method) && method->procedure->code->native == nullptr &&
           method->procedure->code->first != nullptr;
}

const ClassRecord* record_of_class_of(const DalObject* object) {
    return object != nullptr ? class_record(object->class_object) : nullptr;
}

}  // namespace

Literal* internal_call_method(Symbol* method, DalObject* object) {
    if (!runs_code(method) || object == nullptr) return nullptr;
    DalProcess* owner = owner_process(object);
    if (owner == nullptr) return nullptr;
    const bool is_static = (method->flags & kModifierStatic) != 0;
    // A static method gets a literal with its class but no object. The literal is made before the
    // context is touched, so the return on failure has nothing to restore.
    Literal* self = new_object_literal(method->code_class, is_static ? nullptr : object);
    if (self == nullptr) return nullptr;
    const InterpreterContext saved = current;
    // Another process starts from an empty context holding just the process, so nothing of the
    // caller's running state leaks into it. When the owner is already running, its context is kept
    // for the call.
    if (current.process != owner) {
        current = InterpreterContext{};
        current.process = owner;
    }
    SharedProcedure* procedure = method->procedure;
    Literal* result = nullptr;
    if (procedure->code->native != nullptr) {
        // The extra reference keeps the code alive while it runs, even if the procedure is dropped
        // during the call.
        reference_code(procedure);
        result = procedure->code->native(self, nullptr);
        dereference_code(procedure);
    } else {
        LiteralListNode* results =
            execute_function(procedure, method->code_class, static_cast<int16_t>(method->flags),
                             nullptr, is_static ? nullptr : self);
        // The result is taken out of the list first, so freeing the list does not free it too.
        result = get_literal_list(&results);
        free_literal_list(results);
    }
    free_literal(self);
    current = saved;
    return result;
}

int call_initialize(DalObject* object, int run_constructor) {
    // Only a failed hook makes this return 0. A missing constructor counts as success, and the
    // result of one that ran is thrown away.
    if (!call_sys_init(object)) return 0;
    if (!run_constructor) return 1;
    const ClassRecord* record = record_of_class_of(object);
    if (record == nullptr || !runs_code(record->initialize_method)) return 1;
    free_literal(internal_call_method(record->initialize_method, object));
    return 1;
}

int call_finalize(DalObject* object, int resurrection_check) {
    const ClassRecord* record = record_of_class_of(object);
    Symbol* method = record != nullptr ? record->finalize_method : nullptr;
    if (!runs_code(method)) return kFinalizeNothingRan;
    // Rule 3.
    const DalProcess* owner = owner_process(object);
    if (owner == nullptr || owner->ending) return kFinalizeNothingRan;
    // The count is compared after the self literal and the result are freed, so what they held
    // does not matter. If it was 1 and the method stored the object in a variable that lives on,
    // it is now 2 and the object is reported as resurrected.
    const int32_t before = object->count;
    free_literal(internal_call_method(method, object));
    if (resurrection_check && object->count > before) return kFinalizeResurrected;
    // A native finalize method has run by now but is still reported as kFinalizeNothingRan;
    // kFinalizeRanCode stands for instructions.
    return is_dal_code(method) ? kFinalizeRanCode : kFinalizeNothingRan;
}

DalObject* call_clone(DalObject* object) {
    const ClassRecord* record = record_of_class_of(object);
    Symbol* method = record != nullptr ? record->clone_method : nullptr;
    // The native clone method is the hooks' chain itself; it is also what a class gets
    // whose clone method the library did not supply.
    if (!is_dal_code(method)) return call_sys_clone(object);
    Literal* result = internal_call_method(method, object);
    DalObject* copy = this_object(result);
    // The caller's reference is taken before the result is freed, because that literal may hold
    // the copy's last one. A result without an object gives null.
    if (copy != nullptr) reference_object(copy);
    free_literal(result);
    return copy;
}

}  // namespace qx::vm
