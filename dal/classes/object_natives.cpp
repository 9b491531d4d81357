/*
 * Implements the behaviour that objects and classes have at creation, finalization, cloning,
 * reaching and relocation, and the methods that clone an object or ask for its class or name. The
 * Object hooks handle the class pointer and the slots; the Class hooks handle the ClassRecord in
 * the payload. In cloning, the Object hook makes the new object and the Class hook fills the one
 * it is handed, so the Object hook has to come first. Pointers into the source class are mapped to
 * the copy partly at cloning and partly at fixup.
 */
#include "dal/classes/object_natives.h"

#include <cstring>

#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "common/text/case_compare.h"
#include "dal/classes/class_record.h"
#include "dal/classes/hook_chains.h"
#include "dal/errors/runtime_errors.h"
#include "dal/literals/object_literals.h"
#include "dal/objects/clone_index.h"
#include "dal/objects/garbage_collector.h"
#include "dal/objects/object_access.h"
#include "dal/objects/object_counting.h"
#include "dal/symbols/symbol.h"
#include "dal/vm/value_stack.h"
#include "values/dal_services.h"

namespace qx::vm {

namespace {

void free_members(Symbol** members, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) free_symbol(members[i]);
    free_memory(members);
}

// Copies of a member table; false after -10112 (the copies made so far stay in the
// table, to be freed with it).
bool copy_members(Symbol** from, uint32_t count, Symbol*** to) {
    *to = nullptr;
    // An empty table is a success with a null pointer, so a caller can't take null alone as a sign
    // of failure.
    if (count == 0) return true;
    *to = static_cast<Symbol**>(calloc_memory(count, sizeof(Symbol*)));
    if (*to == nullptr) {
        i_error(kOutOfMemory);
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // A null entry stays null at its index instead of being closed up, because same_member
        // finds members again by position.
        if (from[i] == nullptr) continue;
        (*to)[i] = copy_symbol(from[i], 0);
        if ((*to)[i] == nullptr) return false;
    }
    return true;
}

// The copy's member at the index the source's member had.
Symbol* same_member(const ClassRecord* source, const ClassRecord* copy, const Symbol* member) {
    // If the source's finalize method is methods[2], the result is the copy's methods[2]. A member
    // that is not in the source's own table gives null. This works only after the method table has
    // been copied.
    if (member == nullptr) return nullptr;
    for (uint32_t i = 0; i < source->method_count; ++i)
        if (source->methods[i] == member) return copy->methods[i];
    return nullptr;
}

// A class's attribute of that name that keeps its value in itself.
Symbol* owning_attribute(const ClassRecord* record, const char* name) {
    // The test of cell against the attribute's own value tells an owner from an attribute that
    // merely shares a super class's value; the latter is passed over.
    for (uint32_t i = 0; i < record->attribute_count; ++i) {
        Symbol* a = record->attributes[i];
        if (a != nullptr && a->kind == kSymbolStaticAttribute && a->cell == &a->value &&
            match_name(a->name, name) == 0)
            return a;
    }
    return nullptr;
}

// Points a static attribute of a copied class at its own value, or at the value of the
// first super class (copies preferred) whose attribute of that name owns it.
void repoint_static(const ClassRecord* record, Symbol* attribute) {
    // Say C extends B extends A, and A owns static n. B's n shares A's value and is no owner, so
    // the walk for C's n goes on to A and takes the address there. Each step asks for the clone's
    // copy of the super class, since the pointer followed may still name the source. When no owner
    // is found, the cell keeps its old address.
    if (attribute->cell == &attribute->value) return;
    for (DalObject* s = record->super_class; s != nullptr;) {
        if (DalObject* copy = find_clone_object(s)) s = copy;
        const ClassRecord* super = class_record(s);
        if (super == nullptr) break;
        if (Symbol* owner = owning_attribute(super, attribute->name)) {
            attribute->cell = &owner->value;
            return;
        }
        s = super->super_class;
    }
}

}  // namespace

int sys_init_object(DalObject* object) {
    object->kind = kObjectPlain;
    return 1;
}

// An object already in the junk state is left alone, so its class and slots are not released
// twice. The class reference is given back last, after the slot values, and from a local, because
// the field is cleared before the slots are released.
void sys_final_object(DalObject* object) {
    if (object->state == kObjectJunk) return;
    move_to_junk(object);
    DalObject* class_object = object->class_object;
    object->class_object = nullptr;
    Literal** slots = object_slots(object);
    for (uint32_t i = 0; i < object->slot_count; ++i) remove_referenced_literal(&slots[i]);
    if (class_object != nullptr) dereference_object(class_object);
}

// A copy handed in means that a hook before this one has made the object, and it is passed on as
// it is. Otherwise the slots are copied one by one, with empty slots left empty. If a copy fails,
// dropping the new object's reference gives back the values counted so far.
DalObject* sys_clone_object(DalObject* copy, DalObject* source) {
    if (copy != nullptr) return copy;
    copy = new_object(source->slot_count, source->class_object);
    if (copy == nullptr) return nullptr;
    Literal** from = object_slots(source);
    Literal** to = object_slots(copy);
    for (uint32_t i = 0; i < source->slot_count; ++i) {
        if (from[i] == nullptr) continue;
        to[i] = copy_literal(from[i]);
        if (to[i] == nullptr) {
            i_error(kOutOfMemory);
            dereference_object(copy);
            return nullptr;
        }
        // The count is taken as soon as the slot is filled, so that a later failure finds the
        // earlier slots in the state finalization expects.
        count_literal(to[i]);
    }
    return copy;
}

void sys_reach_object(DalObject* object) {
    call_reach(object->class_object);
    Literal** slots = object_slots(object);
    for (uint32_t i = 0; i < object->slot_count; ++i) reach_literal(slots[i]);
}

void sys_fixup_object(DalObject* object) {
    do_fixup(&object->class_object);
    Literal** slots = object_slots(object);
    for (uint32_t i = 0; i < object->slot_count; ++i) fixup_literal(slots[i]);
}

// Running it again on an object that has its record changes nothing and succeeds. The new record
// is allocated before the old payload is freed, so after a failed allocation the object still has
// its former payload and kind.
int sys_init_class(DalObject* object) {
    if (class_record(object) != nullptr) return 1;
    auto* record = static_cast<ClassRecord*>(calloc_memory(1, sizeof(ClassRecord)));
    if (record == nullptr) {
        i_error(kOutOfMemory);
        return 0;
    }
    record->instance_kind = kObjectPlain;
    free_memory(object->payload);
    object->payload = record;
    object->kind = kObjectClass;
    return 1;
}

// The tables are detached and their counts set to zero before a member is freed. Code that looks
// at the class while its members go away then finds an empty class rather than freed symbols. The
// three method pointers are cleared too, as they point into the method table.
void sys_final_class(DalObject* object) {
    ClassRecord* record = class_record(object);
    if (record == nullptr) return;
    Symbol** methods = record->methods;
    Symbol** attributes = record->attributes;
    const uint32_t method_count = record->method_count;
    const uint32_t attribute_count = record->attribute_count;
    record->methods = nullptr;
    record->attributes = nullptr;
    record->method_count = 0;
    record->attribute_count = 0;
    record->initialize_method = nullptr;
    record->finalize_method = nullptr;
    record->clone_method = nullptr;
    free_members(methods, method_count);
    free_members(attributes, attribute_count);
    // The pointer stays: instances finalized in the same round still walk their chain
    // through it (dal/objects/dal_object.h invariant 3 keeps the super alive so long).
    if (record->super_class != nullptr) dereference_object(record->super_class);
}

// Fills the record of an object that already exists; without one, or without a source record, it
// hands copy back unchanged.
DalObject* sys_clone_class(DalObject* copy, DalObject* source) {
    const ClassRecord* from = class_record(source);
    if (copy == nullptr || from == nullptr) return copy;
    if (class_record(copy) == nullptr && !sys_init_class(copy)) return nullptr;
    ClassRecord* to = class_record(copy);
    std::memcpy(to->name, from->name, sizeof to->name);
    to->instance_kind = from->instance_kind;
    to->forward = from->forward;
    to->complete = from->complete;
    to->abstract = from->abstract;
    to->slot_count = from->slot_count;
    to->hooks = from->hooks;
    to->super_class = from->super_class;
    // The copy holds its own reference to the super class, which sys_final_class gives back. It is
    // taken before the members are copied, so a half-filled record is balanced as well.
    if (to->super_class != nullptr) reference_object(to->super_class);
    // Counts first: a failed copy leaves holes, which the table's release passes over.
    to->method_count = from->method_count;
    to->attribute_count = from->attribute_count;
    if (!copy_members(from->methods, from->method_count, &to->methods) ||
        !copy_members(from->attributes, from->attribute_count, &to->attributes)) {
        // A count may stay above zero only where there is a table. If the second of three methods
        // fails, the method table exists with holes and keeps its count of 3, while the attribute
        // table was never begun and its count goes back to 0.
        if (to->methods == nullptr) to->method_count = 0;
        if (to->attributes == nullptr) to->attribute_count = 0;
        return nullptr;
    }
    to->initialize_method = same_member(from, to, from->initialize_method);
    to->finalize_method = same_member(from, to, from->finalize_method);
    to->clone_method = same_member(from, to, from->clone_method);
    return copy;
}

void sys_reach_class(DalObject* object) {
    const ClassRecord* record = class_record(object);
    if (record == nullptr) return;
    call_reach(record->super_class);
    for (uint32_t i = 0; i < record->method_count; ++i) reach_symbol(record->methods[i]);
    for (uint32_t i = 0; i < record->attribute_count; ++i) reach_symbol(record->attributes[i]);
}

// The super class pointer is relocated first because repoint_static starts its walk there. An
// attribute is fixed up before its cell is redirected.
void sys_fixup_class(DalObject* object) {
    ClassRecord* record = class_record(object);
    if (record == nullptr) return;
    do_fixup(&record->super_class);
    for (uint32_t i = 0; i < record->method_count; ++i)
        if (record->methods[i] != nullptr) fixup_symbol(record->methods[i]);
    for (uint32_t i = 0; i < record->attribute_count; ++i) {
        Symbol* a = record->attributes[i];
        if (a == nullptr) continue;
        fixup_symbol(a);
        if (a->kind == kSymbolStaticAttribute) repoint_static(record, a);
    }
}

// The arguments are released before the null test, so the error path doesn't leak them. The
// clone's own reference is dropped only after the result literal has been made; dropped earlier,
// the object could be gone before the literal refers to it.
Literal* clone_object(Literal* instance, LiteralListNode* arguments) {
    free_literal_list(arguments);
    DalObject* object = this_object(instance);
    if (object == nullptr) {
        i_error(kValueIsNull);
        return nullptr;
    }
    DalObject* copy = call_sys_clone(object);
    if (copy == nullptr) return nullptr;
    Literal* result = literal_of_object(copy);
    dereference_object(copy);
    return result;
}

Literal* class_of_object(Literal* instance, LiteralListNode* arguments) {
    free_literal_list(arguments);
    DalObject* object = this_object(instance);
    if (object == nullptr) {
        i_error(kValueIsNull);
        return nullptr;
    }
    return new_object_literal(nullptr, object->class_object);
}

// A "this" that yields no class record, and not just a null one, ends in kValueIsNull.
Literal* Class_getName(Literal* instance, LiteralListNode* arguments) {
    free_literal_list(arguments);
    const ClassRecord* record = class_record(this_object(instance));
    if (record == nullptr) {
        i_error(kValueIsNull);
        return nullptr;
    }
    return new_varchar_literal(record->name, -1);
}

}  // namespace qx::vm
