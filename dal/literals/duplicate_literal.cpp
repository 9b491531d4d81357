/*
 * Copies a literal and, when it refers to an object, has that object cloned too. The plain copy
 * comes first, so a failing clone leaves only that copy to free.
 */
#include "dal/literals/duplicate_literal.h"

#include "common/base/result_code.h"
#include "dal/classes/method_runs.h"
#include "dal/errors/runtime_errors.h"
#include "values/dal_services.h"

namespace qx {

Literal* duplicate_literal(Literal* literal) {
    if (literal == nullptr) return nullptr;
    Literal* copy = copy_literal(literal);
    if (copy == nullptr) {
        vm::i_error(kOutOfMemory);
        return nullptr;
    }
    if (!literal_holds_reference(literal) || literal_is_null(literal)) return copy;
    DalObject* object = literal_object(literal);
    DalObject* clone = vm::call_clone(object);
    if (clone == nullptr) {
        free_literal(copy);
        return nullptr;
    }
    // The literal takes over the clone, then its old reference to the object is dropped.
    set_literal_object(literal, clone);
    dereference_object(object);
    return copy;
}

}  // namespace qx
