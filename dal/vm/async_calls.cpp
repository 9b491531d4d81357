/*
 * Lets built-in code start a DAL method or constructor and get its results in a continuation. Both
 * entry points push a three-instruction stub as a call frame, then set the process's
 * saved_instruction so that execution goes on in the called code or in the stub's async_call. The
 * continuation is not called here; its address travels as that instruction's operand. The
 * arguments are consumed on success and failure alike, and a failure after the push pops the stub
 * frame again.
 */
#include "dal/vm/async_calls.h"

#include <cstring>

#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/classes/class_members.h"
#include "dal/classes/instances.h"
#include "dal/compiler/instruction.h"
#include "dal/errors/runtime_errors.h"
#include "dal/literals/object_literals.h"
#include "dal/objects/object_access.h"
#include "dal/procedures/executable.h"
#include "dal/procedures/shared_procedure.h"
#include "dal/process/dal_process.h"
#include "dal/symbols/symbol.h"
#include "dal/vm/call_frames.h"
#include "dal/vm/calls.h"
#include "dal/vm/value_stack.h"
#include "values/dal_services.h"

namespace qx::vm {

namespace {

// The zeroed allocation leaves next null, which ends the chain at the last instruction. The line
// is copied from the calling instruction.
Instruction* new_stub_instruction(uint8_t op, Operand a) {
    auto* instruction = static_cast<Instruction*>(calloc_memory(1, sizeof(Instruction)));
    if (instruction == nullptr) return nullptr;
    instruction->op = op;
    instruction->line = current.instruction != nullptr ? current.instruction->line : 0;
    instruction->a = a;
    return instruction;
}

// Rule 1: the stub frame is pushed; its async_call instruction, or null after an error.
Instruction* push_stub(DalObject* owner, AsyncContinuation continuation) {
    Instruction* first = new_stub_instruction(kOpExpr, value_operand(0));
    Instruction* call =
        new_stub_instruction(kOpAsyncCall, pointer_operand(reinterpret_cast<void*>(continuation)));
    Instruction* halt = new_stub_instruction(kOpHalt, value_operand(0));
    if (first == nullptr || call == nullptr || halt == nullptr) {
        free_memory(first);
        free_memory(call);
        free_memory(halt);
        i_error(kOutOfMemory);
        return nullptr;
    }
    first->next = call;
    call->next = halt;
    const Instruction* calling = current.instruction;
    const char* name = "[???]()";
    // Operand a is read as a name only for this contiguous range of ops; otherwise, or when it is
    // null, the default stays.
    if (calling != nullptr && calling->op >= kOpCallMeth && calling->op <= kOpCallCons &&
        calling->a.pointer != nullptr)
        name = operand_pointer<char>(calling->a);
    Executable* stub = new_executable(name, first);
    if (stub == nullptr) {
        i_error(kOutOfMemory);
        return nullptr;
    }
    Literal* owner_literal = owner != nullptr ? new_object_literal(nullptr, owner) : nullptr;
    DalProcess* p = current.process;
    // The current stack height becomes the value base, so whatever is pushed from now on counts as
    // a result: with 12 values on the stack, the 13th is the first result.
    if (!push_symbol_stack(nullptr, stub, static_cast<int32_t>(p->stack.count), current.instruction,
                           kFrameScope, 0, owner_literal, 0))
        return nullptr;
    // The async_call is returned, not the first instruction, because the callers need it as the
    // place the called code returns to.
    return call;
}

}  // namespace

int async_call_method(DalObject* owner, DalObject* target, const char* method_name,
                      LiteralListNode* arguments, AsyncContinuation continuation) {
    Instruction* call = push_stub(owner, continuation);
    if (call == nullptr) {
        free_literal_list(arguments);
        return 0;
    }
    // A null target finds no method and so is reported like an unknown name.
    Symbol* method = target != nullptr
                         ? find_class_method(target->class_object, method_name, arguments)
                         : nullptr;
    if (method == nullptr || method->kind != kSymbolCode || method->procedure == nullptr) {
        i_error_with_item(method == nullptr ? kNoSuchSymbol : kSymbolNotExecutable, method_name);
        free_literal_list(arguments);
        pop_symbol_stack(nullptr);
        return 0;
    }
    Literal* instance = new_object_literal(nullptr, target);
    if (instance == nullptr) {
        free_literal_list(arguments);
        pop_symbol_stack(nullptr);
        return 0;
    }
    // Execution goes on where the call leaves it: the method, or the stub after an
    // error or a built-in method.
    current.process->saved_instruction =
        call_function(call, method->procedure, method->code_class,
                      static_cast<int16_t>(method->flags), arguments, instance, kCallNoCheck);
    free_literal(instance);
    return 1;
}

int async_call_constructor(DalObject* owner, const char* class_name, LiteralListNode* arguments,
                           AsyncContinuation continuation) {
    // Class and constructor are looked up before the stub is pushed, so a failure in either has no
    // frame to pop.
    DalObject* class_object = use_class_symbol(class_name);
    if (class_object == nullptr) {
        free_literal_list(arguments);
        return 0;
    }
    Symbol* constructor = find_class_method(class_object, "this", arguments);
    // A missing constructor is an error only when there are arguments to pass.
    if (constructor == nullptr && arguments != nullptr) {
        free_literal_list(arguments);
        i_error_with_item(kMethodPrototypeNotFound, class_name);
        return 0;
    }
    Instruction* call = push_stub(owner, continuation);
    if (call == nullptr) {
        free_literal_list(arguments);
        return 0;
    }
    DalObject* instance = new_instance(class_object, 0);
    Literal* literal = instance != nullptr ? new_object_literal(class_object, instance) : nullptr;
    // The reference from new_instance is given up whether or not the literal was made; from here
    // on the literal stands for the object.
    if (instance != nullptr) dereference_object(instance);
    if (literal == nullptr) {
        free_literal_list(arguments);
        pop_symbol_stack(nullptr);
        return 0;
    }
    DalProcess* p = current.process;
    // A constructor flagged kMemberDummy counts as none. The object is pushed above the stub's
    // value base, so async_call finds it as the single result; the stack takes the literal, which
    // is therefore not freed here.
    if (constructor == nullptr || (constructor->member_flags & kMemberDummy)) {
        free_literal_list(arguments);
        fast_push(p, literal);
        p->saved_instruction = call;
        return 1;
    }
    p->saved_instruction = call_function(call, constructor->procedure, constructor->code_class,
                                         static_cast<int16_t>(constructor->flags), arguments,
                                         literal, kCallSomeResults);
    free_literal(literal);
    return 1;
}

}  // namespace qx::vm
