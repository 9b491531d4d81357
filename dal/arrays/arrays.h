// Arrays: instances of the system class Array (kind 4) whose payload holds the element
// type and the elements. An array is indexed (positions 0 to length - 1) or
// associative (pairs of key and value sorted by key); an indexed array turns
// associative at its first assignment by key. Memory only.
//
// Invariants:
// 1. The attribute `length` (the instance's first slot) always equals the number of
//    elements (pairs when associative); a resize rewrites it in place after making it
//    private (make_modifyable), so a holder of the old value keeps it.
// 2. Every key and value is a counted reference; an empty position holds null; the
//    element type holds one reference on its class.
// 3. Keys are sorted ascending (compare_literals: a null key first); no key appears
//    twice.
// 4. Sizes are checked before count * size: an array never passes INT32_MAX elements
//    (pairs count twice) and is refused with -10112 beyond; a negative length is
//    refused with -12400 and changes nothing.
#pragma once

#include <cstdint>

#include "dal/objects/dal_object.h"
#include "values/literal.h"

namespace qx {

struct ArrayPayload {
    int32_t length;             // elements, or pairs when associative
    DeclaredType element_type;  // invariant 2
    uint32_t associative;       // 0 indexed, 1 associative
    TypeWord key_type;          // of the keys when associative
    Literal** elements;         // indexed: one per position; associative: key, value, ...
};

inline ArrayPayload* array_payload(const DalObject* object) {
    return object != nullptr && object->kind == kObjectArray
               ? static_cast<ArrayPayload*>(object->payload)
               : nullptr;
}

}  // namespace qx

namespace qx::vm {

// A new instance of the session's Array class of that element type and n empty
// positions: the array with the caller's reference, or null after an error.
DalObject* new_array_object(const DeclaredType* element_type, int32_t n);
// A new payload of n empty elements (pairs when associative) replacing the array's;
// kind 4 and `length` n. 1, or 0 after an error.
int alloc_array(DalObject* array, const DeclaredType* element_type, int associative, int32_t n);
// Invariants 1 and 4: growing adds empty positions, shrinking first releases what lies
// beyond. 1, or 0 after an error (the array unchanged).
int resize_array(DalObject* array, int32_t n);
// Every value converted to the element type (one that cannot be is dropped, giving
// 0), then the element type replaced. 1 when every value converted.
int convert_array(DalObject* array, const DeclaredType* element_type);
// The value (consumed) converted to the element type stored at the position (of a
// pair when associative): the stored literal, or null after an error (-16023 outside
// the bounds; the position then keeps its value).
Literal* set_array_value(DalObject* array, int32_t position, Literal* literal);
// The value at the position: -16023 outside the bounds, -10016 for an empty one.
Literal* get_array_value(DalObject* array, int32_t position);
// The position of the pair of a key: -12385 for a NULL key, -16030 on an indexed array
// or for a key not present. 1, or 0 after an error. The key stays the caller's.
int get_associative_value(DalObject* array, Literal* key, int32_t* position);
// The position of the key's pair, inserted (without value) when absent; the first key
// of an indexed array chooses the key type and makes it associative (-401 for a key
// type that has none, -12385 for a NULL key). 1, or 0 after an error. The key stays
// the caller's.
int set_associative_value(DalObject* array, Literal* key, int32_t* position);
// The order of two keys (-1, 0, 1) in *order: a null first key first, a null second
// key after a non-null first, otherwise the calculator's = and <. 1, or 0 after the
// comparison's error was raised. Neither literal is consumed.
int compare_literals(Literal* a, Literal* b, int* order);
// Binary search for a key of the key type among the pairs: whether it is there; its
// position, or where it would go, in *position; *error set when a comparison failed.
bool find_assoc_value(const ArrayPayload* payload, Literal* key, int32_t* position, int* error);
// An indexed array becomes associative; its values keep their order with null keys.
// 1, or 0 after -10112.
int to_assoc_array(DalObject* array);
// The key of a literal converted to the array's key type (the caller's), or null after
// an error. The key stays the caller's.
Literal* key_of(const ArrayPayload* payload, Literal* key);
// Removes the pair or position (its key and value released); later ones move down.
void remove_array_position(DalObject* array, int32_t position);

}  // namespace qx::vm
