// Calls the walk resolves: 18 call_func to 20 sys_call (a built-in of the system) or 22
// this_meth (a method of the current class), 17 call_meth to 21 vir_meth; with the
// checks of call mode, letter case, visibility and prototype.
//
// Invariants (besides those of optimizer.h):
// 1. Ops 21 and 22 find the method by its slot in the table of the object's own class,
//    and copy the arguments into the method's slots without conversion. So a call is
//    rewritten only when the method has DAL code with fast locals, is public, takes
//    every argument without conversion (each known of the parameter's exact type, or a
//    GENERIC parameter), and no hole or private method comes before its slot (a
//    subclass copies the table without them, which would move the slot).
// 2. The result pushed is the method's declared one only for DAL code called for one
//    result; anything else leaves the stack cleared with one unknown.
#include <cstring>
#include <vector>

#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/classes/class_members.h"
#include "dal/classes/class_record.h"
#include "dal/compiler/instruction.h"
#include "dal/literals/literal_lists.h"
#include "dal/objects/dal_object.h"
#include "dal/objects/system_classes.h"
#include "dal/optimizer/walk_types.h"
#include "dal/procedures/shared_procedure.h"
#include "dal/process/dal_process.h"
#include "dal/symbols/symbol.h"
#include "dal/symbols/symbol_directory.h"
#include "dal/vm/calls.h"

namespace qx::vm {

namespace {

// A result declared with this type code takes the type of the first argument.
constexpr uint32_t kResultLikeFirstArgument = 17;

// The argument types of a call, popped; as NULL literals of those types (a null entry
// for an unknown one) for choosing the method by prototype.
struct Arguments {
    std::vector<VmoType> types;
    LiteralListNode* list = nullptr;
    bool complete = true;  // false: the stack did not hold them all
    ~Arguments() { free_literal_list(list); }
};

bool pop_arguments(int64_t n, Arguments* arguments) {
    if (n < 0) n = 0;
    arguments->complete = n <= vmo.depth;
    arguments->types.assign(static_cast<size_t>(n), vmo_unknown());
    for (int64_t k = n - 1; k >= 0; --k) {
        const VmoType t = vmo_pop();
        arguments->types[static_cast<size_t>(k)] = t;
        Literal* literal = nullptr;
        if (!vmo_is_unknown(t)) {
            DeclaredType type = t.type;
            literal = new_literal(&type);
            if (literal == nullptr) {
                vmo_report(kOutOfMemory, nullptr, 0);
                return false;
            }
        }
        if (!add_literal_list(&arguments->list, literal)) {
            vmo_report(kOutOfMemory, nullptr, 0);
            return false;
        }
    }
    if (!arguments->complete) vmo_clear();
    return true;
}

bool is_static(const Symbol* method) {
    return (method->flags & kModifierStatic) != 0;
}

// -16028 / -16029 when code of `caller` (null: top-level code) may not call the method.
bool check_scope(const DalObject* caller, const Symbol* method) {
    if (method->flags & kModifierPrivate) {
        if (caller == method->code_class) return true;
        vmo_report(kMemberIsPrivate, method->name, 0);
        return false;
    }
    if ((method->flags & kModifierProtected) &&
        (caller == nullptr || !is_subclass_of(caller, method->code_class))) {
        vmo_report(kMemberIsProtected, method->name, 0);
        return false;
    }
    return true;
}

// The checks of every call of a found method: call mode, letter case, visibility.
bool check_method(const Walk& w, const Instruction* i, const Symbol* method, const char* name) {
    if (method->procedure != nullptr && !check_call_mode(i->sub, method->procedure)) {
        vmo_report(kWrongResultCount, nullptr, 0);
        return false;
    }
    return vmo_check_case(name, method->name) && check_scope(w.class_object, method);
}

int64_t method_slot(const ClassRecord* record, const Symbol* method) {
    for (uint32_t k = 0; record != nullptr && k < record->method_count; ++k) {
        const Symbol* m = record->methods[k];
        if (m == method) return k;
        if (m == nullptr || (m->flags & kModifierPrivate)) return -1;  // invariant 1
    }
    return -1;
}

bool exact_argument(const DeclaredType& parameter, const VmoType& t) {
    if (parameter.kind == kDeclaredBasic && !parameter.array && type_code(parameter.type) == kTypeGeneric)
        return true;
    if (vmo_is_unknown(t) || t.class_reference || t.type.array != parameter.array ||
        t.type.kind != parameter.kind)
        return false;
    return parameter.kind == kDeclaredBasic ? t.type.type == parameter.type
                                            : t.type.class_object == parameter.class_object;
}

// The slot a call by slot may use (invariant 1), or -1.
int64_t slot_for(const DalObject* class_object, const Symbol* method, const Arguments& arguments) {
    const SharedProcedure* procedure = method->procedure;
    const SharedCode* code = procedure != nullptr ? procedure->code : nullptr;
    if (code == nullptr || code->native != nullptr || code->first == nullptr || !code->fast_locals)
        return -1;
    if ((method->flags & (kModifierPrivate | kModifierProtected)) ||
        (method->member_flags & kMemberAnyArguments) || !arguments.complete)
        return -1;
    const InputListNode* input = procedure->inputs;
    for (const VmoType& t : arguments.types) {
        if (input == nullptr || !exact_argument(input->type, t)) return -1;
        input = input->next;
    }
    return method_slot(class_record(class_object), method);
}

void by_slot(Instruction* i, uint8_t op, int64_t slot) {
    if (slot < 0) return;
    free_memory(i->a.pointer);
    i->op = op;
    i->a = value_operand(slot);
}

// Invariant 2.
void push_result(const Instruction* i, const Symbol* method, const Arguments& arguments) {
    const SharedProcedure* procedure = method != nullptr ? method->procedure : nullptr;
    const SharedCode* code = procedure != nullptr ? procedure->code : nullptr;
    if (code == nullptr || code->native != nullptr || code->first == nullptr ||
        procedure->outputs == nullptr || i->sub != kCallOneResult || !arguments.complete)
        return vmo_cleared_value();
    const DeclaredType& result = procedure->outputs->type;
    if (result.kind == kDeclaredBasic && !result.array &&
        type_code(result.type) == kResultLikeFirstArgument)
        return vmo_push(arguments.types.empty() ? vmo_unknown() : arguments.types.front());
    vmo_push(vmo_of(result, 0));
}

// A built-in function of the system called by name ("$" names, which no procedure,
// method or local can take) with one result: sys_call does the same call directly.
void to_sys_call(Instruction* i, const char* name) {
    const DalProcess* p = current.process;
    if (name == nullptr || name[0] != '$' || p == nullptr || p->globals == nullptr) return;
    const Symbol* symbol = find_global_symbol(p->globals, name);
    const SharedProcedure* procedure =
        symbol != nullptr && symbol->kind == kSymbolCode ? symbol->procedure : nullptr;
    if (procedure != nullptr && procedure->code != nullptr && procedure->code->native != nullptr &&
        output_list_size(procedure->outputs) == 1) {
        free_memory(i->a.pointer);
        i->op = kOpSysCall;
        i->a.pointer = reinterpret_cast<void*>(procedure->code->native);
    }
}

bool has_method_named(const DalObject* class_object, const char* name) {
    const ClassRecord* record = class_record(class_object);
    for (uint32_t k = 0; record != nullptr && k < record->method_count; ++k)
        if (record->methods[k] != nullptr && objname_cmp(record->methods[k]->name, name) == 0)
            return true;
    return false;
}

// The class a constructor call names, as the running process holds it now.
DalObject* class_named(const char* name) {
    const DalProcess* p = current.process;
    const Symbol* symbol = name != nullptr && p != nullptr && p->globals != nullptr
                               ? find_global_symbol(p->globals, name)
                               : nullptr;
    const Literal* value = symbol != nullptr && is_data_symbol(symbol) ? symbol->value : nullptr;
    if (value == nullptr || !literal_is_object(value) || literal_is_null(value)) return nullptr;
    DalObject* object = literal_object(value);
    return class_record(object) != nullptr ? object : nullptr;
}

}  // namespace

// The instance is pushed unknown: the class is found by name at run time, and may have
// been declared again by then.
void walk_call_cons(Instruction* i) {
    const char* name = operand_pointer<char>(i->a);
    Arguments arguments;
    if (!pop_arguments(operand_value(i->b), &arguments)) return;
    const DalObject* class_object = class_named(name);
    // As at run time: arguments need a constructor "this" that takes them.
    if (class_object != nullptr && arguments.list != nullptr &&
        find_class_method(class_object, "this", arguments.list) == nullptr) {
        vmo_report(kMethodPrototypeNotFound, name, kVmoNoCallPrototype);
        if (vmo.error) return;
    }
    vmo_cleared_value();
}

void walk_call_func(const Walk& w, Instruction* i) {
    const char* name = operand_pointer<char>(i->a);
    Arguments arguments;
    if (!pop_arguments(operand_value(i->b), &arguments)) return;
    Symbol* method = w.class_object != nullptr && name != nullptr
                         ? find_class_method(w.class_object, name, arguments.list)
                         : nullptr;
    if (method == nullptr) {
        const DalProcess* p = current.process;
        const bool global = name != nullptr && p != nullptr && p->globals != nullptr &&
                            find_global_symbol(p->globals, name) != nullptr;
        // A method of that name whose prototype no argument list of these types fits.
        if (!global && w.class_object != nullptr && name != nullptr &&
            has_method_named(w.class_object, name)) {
            vmo_report(kMethodPrototypeNotFound, name, kVmoNoCallPrototype);
            if (vmo.error) return;
        }
        to_sys_call(i, name);
        return vmo_cleared_value();
    }
    if (!check_method(w, i, method, name)) return;
    if (!is_static(method) && (w.method == nullptr || w.static_method)) {
        vmo_report(kMethodPrototypeNotFound, name, kVmoNoCallPrototype);
        return vmo_cleared_value();
    }
    by_slot(i, kOpThisMeth, slot_for(w.class_object, method, arguments));
    push_result(i, method, arguments);
}

void walk_call_meth(const Walk& w, Instruction* i) {
    const char* name = operand_pointer<char>(i->a);
    Arguments arguments;
    if (!pop_arguments(operand_value(i->b), &arguments)) return;
    const VmoType object = vmo_pop();
    DalObject* target = nullptr;
    if (!vmo_is_unknown(object) && object.type.array)
        target = system_array_class();
    else if (object.type.kind == kDeclaredClass)
        target = object.type.class_object;
    if (target == nullptr || name == nullptr) return vmo_cleared_value();
    const DalObject* class_class = system_class_class();
    const bool system_class = target == class_class || target == system_array_class();
    Symbol* method = find_class_method(target, name, arguments.list);
    const bool top_or_static = w.method == nullptr || w.static_method;
    if (object.class_reference && !system_class &&
        (method == nullptr || (!is_static(method) && top_or_static))) {
        // Through a class object: the methods of the Class class, result type only.
        push_result(i, find_class_method(class_class, name, arguments.list), arguments);
        return;
    }
    if (method == nullptr) {
        if (!system_class) vmo_report(kMethodPrototypeNotFound, name, kVmoNoMethodPrototype);
        if (!vmo.error) vmo_cleared_value();
        return;
    }
    if (system_class) return push_result(i, method, arguments);
    if (!check_method(w, i, method, name)) return;
    // On a class object a non-static method runs on the caller's own object, which must
    // be of the class (or a subclass) as a call by name would require.
    const bool on_caller = object.class_reference && !is_static(method);
    if (!on_caller || (w.class_object != nullptr && !w.static_method &&
                       is_subclass_of(w.class_object, target)))
        by_slot(i, kOpVirMeth, slot_for(target, method, arguments));
    push_result(i, method, arguments);
}

}  // namespace qx::vm
