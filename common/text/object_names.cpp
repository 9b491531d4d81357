/*
 * Copies object names with a length limit and hashes them without regard to case.
 */
#include "common/text/object_names.h"

#include "common/text/char_classes.h"

namespace qx {

// objname_cmp is built with the case-blind comparisons (case_compare.cpp).

int objname_cpy(char* destination, const char* name) {
    size_t i = 0;
    for (; i < kObjectNameMax && name[i] != '\0'; ++i) destination[i] = name[i];
    destination[i] = '\0';
    // Nonzero exactly when the name was cut.
    return i == kObjectNameMax ? static_cast<unsigned char>(name[i]) : 0;
}

uint32_t hash(const char* name) {
    uint32_t h = 0;
    for (; *name != '\0'; ++name) {
        h = (h << 4) + cupper_sql[static_cast<unsigned char>(*name)];
        // Folds the top four bits into bits 4-7, keeping h below 2^28.
        uint32_t g = h & 0xF0000000u;
        if (g != 0) h ^= g >> 24;
        h &= ~g;
    }
    return h;
}

}  // namespace qx
