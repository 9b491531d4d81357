// Calls by name and of built-in functions: 18 call_func (operand a the name, b the
// number of arguments, the sub-code the call mode) and 20 sys_call (operand a the
// built-in function). The arguments are taken off the stack as a list first; a call
// that fails pushes one null entry as its result (dal/vm/calls.h).
#include "common/base/result_code.h"
#include "dal/classes/instances.h"
#include "dal/compiler/instruction.h"
#include "dal/errors/runtime_errors.h"
#include "dal/objects/object_access.h"
#include "dal/procedures/shared_procedure.h"
#include "dal/process/dal_process.h"
#include "dal/symbols/symbol_lookup.h"
#include "dal/vm/calls.h"
#include "dal/vm/member_access.h"
#include "dal/vm/opcodes/opcodes.h"
#include "dal/vm/value_stack.h"

namespace qx::vm {

namespace {

// The n arguments as a list; false (a null entry pushed) when they cannot be listed.
bool take_arguments(DalProcess* p, int64_t n, LiteralListNode** arguments) {
    *arguments = nullptr;
    if (n <= 0) return true;
    *arguments = pop_literal_list(static_cast<uint32_t>(n));
    if (*arguments != nullptr) return true;
    fast_push(p, nullptr);
    return false;
}

Instruction* refuse(int16_t code, const char* name, LiteralListNode* arguments, Instruction* next) {
    i_error_with_item(code, name);
    free_literal_list(arguments);
    fast_push(current.process, nullptr);
    return next;
}

// A private method is called only from code whose owner is typed as its class (for a
// static method, an owner that is that class itself).
bool private_allowed(const Symbol* method) {
    const Literal* caller = caller_owner();
    const DalObject* caller_object = this_object(caller);
    if (caller_object == nullptr) return false;
    if (caller_object->kind == kObjectClass && caller_object == method->code_class) return true;
    return typed_class(caller) == method->code_class;
}

}  // namespace

Instruction* int_cmd_call_func() {
    Instruction* instruction = current.instruction;
    DalProcess* p = current.process;
    const char* name = operand_pointer<char>(instruction->a);
    LiteralListNode* arguments = nullptr;
    if (!take_arguments(p, operand_value(instruction->b), &arguments)) return instruction->next;
    Literal* owner = nullptr;
    Symbol* symbol = find_method(0, name, arguments, &owner);
    if (symbol == nullptr) return refuse(kNoSuchSymbol, name, arguments, instruction->next);
    if (symbol->kind != kSymbolCode || symbol->procedure == nullptr)
        return refuse(kSymbolNotExecutable, name, arguments, instruction->next);
    if ((symbol->flags & kModifierPrivate) && symbol->code_class != nullptr &&
        !private_allowed(symbol))
        return refuse(kMemberIsPrivate, name, arguments, instruction->next);
    // A method found through "this" runs with an owner; a procedure without.
    DalObject* class_object =
        owner != nullptr || (symbol->flags & kModifierStatic) ? symbol->code_class : nullptr;
    return call_function(instruction->next, symbol->procedure, class_object,
                         static_cast<int16_t>(symbol->flags), arguments, owner, instruction->sub);
}

Instruction* int_cmd_sys_call() {
    Instruction* instruction = current.instruction;
    DalProcess* p = current.process;
    LiteralListNode* arguments = nullptr;
    if (!take_arguments(p, operand_value(instruction->b), &arguments)) return instruction->next;
    const auto function = reinterpret_cast<NativeFunction>(instruction->a.pointer);
    // As a call by name: a function that pushes a frame makes its first instruction the
    // saved one, which is where execution goes on.
    p->saved_instruction = instruction->next;
    fast_push(p, nullptr);
    Literal* result = function != nullptr ? function(nullptr, arguments) : nullptr;
    if (function == nullptr) free_literal_list(arguments);
    if (result != nullptr) set_top_value(1, result);
    return p->saved_instruction;
}

}  // namespace qx::vm
