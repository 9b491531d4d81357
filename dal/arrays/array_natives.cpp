/*
 * Implements the hooks and methods of the system class Array on top of the payload functions in
 * dal/arrays/arrays.cpp. The hooks walk the entry block directly, keys and values alike. The
 * methods first pass through this_array, which checks the argument count and the instance and
 * hands over the argument; from then on the method has to free it or give it to a call that
 * consumes it. Failure is signalled by the raised error, since setLength and removeSlot return
 * null on success too.
 */
#include "dal/arrays/array_natives.h"

#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/arrays/arrays.h"
#include "dal/classes/class_record.h"
#include "dal/errors/runtime_errors.h"
#include "dal/objects/clone_index.h"
#include "dal/objects/garbage_collector.h"
#include "dal/objects/object_access.h"
#include "dal/vm/statement_operands.h"
#include "dal/vm/value_stack.h"
#include "values/dal_services.h"

namespace qx::vm {

namespace {

constexpr TypeWord kInt4 = 0x400D;

// A pair takes two entries: 3 pairs give 6, 3 indexed elements give 3. The product is formed in 64
// bits, so it cannot overflow.
int64_t entry_count(const ArrayPayload* p) {
    return int64_t{p->length} * (p->associative ? 2 : 1);
}

// The array of a method's "this" and its single argument (taken off the list, the
// caller's to free); null after an error (the list freed).
DalObject* this_array(Literal* instance, LiteralListNode* arguments, Literal** argument) {
    *argument = nullptr;
    if (arguments == nullptr || arguments->next != nullptr) {
        free_literal_list(arguments);
        i_error(kWrongParameterCount);
        return nullptr;
    }
    *argument = get_literal_list(&arguments);
    DalObject* array = this_object(instance);
    // The payload is null for a null instance as well as for an object of another kind, so callers
    // can use array_payload of the result without a test.
    if (array_payload(array) == nullptr) {
        free_literal(*argument);
        *argument = nullptr;
        i_error(kValueIsNull);
        return nullptr;
    }
    return array;
}

// Tests the type only: a NULL integer passes, so the caller checks for NULL separately.
bool is_integer_value(const Literal* value) {
    if (value == nullptr || literal_holds_reference(value)) return false;
    const uint32_t code = type_code(value->type);
    return code == kTypeWord || code == kTypeInt;
}

}  // namespace

int sys_init_array(DalObject* object) {
    DeclaredType generic{};
    generic.kind = kDeclaredBasic;
    generic.type = kTypeGeneric;
    return alloc_array(object, &generic, 0, 0);
}

void sys_final_array(DalObject* object) {
    ArrayPayload* p = array_payload(object);
    if (p == nullptr) return;
    // Detached before the releases, so that anything reaching the array while its values go finds
    // no payload, and a repeated call returns at the test above.
    object->payload = nullptr;
    const int64_t n = entry_count(p);
    for (int64_t i = 0; i < n; ++i) remove_referenced_literal(&p->elements[i]);
    free_memory(p->elements);
    dereference_type(&p->element_type);
    free_memory(p);
}

DalObject* sys_clone_array(DalObject* copy, DalObject* source) {
    const ArrayPayload* from = array_payload(source);
    if (copy == nullptr || from == nullptr) return copy;
    if (!alloc_array(copy, &from->element_type, static_cast<int>(from->associative), from->length))
        return nullptr;
    ArrayPayload* to = array_payload(copy);
    // alloc_array does not set the key type, and without it a lookup in the copy would convert its
    // key to the wrong type.
    to->key_type = from->key_type;
    const int64_t n = entry_count(from);
    for (int64_t i = 0; i < n; ++i) {
        // Empty entries need no work, as alloc_array delivers them zeroed; copying in the source's
        // order keeps the pairs sorted.
        if (from->elements[i] == nullptr) continue;
        Literal* value = copy_literal(from->elements[i]);
        if (value == nullptr) {
            i_error(kOutOfMemory);
            return nullptr;
        }
        count_literal(value);
        to->elements[i] = value;
    }
    return copy;
}

void sys_reach_array(DalObject* object) {
    const ArrayPayload* p = array_payload(object);
    if (p == nullptr) return;
    reach_type(&p->element_type);
    const int64_t n = entry_count(p);
    for (int64_t i = 0; i < n; ++i) reach_literal(p->elements[i]);
}

void sys_fixup_array(DalObject* object) {
    ArrayPayload* p = array_payload(object);
    if (p == nullptr) return;
    fixup_type(&p->element_type);
    const int64_t n = entry_count(p);
    for (int64_t i = 0; i < n; ++i) fixup_literal(p->elements[i]);
}

Literal* setlength_array(Literal* instance, LiteralListNode* arguments) {
    Literal* size = nullptr;
    DalObject* array = this_array(instance, arguments, &size);
    if (array == nullptr) return nullptr;
    if (size == nullptr || literal_holds_reference(size) || literal_is_null(size) ||
        size->type != kInt4) {
        free_literal(size);
        i_error(kBadParameterType);
        return nullptr;
    }
    // Read out before the literal is freed. A negative or too large size is left to resize_array,
    // which raises the error and keeps the array as it was.
    const int32_t n = load_value<int32_t>(literal_value(size));
    free_literal(size);
    resize_array(array, n);
    return nullptr;
}

Literal* getslot_array(Literal* instance, LiteralListNode* arguments) {
    Literal* index = nullptr;
    DalObject* array = this_array(instance, arguments, &index);
    if (array == nullptr) return nullptr;
    int32_t position = 0;
    const bool missing = index == nullptr || literal_is_null(index);
    bool ok = false;
    if (missing)
        free_literal(index);
    else
        ok = integer_value(index, &position) != 0;  // consumes the index
    if (!ok) {
        if (missing) i_error(kValueIsNull);
        return nullptr;
    }
    const ArrayPayload* p = array_payload(array);
    if (position < 0 || position >= p->length) {
        i_error(kArrayIndexOutOfBounds);
        return nullptr;
    }
    // Pair i has its key at entry 2 * i, so index 1 reads entry 2; an indexed array has no keys
    // and ends in the error below.
    Literal* key = p->associative ? p->elements[2 * position] : nullptr;
    if (key == nullptr) {
        i_error(kValueIsNull);
        return nullptr;
    }
    Literal* result = copy_literal(key);
    if (result == nullptr) i_error(kOutOfMemory);
    return result;
}

Literal* removeslot_array(Literal* instance, LiteralListNode* arguments) {
    Literal* value = nullptr;
    DalObject* array = this_array(instance, arguments, &value);
    if (array == nullptr) return nullptr;
    const ArrayPayload* p = array_payload(array);
    // An integer is a position even on an associative array; it is never tried as a key.
    if (is_integer_value(value) && !literal_is_null(value)) {
        int32_t position = 0;
        if (!integer_value(value, &position)) return nullptr;  // consumes the value
        if (position < 0 || position >= p->length) {
            i_error(kArrayIndexOutOfBounds);
            return nullptr;
        }
        remove_array_position(array, position);
        return nullptr;
    }
    if (!p->associative || value == nullptr || literal_is_null(value) ||
        literal_holds_reference(value)) {
        free_literal(value);
        return nullptr;
    }
    // key_of converts a copy, so the value is still owned here and is freed whatever the outcome.
    Literal* key = key_of(p, value);
    free_literal(value);
    if (key == nullptr) return nullptr;
    int32_t position = 0;
    int error = 0;
    const bool found = find_assoc_value(p, key, &position, &error);
    free_literal(key);
    // For an absent key the position is only where it would go: with keys a and c, searching b
    // gives 1, and removing without this test would drop c.
    if (found) remove_array_position(array, position);
    return nullptr;
}

bool is_array_class(const DalObject* object) {
    const ClassRecord* record = class_record(object);
    return record != nullptr && record->instance_kind == kObjectArray;
}

}  // namespace qx::vm
