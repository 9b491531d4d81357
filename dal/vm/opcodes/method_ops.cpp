// Methods and constructors: 17 call_meth, 19 call_cons, 21 vir_meth, 22 this_meth and
// 92 async_call.
//
// A method call looks the method up in the instance's own class, so an overriding
// method runs whatever class the value is typed with. Through a class object a static
// method is called without instance, and a non-static one only from code of that class
// or a subclass, on the caller's own object. Protected and private methods are called
// only on the caller's own object, private ones only from code typed as the class that
// defines them (-16028, -16029). Every failed call releases what it took and pushes one
// null entry as its result.
#include "common/base/result_code.h"
#include "dal/classes/class_members.h"
#include "dal/classes/class_record.h"
#include "dal/classes/instances.h"
#include "dal/errors/runtime_errors.h"
#include "dal/literals/object_literals.h"
#include "dal/objects/object_access.h"
#include "dal/procedures/shared_procedure.h"
#include "dal/process/dal_process.h"
#include "dal/symbols/symbol.h"
#include "dal/vm/async_calls.h"
#include "dal/vm/call_frames.h"
#include "dal/vm/calls.h"
#include "dal/vm/dispatch.h"
#include "dal/vm/member_access.h"
#include "dal/vm/opcodes/opcodes.h"
#include "dal/vm/value_stack.h"
#include "values/dal_services.h"

namespace qx::vm {

namespace {

// A count of 0 succeeds with a null list, so callers must test the returned bool and not the list.
// False means that arguments were due but no list came back.
bool take_arguments(int64_t n, LiteralListNode** arguments) {
    *arguments = nullptr;
    if (n <= 0) return true;
    *arguments = pop_literal_list(static_cast<uint32_t>(n));
    return *arguments != nullptr;
}

// The common exit of a failed call. Code 0 raises nothing here and is for callers whose failing
// step reports its own error. The arguments and the object are released and one null entry takes
// the place of the result, so execution can go on at next with the stack the compiler expects.
Instruction* failed(int16_t code, const char* item, LiteralListNode* arguments, Literal* object,
                    Instruction* next) {
    if (code != 0) {
        if (item != nullptr)
            i_error_with_item(code, item);
        else
            i_error(code);
    }
    free_literal_list(arguments);
    free_literal(object);
    fast_push(current.process, nullptr);
    return next;
}

bool is_static(const Symbol* method) {
    return (method->flags & kModifierStatic) != 0;
}

// -16028 / -16029 for a protected or private method the caller may not call.
int16_t refused_visibility(const Symbol* method, const DalObject* target, const Literal* caller) {
    const uint16_t hidden = method->flags & (kModifierProtected | kModifierPrivate);
    if (hidden == 0) return 0;
    const int16_t code = (hidden & kModifierPrivate) ? kMemberIsPrivate : kMemberIsProtected;
    const DalObject* caller_object = this_object(caller);
    // The objects are compared, not their classes: a protected method of another instance is
    // refused even when both instances have the same class.
    if (caller_object == nullptr || caller_object != target) return code;
    // If B derives from A, a private method of A may run on a B object from code typed as A, but
    // code typed as B is refused although the object is its own.
    if ((hidden & kModifierPrivate) && typed_class(caller) != method->code_class) return code;
    return 0;
}

// The owner a frame of the method gets: the class alone for a static method, else the
// instance typed as the method's class. Null after -10112.
Literal* owner_for(const Symbol* method, Literal* instance) {
    if (is_static(method)) return new_object_literal(nullptr, method->code_class);
    // The instance is typed anew as the class that defines the method, so later private checks
    // made from the method's code compare against that class.
    return new_object_literal(method->code_class, this_object(instance));
}

// Ops 21 and 22: a frame at `base` for the method whose n arguments lie on top of the
// stack, copied into typed slots without conversion; the values from `base` up are
// dropped.
Instruction* run_by_slot(Symbol* method, Literal* instance, int32_t base, int64_t n) {
    Instruction* instruction = current.instruction;
    DalProcess* p = current.process;
    SharedProcedure* procedure = method->procedure;
    // The arguments, and for op 21 the object too, are still on the stack at this point, so it is
    // cut to base before the null result is pushed.
    if (procedure == nullptr || procedure->code == nullptr) {
        cut_value_stack(static_cast<uint32_t>(base));
        return failed(kSymbolNotExecutable, method->name, nullptr, nullptr, instruction->next);
    }
    // Code that names its parameters (not fast locals) and built-ins take the arguments
    // as a call by name gives them.
    if (procedure->code->native != nullptr || !procedure->code->fast_locals) {
        // Only compiled code has its argument count checked here; a built-in gets the list as it
        // is.
        if (procedure->code->native == nullptr && n > input_list_size(procedure->inputs)) {
            cut_value_stack(static_cast<uint32_t>(base));
            return failed(kWrongParameterCount, nullptr, nullptr, nullptr, instruction->next);
        }
        LiteralListNode* arguments = nullptr;
        if (!take_arguments(n, &arguments))
            return failed(0, nullptr, nullptr, nullptr, instruction->next);
        // For op 21 the instance can be the literal lying at base. The extra count keeps it alive
        // through the cut and the call, and is given back once call_function returns.
        count_literal(instance);
        cut_value_stack(static_cast<uint32_t>(base));
        Instruction* next = call_function(instruction->next, procedure, method->code_class,
                                          static_cast<int16_t>(method->flags), arguments, instance,
                                          instruction->sub);
        free_referenced_literal(instance);
        return next;
    }
    // Made while the instance is still on the stack, because the cut further down may release it.
    Literal* owner = owner_for(method, instance);
    if (owner == nullptr ||
        !push_symbol_stack(procedure, nullptr, base, instruction->next, kFrameScope,
                           static_cast<int16_t>(method->flags), owner, procedure->code->arity)) {
        cut_value_stack(static_cast<uint32_t>(base));
        return failed(0, nullptr, nullptr, nullptr, instruction->next);
    }
    // Tested after the frame exists because its slot count is part of the test; a refusal
    // therefore has to pop the frame before cutting the stack. Fewer arguments than parameters are
    // accepted: the remaining slots get no value, which int_cmd_itest reads as not passed.
    if (n > input_list_size(procedure->inputs) || n > p->frame->slot_count) {
        pop_symbol_stack(nullptr);
        cut_value_stack(static_cast<uint32_t>(base));
        return failed(kWrongParameterCount, nullptr, nullptr, nullptr, instruction->next);
    }
    const InputListNode* input = procedure->inputs;
    for (int64_t i = 0; i < n; ++i, input = input->next) {
        LocalSlot* slot = &frame_slots(p->frame)[i];
        slot->typed = 1;
        slot->type = input->type;
        // The slot's type is a copy of the parameter's and refers to the same things, so it takes
        // a reference of its own.
        reference_type(&slot->type);
        // Positions count from 1 at the top. With n = 3, slot 0 reads position 3, the argument
        // pushed first, and slot 2 reads position 1, the last.
        slot->value = get_top_value(static_cast<uint32_t>(n - i));
        // The slot and the stack share the literal for a moment; this count keeps it alive when
        // the cut below drops the stack's entry.
        count_literal(slot->value);
    }
    cut_value_stack(static_cast<uint32_t>(base));
    // Execution continues inside the method. The way back, the instruction after the call, was
    // stored in the frame by push_symbol_stack.
    p->saved_instruction = procedure->code->first;
    return procedure->code->first;
}

// Gives null for an index outside 0 to method_count - 1 and for a class without a record, so both
// callers turn a bad index into an error rather than a read past the table.
Symbol* method_at(const DalObject* class_object, int64_t index) {
    const ClassRecord* record = class_record(class_object);
    if (record == nullptr || index < 0 || index >= record->method_count) return nullptr;
    return record->methods[index];
}

// The name operand of ops 17 and 19 ("" when an instruction carries none).
const char* name_of(const Instruction* instruction) {
    const char* name = operand_pointer<char>(instruction->a);
    return name != nullptr ? name : "";
}

}  // namespace

Instruction* int_cmd_call_meth() {
    Instruction* instruction = current.instruction;
    DalProcess* p = current.process;
    const char* name = name_of(instruction);
    LiteralListNode* arguments = nullptr;
    // The object lies below the arguments. When they cannot be taken it is popped here as well, so
    // the failed call still leaves exactly one entry.
    if (!take_arguments(operand_value(instruction->b), &arguments)) {
        free_literal(fast_pop(p));
        fast_push(p, nullptr);
        return instruction->next;
    }
    Literal* object = fast_pop(p);
    DalObject* target = this_object(object);
    if (target == nullptr)
        return failed(kValueIsNull, nullptr, arguments, object, instruction->next);
    Literal* caller = caller_owner();
    Symbol* method = nullptr;
    Literal* instance = object;
    // Through a class object the method is first sought in that class itself. A static method runs
    // with the class object as its instance; a non-static one needs a caller that has an instance
    // of this class or of a subclass.
    if (target->kind == kObjectClass) {
        method = find_class_method(target, name, arguments);
        if (method != nullptr && is_static(method)) {
            // The call goes through the class and not through the caller's own object, so a hidden
            // static method is refused whoever calls.
            if (method->flags & (kModifierProtected | kModifierPrivate))
                return failed(
                    (method->flags & kModifierPrivate) ? kMemberIsPrivate : kMemberIsProtected,
                    name, arguments, object, instruction->next);
        } else if (method != nullptr && this_object(caller) != nullptr &&
                   this_object(caller)->kind != kObjectClass &&
                   is_subclass_of(typed_class(caller), target)) {
            if ((method->flags & kModifierPrivate) && typed_class(caller) != method->code_class)
                return failed(kMemberIsPrivate, name, arguments, object, instruction->next);
            // Code of B, derived from A, that calls m through class A runs A's m on its own B
            // instance. The lookup started at A, so an override in B is not chosen.
            instance = caller;
        } else {
            // Clearing the method sends the call on to the general lookup below, which searches
            // the class of the class object instead.
            method = nullptr;
        }
    }
    if (method == nullptr) {
        // The search starts at the object's own class and not at the class its literal is typed
        // with; this is what lets an override win.
        method = find_class_method(target->class_object, name, arguments);
        if (method == nullptr)
            return failed(kMethodPrototypeNotFound, name, arguments, object, instruction->next);
        if (const int16_t code = refused_visibility(method, target, caller))
            return failed(code, name, arguments, object, instruction->next);
    }
    // A name can be found and still have nothing to run. This is tested before the call because
    // call_function is handed the procedure directly.
    if (method->kind != kSymbolCode || method->procedure == nullptr)
        return failed(kSymbolNotExecutable, name, arguments, object, instruction->next);
    // The argument list is handed over with the call, so only the object is left to free. The
    // instance may be that same object, which is why it is freed after the call, or the caller's
    // owner, which is not this handler's to free.
    Instruction* next =
        call_function(instruction->next, method->procedure, method->code_class,
                      static_cast<int16_t>(method->flags), arguments, instance, instruction->sub);
    free_literal(object);
    return next;
}

Instruction* int_cmd_call_cons() {
    Instruction* instruction = current.instruction;
    DalProcess* p = current.process;
    const char* name = name_of(instruction);
    LiteralListNode* arguments = nullptr;
    if (!take_arguments(operand_value(instruction->b), &arguments)) {
        fast_push(p, nullptr);
        return instruction->next;
    }
    // A null class gives code 0 to failed, which then adds no error of its own.
    DalObject* class_object = use_class_symbol(name);
    if (class_object == nullptr) return failed(0, nullptr, arguments, nullptr, instruction->next);
    // Constructors are kept among the methods under the name "this" and are chosen by their
    // arguments like other methods.
    Symbol* constructor = find_class_method(class_object, "this", arguments);
    // A class without a matching constructor can still be instantiated, provided that no arguments
    // were given.
    if (constructor == nullptr && arguments != nullptr)
        return failed(kMethodPrototypeNotFound, name, arguments, nullptr, instruction->next);
    DalObject* instance = new_instance(class_object, 0);
    if (instance == nullptr) return failed(0, nullptr, arguments, nullptr, instruction->next);
    Literal* literal = new_object_literal(class_object, instance);
    // Gives up the reference held since new_instance; from here on the literal keeps the instance
    // alive. It comes before the null test so that the reference is also given up when no literal
    // could be made.
    dereference_object(instance);
    if (literal == nullptr) return failed(0, nullptr, arguments, nullptr, instruction->next);
    // There is no constructor code to run, so the new object itself is the result and any
    // arguments are released unused.
    if (constructor == nullptr || (constructor->member_flags & kMemberDummy) ||
        constructor->procedure == nullptr) {
        free_literal_list(arguments);
        fast_push(p, literal);
        return instruction->next;
    }
    Instruction* next = call_function(
        instruction->next, constructor->procedure, constructor->code_class,
        static_cast<int16_t>(constructor->flags), arguments, literal, instruction->sub);
    // Freed only after the call, since the constructor is started with this literal as its
    // instance.
    free_literal(literal);
    return next;
}

Instruction* int_cmd_vir_meth() {
    Instruction* instruction = current.instruction;
    DalProcess* p = current.process;
    const int64_t n = operand_value(instruction->b);
    const auto height = static_cast<int64_t>(p->stack.count);
    // The object and its n arguments must all lie within the current frame. With height 10 and
    // frame base 6, n = 3 needs 4 values and passes, giving base 6; n = 4 would reach into the
    // caller's values and is refused.
    if (n < 0 || n + 1 > height - frame_base())
        return failed(kWrongParameterCount, nullptr, nullptr, nullptr, instruction->next);
    const auto base = static_cast<int32_t>(height - n - 1);
    // Read in place below the arguments and not popped: run_by_slot drops it together with them
    // when it cuts the stack to base.
    Literal* object = get_top_value(static_cast<uint32_t>(n + 1));
    DalObject* target = this_object(object);
    const DalObject* class_object = target != nullptr && target->kind == kObjectClass
                                        ? target
                                        : (target != nullptr ? target->class_object : nullptr);
    // The index is looked up in the table of the object's own class, whatever class the literal is
    // typed with.
    Symbol* method = method_at(class_object, operand_value(instruction->a));
    Literal* instance = object;
    if (method != nullptr && target != nullptr && target->kind == kObjectClass &&
        !is_static(method)) {
        // A non-static method reached through a class object runs on the caller's own object.
        // Without a caller owner the method is dropped, which ends in the kNoSuchSymbol error
        // below.
        instance = caller_owner();
        if (instance == nullptr) method = nullptr;
    }
    // A null object and an unknown method raise different errors. The instruction carries an index
    // and no name, so "this" stands as the error's item.
    if (target == nullptr || method == nullptr) {
        cut_value_stack(static_cast<uint32_t>(base));
        return failed(target == nullptr ? kValueIsNull : kNoSuchSymbol,
                      target == nullptr ? nullptr : "this", nullptr, nullptr, instruction->next);
    }
    return run_by_slot(method, instance, base, n);
}

Instruction* int_cmd_this_meth() {
    Instruction* instruction = current.instruction;
    DalProcess* p = current.process;
    const int64_t n = operand_value(instruction->b);
    const auto height = static_cast<int64_t>(p->stack.count);
    if (n < 0 || n > height - frame_base())
        return failed(kWrongParameterCount, nullptr, nullptr, nullptr, instruction->next);
    // No object lies under the arguments here, as the instance comes from the caller's frame. With
    // height 10 and n = 3 the base is 7, where op 21 would take 6.
    const auto base = static_cast<int32_t>(height - n);
    Literal* owner = caller_owner();
    // The owner's own class, as a call by name finds an override (a class object for a
    // static method's owner).
    const DalObject* object = this_object(owner);
    const DalObject* class_object =
        object != nullptr && object->kind != kObjectClass ? object->class_object : object;
    Symbol* method = method_at(class_object, operand_value(instruction->a));
    // A null owner is caught here too, before run_by_slot would use it as the instance.
    if (owner == nullptr || method == nullptr) {
        cut_value_stack(static_cast<uint32_t>(base));
        return failed(kNoSuchSymbol, "this", nullptr, nullptr, instruction->next);
    }
    return run_by_slot(method, owner, base, n);
}

Instruction* int_cmd_async_call() {
    Instruction* instruction = current.instruction;
    DalProcess* p = current.process;
    // Everything the stub holds is read before halt frees it.
    const auto continuation = reinterpret_cast<AsyncContinuation>(instruction->a.pointer);
    const CallFrame* frame = p->frame;
    const uint32_t base = frame != nullptr ? static_cast<uint32_t>(frame->value_base) : 0;
    DalObject* object = frame != nullptr ? this_object(frame->owner) : nullptr;
    // The frame's owner may hold the last reference to the object. This one keeps the object alive
    // past pop_symbol_stack for the continuation, and is given back at the end.
    if (object != nullptr) reference_object(object);
    LiteralListNode* results = nullptr;
    // Everything above the frame's base is a result of the finished call. The values are taken
    // into a list before the frame goes, because the base is known only from the frame.
    if (p->stack.count > base) results = pop_literal_list(p->stack.count - base);
    cut_value_stack(base);
    Instruction* back = nullptr;
    pop_symbol_stack(&back);
    // Execution resumes one instruction after the one the frame gives back. That place is also
    // saved in the process before the continuation runs.
    Instruction* next = back != nullptr ? back->next : nullptr;
    p->saved_instruction = next;
    Literal* result = continuation != nullptr ? continuation(object, results) : nullptr;
    // The results go to the continuation when there is one; otherwise nobody takes them and they
    // are freed here.
    if (continuation == nullptr) free_literal_list(results);
    // A result replaces the entry on top of the stack, or is pushed when the stack is empty; a
    // null result leaves the stack as it is.
    if (result != nullptr) {
        if (p->stack.count > 0)
            set_top_value(1, result);
        else
            fast_push(p, result);
    }
    if (object != nullptr) dereference_object(object);
    // With no instruction to go on with, the machine must be told to stop, as the returns in
    // frame_ops.cpp do.
    if (next == nullptr) yield_execution = 1;
    return next;
}

}  // namespace qx::vm
