#include "dal/vm/calls.h"

#include "common/base/result_code.h"
#include "dal/compiler/instruction.h"
#include "dal/errors/runtime_errors.h"
#include "dal/literals/object_literals.h"
#include "dal/objects/object_access.h"
#include "dal/procedures/shared_procedure.h"
#include "dal/process/dal_process.h"
#include "dal/services/library_services.h"
#include "dal/symbols/symbol_lookup.h"
#include "dal/vm/call_frames.h"
#include "dal/vm/value_stack.h"
#include "values/dal_services.h"
#include "values/literal_algebra.h"

namespace qx::vm {

namespace {

// Rule 2; the error has been raised (or is raised here when code is not 0).
Instruction* call_failed(int16_t code, LiteralListNode* arguments,
                         Instruction* return_instruction) {
    if (code != 0) i_error(code);
    free_literal_list(arguments);
    fast_push(current.process, nullptr);
    return return_instruction;
}

bool results_fit(uint8_t mode, int32_t results, bool builtin) {
    if (mode & kCallNoCheck) return true;
    switch (mode) {
        case kCallNoResult:
            return results == 0;
        case kCallOneResult:
            return builtin || results == 1;
        case kCallSomeResults:
            return builtin || results > 0;
        default:
            return true;
    }
}

Instruction* call_builtin(Instruction* return_instruction, SharedProcedure* procedure,
                          LiteralListNode* arguments, Literal* instance, uint8_t mode,
                          int32_t results) {
    DalProcess* p = current.process;
    p->saved_instruction = return_instruction;
    const uint8_t wanted = mode & static_cast<uint8_t>(~kCallNoCheck);
    const bool placeholder = results > 0 || wanted == kCallOneResult || wanted == kCallSomeResults;
    if (placeholder) fast_push(p, nullptr);
    // The function may run DAL code that drops the symbol: the procedure stays alive.
    reference_code(procedure);
    Literal* result = procedure->code->native(instance, arguments);
    dereference_code(procedure);
    if (result != nullptr) {
        if (placeholder)
            set_top_value(1, result);
        else
            free_literal(result);
    }
    // A function that pushed a frame (an executable's run, an asynchronous method) has
    // made its first instruction the saved one.
    return p->saved_instruction;
}

// A function of a native plug-in (a body with neither instructions nor a built-in
// function). The plug-in may place programs before the continuation; they run before
// the caller goes on, above the results, so their frames' values start above them.
Instruction* call_plugin(Instruction* return_instruction, SharedProcedure* procedure,
                         LiteralListNode* arguments, uint8_t mode, int32_t results) {
    DalProcess* p = current.process;
    p->saved_instruction = return_instruction;
    const size_t frames_before = p->call_stack_size;
    Instruction* continuation = return_instruction;
    // The plug-in may run DAL code that drops the symbol: the procedure stays alive.
    reference_code(procedure);
    LiteralListNode* list = call_native_func(p->slot, procedure->code->name,
                                             &procedure->plugin_id, arguments,
                                             procedure->outputs, &continuation);
    dereference_code(procedure);
    int32_t pushed = 0;
    while (list != nullptr) {
        fast_push(p, get_literal_list(&list));
        ++pushed;
    }
    // A failed call leaves null entries where its results were due.
    const uint8_t wanted = mode & static_cast<uint8_t>(~kCallNoCheck);
    const int32_t due = results > 0 ? results
                        : (wanted == kCallOneResult || wanted == kCallSomeResults) ? 1
                                                                                    : 0;
    for (; pushed < due; ++pushed) fast_push(p, nullptr);
    for (CallFrame* frame = p->frame;
         frame != nullptr && pushed > 0 && frame_offset(frame) >= frames_before;
         frame = previous_frame(frame)) {
        frame->value_base += pushed;
    }
    p->saved_instruction = continuation;
    return continuation;
}

// The owner a method's frame gets: the class alone for a static method, else the
// instance typed as the method's class. Null after an error (raised).
Literal* method_owner(DalObject* class_object, int16_t method_flags, Literal* instance) {
    if (method_flags & kModifierStatic) return new_object_literal(nullptr, class_object);
    DalObject* object = this_object(instance);
    if (object == nullptr) {
        i_error(kValueIsNull);
        return nullptr;
    }
    return new_object_literal(class_object, object);
}

// Code with fast locals: the argument converted to the parameter's type in an
// anonymous typed slot. False after the conversion failed (raised).
bool bind_fast_local(int32_t index, const DeclaredType* type, Literal* value) {
    LocalSlot* slot = &frame_slots(current.process->frame)[index];
    slot->typed = 1;
    slot->type = *type;
    reference_type(&slot->type);
    if (value == nullptr) return true;
    value = ext_convert_literal(&slot->type, value);
    if (value == nullptr) return false;
    count_literal(value);
    slot->value = value;
    return true;
}

}  // namespace

bool check_call_mode(uint8_t mode, const SharedProcedure* procedure) {
    return results_fit(mode, output_list_size(procedure->outputs),
                       procedure->code != nullptr && procedure->code->native != nullptr);
}

Instruction* call_function(Instruction* return_instruction, SharedProcedure* procedure,
                           DalObject* class_object, int16_t method_flags,
                           LiteralListNode* arguments, Literal* instance, uint8_t mode) {
    DalProcess* p = current.process;
    const SharedCode* code = procedure->code;
    const bool builtin = code->native != nullptr;
    const int32_t results = output_list_size(procedure->outputs);
    if (!check_call_mode(mode, procedure))
        return call_failed(kWrongResultCount, arguments, return_instruction);
    if (builtin)
        return call_builtin(return_instruction, procedure, arguments, instance, mode, results);
    if (code->first == nullptr)
        return call_plugin(return_instruction, procedure, arguments, mode, results);
    Literal* owner = nullptr;
    if (class_object != nullptr) {
        owner = method_owner(class_object, method_flags, instance);
        if (owner == nullptr) return call_failed(0, arguments, return_instruction);
    }
    if (!push_symbol_stack(procedure, nullptr, static_cast<int32_t>(p->stack.count),
                           return_instruction, kFrameScope, method_flags, owner, code->arity))
        return call_failed(0, arguments, return_instruction);
    int32_t slot = 0;
    for (const InputListNode* input = procedure->inputs; arguments != nullptr; ++slot) {
        Literal* value = get_literal_list(&arguments);
        if (input == nullptr) {
            free_literal(value);
            continue;
        }
        DeclaredType type = input->type;
        const char* name = input->name;
        input = input->next;
        if (code->fast_locals) {
            if (!bind_fast_local(slot, &type, value)) {
                pop_symbol_stack(nullptr);
                return call_failed(0, arguments, return_instruction);
            }
            continue;
        }
        if (value != nullptr && declare_local_data_symbol(name, 0, &type, value, slot) == nullptr) {
            pop_symbol_stack(nullptr);
            return call_failed(0, arguments, return_instruction);
        }
    }
    p->saved_instruction = code->first;
    return code->first;
}

}  // namespace qx::vm
