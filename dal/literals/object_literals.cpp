/*
 * Wraps objects and arrays in literals typed by a declared type built on the stack. NULL literals
 * come straight from new_literal, and the others go through holding, which adds the literal's own
 * reference. The caller's reference to an object is therefore never used up.
 */
#include "dal/literals/object_literals.h"

#include "dal/arrays/arrays.h"
#include "dal/objects/system_classes.h"
#include "values/dal_services.h"

namespace qx::vm {

namespace {

// A non-NULL literal of the declared type holding the object (counted).
Literal* holding(DeclaredType* type, DalObject* object) {
    Literal* literal = new_literal(type);
    if (literal == nullptr) return nullptr;
    literal->count_word &= ~kLiteralNull;
    set_literal_object(literal, object);
    reference_object(object);
    return literal;
}

}  // namespace

Literal* new_object_literal(DalObject* class_object, DalObject* instance) {
    DeclaredType type{};
    type.kind = kDeclaredClass;
    if (class_object == nullptr)
        class_object = instance != nullptr ? instance->class_object : system_class_class();
    type.class_object = class_object;
    if (instance == nullptr) return new_literal(&type);
    return holding(&type, instance);
}

Literal* new_array_literal(const DeclaredType* element_type, int32_t n) {
    DeclaredType type = *element_type;
    // The flag goes on a local copy, so the caller's element type stays as it is.
    type.array = 1;
    if (n < 0) return new_literal(&type);
    DalObject* array = new_array_object(element_type, n);
    if (array == nullptr) return nullptr;
    Literal* literal = holding(&type, array);
    // Drops the creating reference, leaving the literal as holder; if holding failed, this
    // releases the array.
    dereference_object(array);
    return literal;
}

Literal* literal_of_object(DalObject* object) {
    if (const ArrayPayload* p = array_payload(object)) {
        DeclaredType type = p->element_type;
        type.array = 1;
        return holding(&type, object);
    }
    return new_object_literal(nullptr, object);
}

}  // namespace qx::vm
