/*
 * Passes the concatenation of two blobs to the function installed in `cc` and narrows its 32-bit
 * result to 16 bits.
 */
#include "values/blob_services.h"

#include "common/base/result_code.h"
#include "values/conversion_control.h"

namespace qx {

int16_t concat_blobs(void* dest, const void* first, const void* second) {
    if (cc.blob_concat == nullptr) return kIllegalTypeInCalculation;
    int32_t scratch = 0;
    const int32_t result = cc.blob_concat(dest, first, second, &scratch);
    return result_primary(result);
}

}  // namespace qx
