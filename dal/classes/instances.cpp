/*
 * Creates instances and answers which class an object value is typed with. new_instance checks the
 * class, makes the object, fills its slots and then hands it to call_initialize, so hooks and
 * constructor find the initial values in place. A literal's class can differ from its object's:
 * convert_object_class changes only the literal, and typed_class and super_of look at the
 * literal's class first, except that super_of starts from a class value itself.
 */
#include "dal/classes/instances.h"

#include "common/base/result_code.h"
#include "dal/classes/class_members.h"
#include "dal/classes/class_record.h"
#include "dal/classes/method_runs.h"
#include "dal/errors/runtime_errors.h"
#include "dal/literals/object_literals.h"
#include "dal/objects/object_access.h"
#include "dal/objects/object_counting.h"
#include "dal/objects/system_classes.h"
#include "dal/symbols/symbol.h"
#include "dal/vm/value_stack.h"
#include "values/dal_services.h"

namespace qx::vm {

namespace {

// The class `levels` steps above the class.
const DalObject* ancestor(const DalObject* class_object, int levels) {
    // Level 0 is the class itself; null means the steps went past the root.
    for (int i = 0; i < levels && class_object != nullptr; ++i) {
        const ClassRecord* record = class_record(class_object);
        class_object = record != nullptr ? record->super_class : nullptr;
    }
    return class_object;
}

// The initial values of the instance attributes, the root class first, so that a
// redefinition lower down has the last word.
bool set_initial_values(DalObject* instance, const DalObject* class_object) {
    // Counts the super classes: for B under A under the root it ends at 2, and the loop below
    // takes levels 2, 1 and 0.
    int depth = 0;
    while (ancestor(class_object, depth + 1) != nullptr) ++depth;
    Literal** slots = object_slots(instance);
    for (int level = depth; level >= 0; --level) {
        const ClassRecord* record = class_record(ancestor(class_object, level));
        if (record == nullptr) continue;
        for (uint32_t i = 0; i < record->attribute_count; ++i) {
            const Symbol* a = record->attributes[i];
            // Passes over holes, members that are not instance attributes, attributes without an
            // initial value, and indexes outside the instance's slots. Such slots keep what
            // new_object or a higher level put there.
            if (a == nullptr || a->kind != kSymbolInstanceAttribute || a->value == nullptr ||
                a->attribute_index < 0 ||
                static_cast<uint32_t>(a->attribute_index) >= instance->slot_count)
                continue;
            Literal* value = a->value;
            // A basic value is shared between the class and its instances by counting; an object
            // or array value gets a literal of its own for each instance.
            if (literal_holds_reference(value)) {
                value = copy_literal(value);
                if (value == nullptr) {
                    i_error(kOutOfMemory);
                    return false;
                }
            }
            // The slot takes its count and is switched before the old value goes. If A sets slot 0
            // to 5 and B redefines the attribute with 7, the second pass stores 7 and removes the
            // 5.
            count_literal(value);
            Literal* old = slots[a->attribute_index];
            slots[a->attribute_index] = value;
            remove_referenced_literal(&old);
        }
    }
    return true;
}

}  // namespace

// All refusals come before new_object, so they leave nothing to release. Later failures drop the
// one reference held here, which takes the slot values already stored with it.
DalObject* new_instance(DalObject* class_object, int run_constructor) {
    const ClassRecord* record = class_record(class_object);
    if (record == nullptr) {
        i_error(kIncompatibleClass);
        return nullptr;
    }
    if (record->forward || !record->complete) {
        i_error_with_item(kClassIncomplete, record->name);
        return nullptr;
    }
    if (record->abstract) {
        i_error_with_item(kClassIsAbstract, record->name);
        return nullptr;
    }
    // slot_count already includes the slots of the super classes, so one object holds the
    // attributes of the whole chain.
    DalObject* instance = new_object(record->slot_count, class_object);
    if (instance == nullptr) return nullptr;
    if (!set_initial_values(instance, class_object) ||
        !call_initialize(instance, run_constructor)) {
        dereference_object(instance);
        return nullptr;
    }
    return instance;
}

int convert_object_class(int report, Literal* literal, DalObject* class_object, const char* item) {
    const bool reference = literal != nullptr && literal_holds_reference(literal);
    const DalObject* object =
        reference && !literal_is_null(literal) ? literal_object(literal) : nullptr;
    // A null value, a basic value or an object of an unrelated class falls through to the error
    // part, and the literal stays unchanged.
    if (object != nullptr && is_subclass_of(object->class_object, class_object)) {
        const bool array = literal_is_array(literal);
        if (!array && literal_is_object(literal) && literal_class(literal) == class_object)
            return 1;
        // An array literal has no class to give up, so the class field is read only for an object
        // literal.
        DalObject* old = literal_is_object(literal) ? literal_class(literal) : nullptr;
        // The new class is counted before the old one is released, so the literal is never left
        // with a class it holds no reference on.
        reference_object(class_object);
        set_literal_class(literal, class_object);
        literal->type = 0;
        // The count shares its word with the kind flags; masking changes the flags and keeps the
        // literal's reference count.
        literal->count_word =
            (literal->count_word & ~(kLiteralArray | kLiteralBasicKind)) | kLiteralObjectKind;
        if (old != nullptr) dereference_object(old);
        return 1;
    }
    if (report) {
        const bool cursor = class_object != nullptr && class_object == system_cursor_class();
        const int16_t code = cursor ? kSymbolNotCursor : kIncompatibleClass;
        if (item != nullptr)
            i_error_with_item(code, item);
        else
            i_error(code);
    }
    return 0;
}

// The class comes back without a reference of its own for the caller, who must count it to keep it
// beyond the literal's life.
DalObject* typed_class(const Literal* literal) {
    if (literal == nullptr || !literal_holds_reference(literal)) return nullptr;
    if (literal_is_object(literal) && literal_class(literal) != nullptr)
        return literal_class(literal);
    const DalObject* object = this_object(literal);
    return object != nullptr ? object->class_object : nullptr;
}

Literal* super_of(const Literal* literal) {
    const DalObject* object = this_object(literal);
    // A class value starts from the class it holds, an instance from its typed class. With B under
    // A under Object, the class value B gives A, while a B instance in a literal typed A gives
    // Object.
    const DalObject* base =
        object != nullptr && object->kind == kObjectClass ? object : typed_class(literal);
    const ClassRecord* record = class_record(base);
    DalObject* super = record != nullptr ? record->super_class : nullptr;
    // Above the root there is no super class, and the answer is an object literal with neither
    // class nor object, not a null pointer.
    return super != nullptr ? new_object_literal(nullptr, super)
                            : new_object_literal(nullptr, nullptr);
}

}  // namespace qx::vm
