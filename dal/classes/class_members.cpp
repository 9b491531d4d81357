/*
 * Keeps the attribute and method tables of a class record: lookups scan them in order, additions
 * grow them by one entry or replace an entry in place. add_class_symbol is the checked way in; it
 * searches for a clash, then appends through the local_add functions or puts the new symbol where
 * an inherited one stood. copy_super_symbols fills the tables with copies marked inherited, and
 * that mark is what later permits the replacement, so it must run before the class's own members
 * are added. Removal leaves a null entry, so code that walks a table must expect holes.
 */
#include "dal/classes/class_members.h"

#include <cstring>

#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "common/text/case_compare.h"
#include "dal/classes/native_names.h"
#include "dal/compiler/instruction.h"
#include "dal/errors/runtime_errors.h"
#include "dal/procedures/shared_procedure.h"
#include "dal/symbols/symbol.h"
#include "values/dal_services.h"

namespace qx::vm {

namespace {

// A null entry is a hole left by a removal and matches nothing. The caller computes the checksum
// once per search; equal checksums don't prove equal names ("ab" and "ba" have the same length and
// sum), so match_name still decides.
bool has_name(const Symbol* s, const char* name, uint32_t checksum) {
    return s != nullptr && name_checksum(s->name) == checksum && match_name(s->name, name) == 0;
}

bool any_arguments(const Symbol* s) {
    return (s->member_flags & kMemberAnyArguments) != 0;
}

// A class type is never generic, whatever its type field holds.
bool is_generic(const DeclaredType& t) {
    return t.kind == kDeclaredBasic && type_code(t.type) == kTypeGeneric;
}

// A null literal keeps the generic type set here, so it fits a parameter of any type, arrays and
// classes included.
DeclaredType type_of_argument(const Literal* literal) {
    DeclaredType t{};
    t.kind = kDeclaredBasic;
    t.type = kTypeGeneric;
    if (literal == nullptr) return t;
    t.array = literal_is_array(literal) ? 1 : 0;
    if (literal_is_object(literal)) {
        t.kind = kDeclaredClass;
        t.class_object = literal_class(literal);
    } else {
        t.type = literal->type;
    }
    return t;
}

// Stricter than match_ext_type: generic gets no special treatment and the whole type value is
// compared, not just its type code.
bool same_type(const DeclaredType& a, const DeclaredType& b) {
    if (a.kind != b.kind || a.array != b.array) return false;
    return a.kind == kDeclaredClass ? a.class_object == b.class_object : a.type == b.type;
}

// Both result lists alike: the same types one by one, or both empty.
bool same_results(const Symbol* a, const Symbol* b) {
    // A symbol without a procedure counts as having no results.
    const OutputListNode* x = a->procedure != nullptr ? a->procedure->outputs : nullptr;
    const OutputListNode* y = b->procedure != nullptr ? b->procedure->outputs : nullptr;
    for (; x != nullptr && y != nullptr; x = x->next, y = y->next)
        if (!same_type(x->type, y->type)) return false;
    // Both lists must end together: one result against two leaves y non-null, so the lists differ.
    return x == nullptr && y == nullptr;
}

bool has_results(const Symbol* s) {
    return s->procedure != nullptr && s->procedure->outputs != nullptr;
}

// Grows a member table by one entry; false after -10112.
bool append(Symbol*** table, uint32_t* count, Symbol* symbol) {
    // Table and count are written only after the growth succeeds, so a failure leaves both as they
    // were and the symbol still belongs to the caller, who must free it.
    auto* grown =
        static_cast<Symbol**>(realloc_memory(*table, (size_t{*count} + 1) * sizeof(Symbol*)));
    if (grown == nullptr) {
        i_error(kOutOfMemory);
        return false;
    }
    grown[(*count)++] = symbol;
    *table = grown;
    return true;
}

// The index of a member in its table.
uint32_t index_of(Symbol** table, uint32_t count, const Symbol* member) {
    // Compares pointers, not names, so holes and overloads can't be mistaken for the member. The
    // result equals count when the member isn't in the table, which is no valid index.
    for (uint32_t i = 0; i < count; ++i)
        if (table[i] == member) return i;
    return count;
}

// Raises the error, frees the symbol the caller gave up and returns null, so that add_class_symbol
// can leave with a single return.
Symbol* refuse(int16_t code, Symbol* symbol, const char* item) {
    if (item != nullptr)
        i_error_with_item(code, item);
    else
        i_error(code);
    // Must come after the error is raised, because item may be the symbol's own name.
    free_symbol(symbol);
    return nullptr;
}

// The callee disposes of the argument list, so even a method that does nothing has to free it.
Literal* dummy_native(Literal*, LiteralListNode* arguments) {
    free_literal_list(arguments);
    return nullptr;
}

Symbol* remove_member(Symbol** table, uint32_t count, const char* name) {
    const uint32_t checksum = name_checksum(name);
    for (uint32_t i = 0; i < count; ++i) {
        if (!has_name(table[i], name, checksum)) continue;
        Symbol* member = table[i];
        // The entry is emptied rather than closed up, so the other members keep their positions
        // and the count stays. The caller now owns the removed symbol.
        table[i] = nullptr;
        return member;
    }
    return nullptr;
}

}  // namespace

bool match_ext_type(const DeclaredType& declared, const DeclaredType& actual) {
    // With differing array flags only a generic side can match: a declared integer array refuses a
    // plain integer, but a generic parameter accepts the array.
    if (declared.array != actual.array) return is_generic(declared) || is_generic(actual);
    if (is_generic(declared) || is_generic(actual)) return true;
    if (declared.kind == kDeclaredBasic)
        return actual.kind == kDeclaredBasic && type_code(declared.type) == type_code(actual.type);
    return actual.kind == kDeclaredClass && actual.class_object == declared.class_object;
}

bool match_input(const InputListNode* parameters, const LiteralListNode* arguments) {
    for (; parameters != nullptr && arguments != nullptr;
         parameters = parameters->next, arguments = arguments->next)
        if (!match_ext_type(parameters->type, type_of_argument(arguments->literal))) return false;
    // The number of arguments must match exactly; two parameters against one argument fail here.
    // Two empty lists match.
    return parameters == nullptr && arguments == nullptr;
}

bool match_prototype(const InputListNode* declared, const InputListNode* other) {
    for (; declared != nullptr && other != nullptr; declared = declared->next, other = other->next)
        if (!match_ext_type(declared->type, other->type)) return false;
    return declared == nullptr && other == nullptr;
}

Symbol* find_class_attribute(const DalObject* class_object, const char* name) {
    const ClassRecord* record = class_record(class_object);
    if (record == nullptr) return nullptr;
    const uint32_t checksum = name_checksum(name);
    for (uint32_t i = 0; i < record->attribute_count; ++i)
        if (has_name(record->attributes[i], name, checksum)) return record->attributes[i];
    return nullptr;
}

Symbol* find_class_method(const DalObject* class_object, const char* name,
                          const LiteralListNode* arguments) {
    const ClassRecord* record = class_record(class_object);
    if (record == nullptr) return nullptr;
    const uint32_t checksum = name_checksum(name);
    for (uint32_t i = 0; i < record->method_count; ++i) {
        Symbol* m = record->methods[i];
        if (!has_name(m, name, checksum)) continue;
        // The first fit in table order wins. With f(integer) before f(varchar), a null argument
        // fits both and the first is returned.
        if (any_arguments(m) ||
            match_input(m->procedure != nullptr ? m->procedure->inputs : nullptr, arguments))
            return m;
    }
    return nullptr;
}

Symbol* find_class_prototype(const DalObject* class_object, const char* name, int any,
                             const InputListNode* parameters) {
    const ClassRecord* record = class_record(class_object);
    if (record == nullptr) return nullptr;
    const uint32_t checksum = name_checksum(name);
    for (uint32_t i = 0; i < record->method_count; ++i) {
        Symbol* m = record->methods[i];
        if (!has_name(m, name, checksum)) continue;
        // With any set, the name alone decides and the first method of that name is returned,
        // whatever its parameters.
        if (any || any_arguments(m) ||
            match_prototype(m->procedure != nullptr ? m->procedure->inputs : nullptr, parameters))
            return m;
    }
    return nullptr;
}

int local_add_class_attribute(DalObject* class_object, Symbol* symbol) {
    ClassRecord* record = class_record(class_object);
    // The next free slot becomes the attribute's index: with slot_count 3 it gets index 3, and the
    // count becomes 4 only once the append has succeeded. Static attributes take no slot.
    if (symbol->kind == kSymbolInstanceAttribute)
        symbol->attribute_index = static_cast<int32_t>(record->slot_count);
    if (!append(&record->attributes, &record->attribute_count, symbol)) {
        free_symbol(symbol);
        return 0;
    }
    if (symbol->kind == kSymbolInstanceAttribute) ++record->slot_count;
    return 1;
}

int local_add_class_method(DalObject* class_object, Symbol* symbol) {
    ClassRecord* record = class_record(class_object);
    if (!append(&record->methods, &record->method_count, symbol)) {
        free_symbol(symbol);
        return 0;
    }
    return 1;
}

Symbol* add_class_symbol(DalObject* class_object, Symbol* symbol) {
    ClassRecord* record = class_record(class_object);
    if (record == nullptr) return refuse(kFunctionNotImplemented, symbol, nullptr);
    if ((symbol->flags & kModifierAbstract) && !record->abstract)
        return refuse(kAbstractClassRequired, symbol, nullptr);
    const bool method = symbol->kind == kSymbolCode;
    // Methods clash by name and prototype, attributes by name alone, so methods may be overloaded
    // and attributes may not.
    Symbol* old = method ? find_class_prototype(
                               class_object, symbol->name, any_arguments(symbol),
                               symbol->procedure != nullptr ? symbol->procedure->inputs : nullptr)
                         : find_class_attribute(class_object, symbol->name);
    if (old == nullptr) {
        const int added = method ? local_add_class_method(class_object, symbol)
                                 : local_add_class_attribute(class_object, symbol);
        return added ? symbol : nullptr;
    }
    // An inherited member is overridden whether either side is a native taken by name
    // alone (a system class's native constructor over Object's, a subclass's method
    // over a built-in member).
    if (!(old->member_flags & kMemberInherited)) return refuse(kIllegalRedeclaration, symbol, symbol->name);
    if (!method) {
        // Reusing the index keeps the instance layout: code that reaches the inherited attribute
        // by its index finds the new one in the same slot, and slot_count doesn't grow.
        if (symbol->kind == kSymbolInstanceAttribute && old->kind == kSymbolInstanceAttribute)
            symbol->attribute_index = old->attribute_index;
        const uint32_t at = index_of(record->attributes, record->attribute_count, old);
        record->attributes[at] = symbol;
        // The old symbol is this class's own inherited copy; the super class keeps its symbol.
        free_symbol(old);
        return symbol;
    }
    if (old->flags & kSymbolFinal) return refuse(kSymbolIsFinal, symbol, symbol->name);
    // Results must be identical, except that a method taking any arguments may add results where
    // the inherited one declares none.
    const bool results_fit =
        same_results(old, symbol) || (!has_results(old) && any_arguments(symbol));
    if (!results_fit) return refuse(kReturnTypeMismatch, symbol, nullptr);
    const uint32_t at = index_of(record->methods, record->method_count, old);
    // Replacing in place keeps the position in the table, and with it the order in which overloads
    // are tried.
    record->methods[at] = symbol;
    free_symbol(old);
    return symbol;
}

int remove_class_attribute(DalObject* class_object, const char* name) {
    ClassRecord* record = class_record(class_object);
    if (record == nullptr) return 0;
    Symbol* member = remove_member(record->attributes, record->attribute_count, name);
    free_symbol(member);
    return member != nullptr;
}

int remove_class_method(DalObject* class_object, const char* name) {
    ClassRecord* record = class_record(class_object);
    if (record == nullptr) return 0;
    Symbol* member = remove_member(record->methods, record->method_count, name);
    // The record's direct pointers must be cleared before the symbol is freed, or they would
    // dangle. When nothing was found, member is null and these tests change nothing.
    if (member == record->initialize_method) record->initialize_method = nullptr;
    if (member == record->finalize_method) record->finalize_method = nullptr;
    if (member == record->clone_method) record->clone_method = nullptr;
    free_symbol(member);
    return member != nullptr;
}

int copy_super_symbols(DalObject* class_object, const ClassRecord* super) {
    ClassRecord* record = class_record(class_object);
    // Takes the full slot count, although private attributes are not copied below. If the super
    // has 3 slots, one of them private, two attributes are copied with their indexes and the first
    // new one gets index 3, clear of the private slot.
    record->slot_count = super->slot_count;
    for (uint32_t i = 0; i < super->attribute_count; ++i) {
        const Symbol* a = super->attributes[i];
        if (a == nullptr || (a->flags & kModifierPrivate)) continue;
        Symbol* copy = copy_symbol(a, 0);
        if (copy == nullptr) return 0;
        copy->member_flags |= kMemberInherited;
        if (a->kind == kSymbolStaticAttribute) {
            // The copy shares the super's value instead of keeping one of its own.
            remove_referenced_literal(&copy->value);
            copy->cell = a->cell;
        }
        if (!append(&record->attributes, &record->attribute_count, copy)) {
            free_symbol(copy);
            return 0;
        }
    }
    for (uint32_t i = 0; i < super->method_count; ++i) {
        const Symbol* m = super->methods[i];
        if (m == nullptr || (m->flags & kModifierPrivate)) continue;
        Symbol* copy = copy_symbol(m, 0);
        if (copy == nullptr) return 0;
        // Without this mark add_class_symbol would refuse an override as an illegal redeclaration.
        copy->member_flags |= kMemberInherited;
        if (objname_cmp(m->name, "this") == 0 && copy->procedure != nullptr) {
            // The inherited constructor makes instances of this class.
            DeclaredType result{};
            result.kind = kDeclaredClass;
            result.class_object = class_object;
            // The new list is built before the old one is freed, so on failure the copy is still
            // whole when free_symbol takes it.
            OutputListNode* outputs = append_output_list(nullptr, &result);
            if (outputs == nullptr) {
                free_symbol(copy);
                i_error(kOutOfMemory);
                return 0;
            }
            free_output_list(copy->procedure->outputs);
            copy->procedure->outputs = outputs;
        }
        if (!append(&record->methods, &record->method_count, copy)) {
            free_symbol(copy);
            return 0;
        }
    }
    return 1;
}

void set_class_name(DalObject* class_object, const char* name) {
    if (ClassRecord* record = class_record(class_object)) objname_cpy(record->name, name);
}

void set_super_class(DalObject* class_object, DalObject* super) {
    ClassRecord* record = class_record(class_object);
    if (record == nullptr) return;
    // The new super is counted before the old one is released, so setting the same super again
    // can't drop its last reference in between.
    if (super != nullptr) reference_object(super);
    DalObject* old = record->super_class;
    record->super_class = super;
    if (old != nullptr) dereference_object(old);
}

void set_internal_method(DalObject* class_object, const char* method_name,
                         const char* native_name) {
    ClassRecord* record = class_record(class_object);
    if (record == nullptr) return;
    // An unknown native name returns before any hook is touched, so an earlier binding stays.
    const SystemHook hook = find_system_function(native_name);
    if (hook == nullptr) return;
    // The method name alone selects the signature the function is cast to, so the native function
    // must really have the signature of that hook.
    ClassHooks& h = record->hooks;
    if (objname_cmp(method_name, "sys_init") == 0)
        h.sys_init = reinterpret_cast<SysInitHook>(hook);
    else if (objname_cmp(method_name, "sys_final") == 0)
        h.sys_final = reinterpret_cast<SysFinalHook>(hook);
    else if (objname_cmp(method_name, "sys_clone") == 0)
        h.sys_clone = reinterpret_cast<SysCloneHook>(hook);
    else if (objname_cmp(method_name, "sys_reach") == 0)
        h.sys_reach = reinterpret_cast<SysReachHook>(hook);
    else if (objname_cmp(method_name, "sys_fixup") == 0)
        h.sys_fixup = reinterpret_cast<SysFixupHook>(hook);
    else if (objname_cmp(method_name, "sys_deref") == 0)
        h.sys_deref = reinterpret_cast<SysDerefHook>(hook);
}

Symbol* make_dummy_method(DalObject* class_object, const char* name) {
    OutputListNode* outputs = nullptr;
    const bool constructor = objname_cmp(name, "this") == 0;
    if (constructor) {
        DeclaredType result{};
        result.kind = kDeclaredClass;
        result.class_object = class_object;
        outputs = append_output_list(nullptr, &result);
        if (outputs == nullptr) {
            i_error(kOutOfMemory);
            return nullptr;
        }
    }
    SharedProcedure* procedure =
        store_procedure(name, nullptr, nullptr, outputs, nullptr, dummy_native);
    if (procedure == nullptr) {
        i_error(kOutOfMemory);
        return nullptr;
    }
    Symbol* symbol = new_code_symbol(name, kModifierPublic, procedure, class_object);
    if (symbol == nullptr) {
        // No symbol holds the procedure yet, so it has to be deleted separately here.
        delete_procedure(procedure);
        i_error(kOutOfMemory);
        return nullptr;
    }
    symbol->member_flags = kMemberDummy | kMemberSpecial;
    return local_add_class_method(class_object, symbol) ? symbol : nullptr;
}

// Walks up the super classes by object identity. A class counts as a subclass of itself; a null
// class gives false, and a class without a record ends the walk.
bool is_subclass_of(const DalObject* class_object, const DalObject* ancestor) {
    for (const DalObject* c = class_object; c != nullptr;) {
        if (c == ancestor) return true;
        const ClassRecord* record = class_record(c);
        c = record != nullptr ? record->super_class : nullptr;
    }
    return false;
}

}  // namespace qx::vm
