/*
 * Keeps the payload of an Array instance: one block of literal pointers, read as single values
 * when indexed and as key and value pairs when associative. A change of length reworks the block
 * first, then the length field, then the length attribute, so a refused resize leaves all three as
 * they were. Access by key converts the key with key_of, finds its pair by binary search and
 * yields a position of the kind get_array_value and set_array_value take. Errors are raised where
 * they occur and come back as 0, null or an error flag.
 */
#include "dal/arrays/arrays.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "common/base/result_code.h"
#include "common/memory/small_objects.h"
#include "dal/classes/instances.h"
#include "dal/errors/runtime_errors.h"
#include "dal/objects/system_classes.h"
#include "dal/vm/value_stack.h"
#include "values/dal_services.h"
#include "values/literal_algebra.h"

namespace qx::vm {

namespace {

constexpr OperatorWord kEqualWord = 0x18120000;
constexpr OperatorWord kLessWord = 0x10120000;
constexpr TypeWord kRealKey = 0x800E;

int32_t per_element(const ArrayPayload* p) {
    return p->associative ? 2 : 1;
}

// Entries for n elements, or -1 beyond the limit (invariant 4).
int64_t entries_for(const ArrayPayload* p, int64_t n) {
    // The limit applies to entries: 1073741823 pairs need 2147483646 entries and pass, one pair
    // more needs 2147483648 and gives -1.
    const int64_t entries = n * per_element(p);
    return entries <= INT32_MAX ? entries : -1;
}

// Invariant 1.
void set_length_attribute(DalObject* array, int32_t n) {
    if (array->slot_count == 0) return;
    Literal** slot = &object_slots(array)[0];
    // Only a 4 byte integer held by value can be overwritten in place; anything else in the slot
    // is replaced by a new literal below.
    const bool usable = *slot != nullptr && !literal_holds_reference(*slot) &&
                        type_code((*slot)->type) == kTypeInt && type_length((*slot)->type) == 4;
    if (usable && make_modifyable(slot)) {
        store_value<int32_t>(literal_value(*slot), n);
        (*slot)->count_word &= ~kLiteralNull;
        return;
    }
    Literal* length = new_int4_literal(n);
    if (length == nullptr) return;
    count_literal(length);
    Literal* old = *slot;
    *slot = length;
    remove_referenced_literal(&old);
}

void release_entries(Literal** elements, int64_t from, int64_t to) {
    for (int64_t i = from; i < to; ++i) remove_referenced_literal(&elements[i]);
}

// Grows the entry block, the new entries empty; false (block unchanged) after -10112.
bool grow_entries(ArrayPayload* p, int64_t old_entries, int64_t new_entries) {
    auto* block = static_cast<Literal**>(
        realloc_memory(p->elements, static_cast<size_t>(new_entries) * sizeof(Literal*)));
    // p->elements is assigned only after success, because the old block is still the array's when
    // no larger one can be had.
    if (block == nullptr) {
        i_error(kOutOfMemory);
        return false;
    }
    // Only the tail is cleared: growing from 2 to 5 entries zeroes entries 2 to 4, which makes
    // them empty positions.
    std::memset(block + old_entries, 0, static_cast<size_t>(new_entries - old_entries) * sizeof(Literal*));
    p->elements = block;
    return true;
}

// Shrinks the entry block; a block that cannot be had smaller stays as it is.
void shrink_entries(ArrayPayload* p, int64_t new_entries) {
    if (new_entries == 0) {
        free_memory(p->elements);
        p->elements = nullptr;
        return;
    }
    auto* block = static_cast<Literal**>(
        realloc_memory(p->elements, static_cast<size_t>(new_entries) * sizeof(Literal*)));
    if (block != nullptr) p->elements = block;
}

bool out_of_bounds(const ArrayPayload* p, int32_t position) {
    if (position >= 0 && position < p->length) return false;
    i_error(kArrayIndexOutOfBounds);
    return true;
}

// In a pair the value follows its key: position 3 is entry 7 when associative and entry 3 when
// indexed.
int32_t value_index(const ArrayPayload* p, int32_t position) {
    return p->associative ? 2 * position + 1 : position;
}

// The truth of `a op b` (each stays its holder's); -1 after the error was raised.
int truth_of(OperatorWord op, Literal* a, Literal* b) {
    // The extra counts keep the calculation from using up operands that belong to the caller; they
    // are taken back without freeing.
    count_literal(a);
    count_literal(b);
    Literal* result = binary_calc_literal(op, a, b);
    uncount_literal(a);
    uncount_literal(b);
    if (result == nullptr) return -1;
    // A NULL result counts as not true, so two values whose comparison gives NULL are neither
    // equal nor less.
    const int truth = !literal_is_null(result) && literal_value(result)[0] == 1 ? 1 : 0;
    free_literal(result);
    return truth;
}

// The key type an indexed array takes from its first key; 0 for a type without one.
TypeWord key_type_for(const Literal* key) {
    // CHAR and VARCHAR keys share one type word whatever the first key was, while the date, time,
    // money and decimal types keep the first key's whole type word, to which later keys are
    // converted. Integer types end in the default, so an integer cannot be the first key.
    switch (type_code(key->type)) {
        case kTypeUnicode:
            return kTypeUnicode;
        case kTypeChar:
        case kTypeVarchar:
            return kTypeVarchar;
        case kTypeTime:
        case kTypeDate:
        case kTypeDatetime:
        case kTypeMoney:
        case kTypeDecimal:
            return key->type;
        case kTypeReal:
            return kRealKey;
        default:
            return 0;
    }
}

// True means the error has been raised. A reference literal is treated like NULL, so an object
// cannot serve as a key.
bool null_key(const Literal* key) {
    if (key != nullptr && !literal_is_null(key) && !literal_holds_reference(key)) return false;
    i_error(kValueIsNull);
    return true;
}

}  // namespace

DalObject* new_array_object(const DeclaredType* element_type, int32_t n) {
    DalObject* array_class = system_array_class();
    if (array_class == nullptr) {
        i_error_with_item(kNoSuchSymbol, "Array");
        return nullptr;
    }
    DalObject* array = new_instance(array_class, 0);
    if (array == nullptr) return nullptr;
    // An instance that already has a payload is retyped and resized; otherwise alloc_array makes
    // one. Either way a failure gives up the instance, so the caller never gets a half made array.
    const bool ok = array_payload(array) != nullptr
                        ? convert_array(array, element_type) && resize_array(array, n)
                        : alloc_array(array, element_type, 0, n);
    if (!ok) {
        dereference_object(array);
        return nullptr;
    }
    return array;
}

int alloc_array(DalObject* array, const DeclaredType* element_type, int associative, int32_t n) {
    if (n < 0) {
        i_error(kTypeNegativeSize);
        return 0;
    }
    // The new payload is completed before the old one is touched, so an error return leaves the
    // array unchanged.
    auto* p = static_cast<ArrayPayload*>(calloc_memory(1, sizeof(ArrayPayload)));
    if (p == nullptr) {
        i_error(kOutOfMemory);
        return 0;
    }
    p->associative = associative ? 1 : 0;
    const int64_t entries = entries_for(p, n);
    if (entries < 0 || (entries > 0 && !grow_entries(p, 0, entries))) {
        if (entries < 0) i_error(kOutOfMemory);
        free_memory(p);
        return 0;
    }
    p->length = n;
    // Copied and referenced before the old payload goes, so element_type may point into that
    // payload and its class cannot lose its last reference in between.
    p->element_type = *element_type;
    reference_type(&p->element_type);
    if (ArrayPayload* old = array_payload(array)) {
        release_entries(old->elements, 0, int64_t{old->length} * per_element(old));
        free_memory(old->elements);
        dereference_type(&old->element_type);
        free_memory(old);
    }
    array->payload = p;
    array->kind = kObjectArray;
    set_length_attribute(array, n);
    return 1;
}

int resize_array(DalObject* array, int32_t n) {
    ArrayPayload* p = array_payload(array);
    if (p == nullptr) {
        i_error(kIncompatibleClass);
        return 0;
    }
    if (n < 0) {
        i_error(kTypeNegativeSize);
        return 0;
    }
    const int64_t entries = entries_for(p, n);
    if (entries < 0) {
        i_error(kOutOfMemory);
        return 0;
    }
    const int64_t old_entries = int64_t{p->length} * per_element(p);
    // Sizes are compared in entries: going from 3 pairs to 2 releases entries 4 and 5, a key and
    // its value. An equal size touches no entry but still rewrites the length attribute.
    if (entries > old_entries) {
        if (!grow_entries(p, old_entries, entries)) return 0;
    } else if (entries < old_entries) {
        release_entries(p->elements, entries, old_entries);
        shrink_entries(p, entries);
    }
    p->length = n;
    set_length_attribute(array, n);
    return 1;
}

int convert_array(DalObject* array, const DeclaredType* element_type) {
    ArrayPayload* p = array_payload(array);
    if (p == nullptr) return 0;
    int all = 1;
    for (int32_t i = 0; i < p->length; ++i) {
        Literal** slot = &p->elements[value_index(p, i)];
        Literal* value = *slot;
        if (value == nullptr) continue;
        *slot = nullptr;
        // The conversion consumes the value, so the slot is emptied and the array's count taken
        // back beforehand; after a failure the position is empty instead of pointing at a literal
        // that is gone.
        uncount_literal(value);
        DeclaredType type = *element_type;
        value = ext_convert_literal(&type, value);
        if (value == nullptr) {
            all = 0;
            continue;
        }
        count_literal(value);
        *slot = value;
    }
    // The new type is referenced before the old one is released, so replacing a type by itself
    // cannot drop the last reference on its class.
    DeclaredType old = p->element_type;
    p->element_type = *element_type;
    reference_type(&p->element_type);
    dereference_type(&old);
    return all;
}

Literal* set_array_value(DalObject* array, int32_t position, Literal* literal) {
    ArrayPayload* p = array_payload(array);
    if (p == nullptr || out_of_bounds(p, position)) {
        free_literal(literal);
        return nullptr;
    }
    DeclaredType type = p->element_type;
    Literal* value = ext_convert_literal(&type, literal);
    if (value == nullptr) return nullptr;
    // The conversion may have run code that resized the array.
    p = array_payload(array);
    if (p == nullptr || out_of_bounds(p, position)) {
        free_literal(value);
        return nullptr;
    }
    count_literal(value);
    Literal** slot = &p->elements[value_index(p, position)];
    Literal* old = *slot;
    *slot = value;
    remove_referenced_literal(&old);
    return value;
}

Literal* get_array_value(DalObject* array, int32_t position) {
    ArrayPayload* p = array_payload(array);
    if (p == nullptr || out_of_bounds(p, position)) return nullptr;
    Literal* value = p->elements[value_index(p, position)];
    if (value == nullptr) {
        // An int prints in at most 11 characters, so with the brackets and the terminator 14 bytes
        // are needed.
        char item[16];
        std::snprintf(item, sizeof item, "[%d]", position);
        i_error_with_item(kSymbolNotInitialized, item);
    }
    return value;
}

int compare_literals(Literal* a, Literal* b, int* order) {
    if (a == nullptr || b == nullptr) {
        *order = a == nullptr ? (b == nullptr ? 0 : -1) : 1;
        return 1;
    }
    const int equal = truth_of(kEqualWord, a, b);
    if (equal < 0) return 0;
    if (equal) {
        *order = 0;
        return 1;
    }
    // Not equal and not less is taken as greater, which also covers a comparison that gives NULL.
    const int less = truth_of(kLessWord, a, b);
    if (less < 0) return 0;
    *order = less ? -1 : 1;
    return 1;
}

bool find_assoc_value(const ArrayPayload* payload, Literal* key, int32_t* position, int* error) {
    *error = 0;
    int32_t low = 0;
    int32_t high = payload->length;
    // With keys 10, 20, 30 and the search key 25, middle 1 holds 20, so low becomes 2; middle 2
    // holds 30, so high becomes 2. The loop ends with position 2, which is where 25 has to be
    // inserted to keep the order.
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        int order = 0;
        if (!compare_literals(payload->elements[2 * middle], key, &order)) {
            *error = 1;
            *position = low;
            return false;
        }
        if (order == 0) {
            *position = middle;
            return true;
        }
        if (order < 0)
            low = middle + 1;
        else
            high = middle;
    }
    *position = low;
    return false;
}

int to_assoc_array(DalObject* array) {
    ArrayPayload* p = array_payload(array);
    if (p == nullptr) return 0;
    if (p->associative) return 1;
    if (int64_t{p->length} * 2 > INT32_MAX) {
        i_error(kOutOfMemory);
        return 0;
    }
    Literal** pairs = nullptr;
    if (p->length > 0) {
        pairs = static_cast<Literal**>(
            calloc_memory(size_t{2} * static_cast<size_t>(p->length), sizeof(Literal*)));
        if (pairs == nullptr) {
            i_error(kOutOfMemory);
            return 0;
        }
        // The values move over with their counts, only the pointers change place: a, b becomes
        // null, a, null, b. The old block can then be freed without releasing its entries.
        for (int32_t i = 0; i < p->length; ++i) pairs[2 * i + 1] = p->elements[i];
    }
    free_memory(p->elements);
    p->elements = pairs;
    p->associative = 1;
    return 1;
}

Literal* key_of(const ArrayPayload* payload, Literal* key) {
    Literal* copy = copy_literal(key);
    if (copy == nullptr) {
        i_error(kOutOfMemory);
        return nullptr;
    }
    // The conversion consumes the copy, so the caller's key survives a failure as well.
    return convert_literal(payload->key_type, copy);
}

int get_associative_value(DalObject* array, Literal* key, int32_t* position) {
    if (null_key(key)) return 0;
    ArrayPayload* p = array_payload(array);
    if (p == nullptr || !p->associative) {
        i_error(kArrayValueNotFound);
        return 0;
    }
    Literal* k = key_of(p, key);
    if (k == nullptr) return 0;
    int error = 0;
    const bool found = find_assoc_value(p, k, position, &error);
    free_literal(k);
    if (error) return 0;
    if (!found) i_error(kArrayValueNotFound);
    return found ? 1 : 0;
}

int set_associative_value(DalObject* array, Literal* key, int32_t* position) {
    if (null_key(key)) return 0;
    ArrayPayload* p = array_payload(array);
    if (p == nullptr) {
        i_error(kIncompatibleClass);
        return 0;
    }
    // Only the first key chooses the key type; on an array already associative a key of another
    // type is converted by key_of below.
    if (!p->associative) {
        const TypeWord key_type = key_type_for(key);
        if (key_type == 0) {
            i_error(kIllegalOperationType);
            return 0;
        }
        if (!to_assoc_array(array)) return 0;
        p->key_type = key_type;
    }
    Literal* k = key_of(p, key);
    if (k == nullptr) return 0;
    int error = 0;
    // Both outcomes end here because nothing is inserted: an existing pair gives 1 with its
    // position, a failed comparison gives 0.
    if (find_assoc_value(p, k, position, &error) || error) {
        free_literal(k);
        return error ? 0 : 1;
    }
    if (int64_t{p->length} + 1 > INT32_MAX / 2) {
        free_literal(k);
        i_error(kOutOfMemory);
        return 0;
    }
    const int64_t old_entries = int64_t{p->length} * 2;
    if (!grow_entries(p, old_entries, old_entries + 2)) {
        free_literal(k);
        return 0;
    }
    const int32_t at = *position;
    // Opens a gap of two entries: with 3 pairs and position 1, entries 2 to 5 move to 4 to 7, then
    // the key goes to 2 and a null value to 3. The ranges overlap, hence memmove.
    std::memmove(p->elements + 2 * at + 2, p->elements + 2 * at,
                 static_cast<size_t>(old_entries - 2 * at) * sizeof(Literal*));
    // The array takes the converted key over, so it must not be freed from here on.
    count_literal(k);
    p->elements[2 * at] = k;
    p->elements[2 * at + 1] = nullptr;
    p->length += 1;
    set_length_attribute(array, p->length);
    return 1;
}

void remove_array_position(DalObject* array, int32_t position) {
    ArrayPayload* p = array_payload(array);
    if (p == nullptr || position < 0 || position >= p->length) return;
    const int32_t per = per_element(p);
    const int64_t at = int64_t{position} * per;
    const int64_t entries = int64_t{p->length} * per;
    release_entries(p->elements, at, at + per);
    // Removing pair 1 of 3 moves entries 4 and 5 down to 2 and 3. The vacated tail still holds the
    // moved pointers without counts of their own, so it is cleared, as shrink_entries may keep the
    // block at its old size.
    std::memmove(p->elements + at, p->elements + at + per,
                 static_cast<size_t>(entries - at - per) * sizeof(Literal*));
    p->elements[entries - per] = nullptr;
    if (per == 2) p->elements[entries - 1] = nullptr;
    p->length -= 1;
    shrink_entries(p, entries - per);
    set_length_attribute(array, p->length);
}

}  // namespace qx::vm
