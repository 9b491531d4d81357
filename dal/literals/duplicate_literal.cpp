#include "dal/literals/duplicate_literal.h"

#include "common/base/result_code.h"
#include "values/dal_services.h"

namespace qx {

Literal* duplicate_literal(Literal* literal) {
    if (literal == nullptr) return nullptr;
    if (literal_holds_reference(literal) && !literal_is_null(literal)) {
        i_error(kFunctionNotImplemented);
        return nullptr;
    }
    return copy_literal(literal);
}

}  // namespace qx
