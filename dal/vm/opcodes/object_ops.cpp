// Objects and arrays: 3 new_array, 27 load_object, 30 set_thisvar, 32 set_object,
// 36 load_thisvar, 58 load_array, 60 set_array, 65 this, 66 super, 67 super_of and
// 68 instanceof. Attribute access keeps the visibility rules of
// dal/vm/member_access.h; the stores 32 and 60 always push the stored value.
#include "common/base/result_code.h"
#include "dal/arrays/arrays.h"
#include "dal/classes/class_members.h"
#include "dal/classes/class_record.h"
#include "dal/classes/instances.h"
#include "dal/errors/runtime_errors.h"
#include "dal/literals/object_literals.h"
#include "dal/objects/object_access.h"
#include "dal/process/dal_process.h"
#include "dal/symbols/symbol_values.h"
#include "dal/vm/call_frames.h"
#include "dal/vm/member_access.h"
#include "dal/vm/opcodes/opcodes.h"
#include "dal/vm/run_time_types.h"
#include "dal/vm/statement_operands.h"
#include "dal/vm/value_stack.h"

namespace qx::vm {

namespace {

// Operand b of ops 27 and 32 points to the attribute's name, which resolve_attribute looks up at
// run time. Ops 30 and 36 carry an index in operand a instead and never come here.
const char* name_of(const Instruction* instruction) {
    return operand_pointer<char>(instruction->b);
}

// The array of an array literal (not consumed), or null after -12385 / -16015.
DalObject* array_of(Literal* literal) {
    // Only a missing literal or a null reference counts as a null array. A NULL of a basic type
    // goes on to the payload test below, so the error it can get there is kIncompatibleClass.
    if (literal == nullptr || (literal_holds_reference(literal) && literal_is_null(literal))) {
        i_error(kValueIsNull);
        return nullptr;
    }
    DalObject* array = this_object(literal);
    if (array_payload(array) == nullptr) {
        i_error(kIncompatibleClass);
        return nullptr;
    }
    return array;
}

// The position an index selects: an integer by position, any other basic value by key
// (set: the key's pair, inserted when absent). 1, or 0 after an error (-12460 for an
// object or array index).
int position_of(DalObject* array, Literal* index, bool set, int32_t* position) {
    if (index == nullptr) {
        i_error(kValueIsNull);
        return 0;
    }
    // Tested before nullness, so a null object used as an index gives kConversionNotSupported, not
    // kValueIsNull.
    if (literal_holds_reference(index)) {
        i_error(kConversionNotSupported);
        return 0;
    }
    const uint32_t code = type_code(index->type);
    // Only these two type codes select by position: an integer 3 gives position 3, while a VARCHAR
    // '3' is looked up as a key. A NULL integer fails this test too and goes to the key functions.
    if ((code == kTypeWord || code == kTypeInt) && !literal_is_null(index)) {
        // integer_value consumes what it reads: the index stays the caller's.
        count_literal(index);
        const int read = integer_value(index, position);
        uncount_literal(index);
        return read;
    }
    return set ? set_associative_value(array, index, position)
               : get_associative_value(array, index, position);
}

// The scope frame's owner and the attribute n of the class it is typed with.
Symbol* this_attribute(const Instruction* instruction, Literal** owner) {
    *owner = caller_owner();
    // The index counts within the class the owner literal is typed with, not the class of the
    // instance behind it, so the two must not be exchanged here.
    const ClassRecord* record = class_record(typed_class(*owner));
    const int64_t n = operand_value(instruction->a);
    // The index is checked as a 64-bit value before it is used: with attribute_count 4, 0 to 3
    // pass and 4 fails. An owner without an instance fails as well, even for a static attribute.
    // All these cases share one error.
    if (this_object(*owner) == nullptr || record == nullptr || n < 0 ||
        n >= record->attribute_count || record->attributes[n] == nullptr) {
        i_error_with_item(kSymbolNotInitialized, "this");
        return nullptr;
    }
    return record->attributes[n];
}

// A static attribute has no per-instance storage, so the symbol functions get a null instance for
// it; any other kind is read or written in the owner.
Literal* attribute_instance(const Symbol* attribute, Literal* owner) {
    return attribute->kind == kSymbolStaticAttribute ? nullptr : owner;
}

Literal* boolean(bool value) {
    return new_boolean_literal(value ? 1 : 0);
}

}  // namespace

// The count lies on top of the type's size values, so it must be popped before they are freed.
// Whatever fails, exactly one entry is pushed, null after an error, which keeps the stack height
// predictable for the next instruction.
Instruction* int_cmd_new_array() {
    Instruction* instruction = current.instruction;
    DalProcess* p = current.process;
    const auto* record = operand_pointer<DeclarationRecord>(instruction->a);
    Literal* count = fast_pop(p);
    DeclaredType type{};
    const int typed = generate_type(record, &type);
    // Frees the size values even when generate_type failed. This has to come before the push, or
    // the new array would be among the entries removed.
    if (instruction->sub != 0) free_stack_top(size_values(record));
    int32_t n = 0;
    Literal* result = nullptr;
    if (typed && (count == nullptr || literal_is_null(count) || literal_holds_reference(count))) {
        // A reference is reported first, so a null object as count gives kConversionNotSupported;
        // a missing entry or a plain NULL gives kValueIsNull.
        i_error(count != nullptr && literal_holds_reference(count) ? kConversionNotSupported
                                                                   : kValueIsNull);
    } else if (typed) {
        // The count is gone after this call, so the pointer is cleared to keep the free_literal
        // below from releasing it twice. A count of -1 raises kTypeNegativeSize, 0 is passed on as
        // a length, and a failed read pushes null without another error from here.
        const int read = integer_value(count, &n);  // consumes the count
        count = nullptr;
        if (read && n < 0)
            i_error(kTypeNegativeSize);
        else if (read)
            result = new_array_literal(&type, n);
    }
    free_literal(count);
    fast_push(p, result);
    return instruction->next;
}

Instruction* int_cmd_load_object() {
    Instruction* instruction = current.instruction;
    DalProcess* p = current.process;
    Literal* object = fast_pop(p);
    MemberAccess access;
    Literal* value = nullptr;
    if (object != nullptr && resolve_attribute(object, name_of(instruction), false, &access))
        value = get_symbol_data(1, access.attribute, access.instance);
    else if (object == nullptr)
        i_error(kValueIsNull);
    // The value outlives the object literal that may hold the only instance.
    fast_push(p, value);
    free_literal(object);
    return instruction->next;
}

// The value was pushed after the object, so it comes off first. Passing true to resolve_attribute,
// where the load passes false, asks for the attribute as the target of a store.
Instruction* int_cmd_set_object() {
    Instruction* instruction = current.instruction;
    DalProcess* p = current.process;
    Literal* value = fast_pop(p);
    Literal* object = fast_pop(p);
    MemberAccess access;
    Literal* stored = nullptr;
    if (object != nullptr && resolve_attribute(object, name_of(instruction), true, &access)) {
        // assign_symbol takes over the value, so the pointer is cleared; only when no store was
        // tried does the free_literal below still have something to release.
        stored = assign_symbol(access.attribute, value, access.instance);
        value = nullptr;
    } else if (object == nullptr) {
        i_error(kValueIsNull);
    }
    free_literal(value);
    fast_push(p, stored);
    free_literal(object);
    return instruction->next;
}

// The owner belongs to the scope frame and was not popped, so unlike the object of op 27 it is not
// freed here.
Instruction* int_cmd_load_thisvar() {
    Instruction* instruction = current.instruction;
    Literal* owner = nullptr;
    Symbol* attribute = this_attribute(instruction, &owner);
    fast_push(current.process,
              attribute != nullptr
                  ? get_symbol_data(1, attribute, attribute_instance(attribute, owner))
                  : nullptr);
    return instruction->next;
}

Instruction* int_cmd_set_thisvar() {
    Instruction* instruction = current.instruction;
    DalProcess* p = current.process;
    Literal* value = fast_pop(p);
    Literal* owner = nullptr;
    Symbol* attribute = this_attribute(instruction, &owner);
    Literal* stored = nullptr;
    if (attribute != nullptr)
        stored = assign_symbol(attribute, value, attribute_instance(attribute, owner));
    else
        free_literal(value);
    // With sub 0 the assignment is an expression and leaves its result, or null after an error.
    // Otherwise nothing is pushed and the stack frame is cleared instead.
    if (instruction->sub == 0)
        fast_push(p, stored);
    else
        free_stack_frame(0);
    return instruction->next;
}

Instruction* int_cmd_load_array() {
    Instruction* instruction = current.instruction;
    DalProcess* p = current.process;
    Literal* index = fast_pop(p);
    Literal* array_literal = fast_pop(p);
    Literal* value = nullptr;
    // The array is checked before the index, so when both are missing only the array's error is
    // raised.
    if (DalObject* array = array_of(array_literal)) {
        int32_t position = 0;
        if (position_of(array, index, false, &position)) value = get_array_value(array, position);
    }
    // Pushed before the array literal is freed, for the same reason as in op 27: that literal may
    // hold the last reference to the array.
    fast_push(p, value);
    free_literal(index);
    free_literal(array_literal);
    return instruction->next;
}

Instruction* int_cmd_set_array() {
    Instruction* instruction = current.instruction;
    DalProcess* p = current.process;
    Literal* value = fast_pop(p);
    Literal* index = fast_pop(p);
    Literal* array_literal = fast_pop(p);
    Literal* stored = nullptr;
    if (DalObject* array = array_of(array_literal)) {
        int32_t position = 0;
        // With set true an absent key gets its pair here, before the value is stored, so the
        // position is already valid for set_array_value.
        if (position_of(array, index, true, &position)) {
            // The value now belongs to the array store, whatever it returns; after a failed array
            // or index check it is still ours and is freed below.
            stored = set_array_value(array, position, value);
            value = nullptr;
        }
    }
    free_literal(value);
    fast_push(p, stored);
    free_literal(index);
    free_literal(array_literal);
    return instruction->next;
}

Instruction* int_cmd_this() {
    Literal* owner = caller_owner();
    if (owner == nullptr) i_error_with_item(kSymbolNotInitialized, "this");
    fast_push(current.process, owner);
    return current.instruction->next;
}

// Builds a literal without an instance, typed with the superclass of the owner's typed class. If
// that class has no record, the class passed on is null as well.
Instruction* int_cmd_super() {
    Literal* owner = caller_owner();
    Literal* result = nullptr;
    if (owner == nullptr) {
        i_error_with_item(kSymbolNotInitialized, "this");
    } else {
        const ClassRecord* record = class_record(typed_class(owner));
        result = new_object_literal(nullptr, record != nullptr ? record->super_class : nullptr);
    }
    fast_push(current.process, result);
    return current.instruction->next;
}

// Works on a popped object rather than the scope frame's owner. The result is pushed before the
// object is freed, since the object may hold the last reference to the instance.
Instruction* int_cmd_super_of() {
    DalProcess* p = current.process;
    Literal* object = fast_pop(p);
    Literal* result = nullptr;
    if (this_object(object) == nullptr)
        i_error(kValueIsNull);
    else
        result = super_of(object);
    fast_push(p, result);
    free_literal(object);
    return current.instruction->next;
}

Instruction* int_cmd_instanceof() {
    DalProcess* p = current.process;
    Literal* class_literal = fast_pop(p);
    Literal* object_literal = fast_pop(p);
    const DalObject* class_object = this_object(class_literal);
    const DalObject* object = this_object(object_literal);
    // Raises no error itself: a null object, or a right operand that is not a class, gives false.
    // The test uses the instance's own class, not the class its literal is typed with.
    const bool is = object != nullptr && class_record(class_object) != nullptr &&
                    is_subclass_of(object->class_object, class_object);
    fast_push(p, boolean(is));
    free_literal(class_literal);
    free_literal(object_literal);
    return current.instruction->next;
}

}  // namespace qx::vm
