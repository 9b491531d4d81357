#include "values/key_lengths.h"

#include <cstring>

namespace qx {

size_t unicode_keylen(const void* text, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(text);
    size_t units = length / 2;
    for (size_t i = 0; i < units; ++i) {
        uint16_t unit = 0;
        std::memcpy(&unit, bytes + 2 * i, sizeof(unit));
        if (unit == 0) {
            return i;
        }
    }
    return units;
}

size_t alpha_keylen(const char* text, size_t length) {
    const void* zero = std::memchr(text, '\0', length);
    size_t used = zero ? static_cast<size_t>(static_cast<const char*>(zero) - text) : length;
    while (used > 0 && text[used - 1] == ' ') {
        --used;
    }
    return used;
}

size_t BTkeylen(const void* key, TypeWord type) {
    size_t length = type_length(type);
    size_t result = length;
    switch (type_code(type)) {
        case kTypeUnicode:
        case kTypeNullUnicode:
            result = 2 * unicode_keylen(key, length);
            break;
        case kTypeChar:
        case kTypeNullChar:
        case 25:
            result = alpha_keylen(static_cast<const char*>(key), length);
            break;
        case kTypeVarchar:
        case kTypeNullVarchar:
            if (length >= 2) {
                uint16_t count = 0;
                std::memcpy(&count, key, sizeof(count));  // host order, as values are stored
                result = size_t{count} + 2;
            }
            break;
        default:
            break;
    }
    return result < length ? result : length;
}

}  // namespace qx
