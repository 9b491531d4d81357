/*
 * Renders values as text. Hexadecimal output first picks the bytes to show by type, then cuts them
 * to the limit and prints two digits for each. The other two functions hand their work to the
 * value layer's conversion and calculator.
 */
#include "dal/literals/literal_text.h"

#include <algorithm>
#include <cstdio>

#include "values/literal_algebra.h"
#include "values/operator_word.h"
#include "values/unicode/charset_map.h"

namespace qx {

namespace {

// Digits must fit the u16 length of the varchar.
constexpr size_t kMaxHexBytes = 32767;

constexpr OperatorWord kConcatenate = make_operator(kClassMath, kMathAdd, 2);

}  // namespace

Literal* make_hex_literal(int upper, int32_t max, const Literal* literal) {
    if (literal == nullptr) return nullptr;
    if (literal_is_null(literal)) return new_varchar_literal("$NULL", 5);
    // The limit is in digits and is rounded down to whole bytes: max 5 allows 2 bytes, so 4
    // digits, and max 1 gives an empty text.
    const size_t budget = max > 0 ? static_cast<size_t>(max) / 2 : kMaxHexBytes;
    const uint8_t* value = literal_value(literal);
    const uint32_t length = type_length(literal->type);
    const uint8_t* bytes = value;
    size_t count = 0;
    uint8_t number[4];
    // A reference has no bytes to show: count stays 0 and the result is an empty varchar.
    if (!literal_holds_reference(literal)) {
        switch (type_code(literal->type)) {
            case kTypeUnicode:
                count = size_t{2} * UniLen(reinterpret_cast<const uint16_t*>(value), length / 2);
                break;
            case kTypeVarbin:
            case kTypeVarchar:
                // The stored length is capped by the room behind it, so no byte beyond the value
                // is read.
                count = length >= 2 ? std::min<size_t>(load_value<uint16_t>(value), length - 2) : 0;
                bytes = value + 2;
                break;
            case kTypeWord:
            case kTypeInt:
                if (length <= 4) {
                    // Host order is little-endian: the most significant byte goes first.
                    for (uint32_t i = 0; i < length; ++i) number[i] = value[length - 1 - i];
                    bytes = number;
                    count = length;
                    if (budget < count) {
                        // Skipping leading bytes keeps the low end: 0x00012345 in 4 bytes with max
                        // 4 has a budget of 2 and prints 2345.
                        bytes += count - budget;
                        count = budget;
                    }
                    break;
                }
                // Longer integers are shown in stored order and lose their last bytes to the
                // limit.
                count = length;
                break;
            default:
                count = length;
                break;
        }
    }
    count = std::min({count, budget, kMaxHexBytes});
    Literal* hex = make_var_literal(kTypeVarchar, nullptr, static_cast<int32_t>(count * 2));
    if (hex == nullptr) return nullptr;
    char* digits = reinterpret_cast<char*>(literal_value(hex)) + 2;
    const char* form = upper ? "%02X" : "%02x";
    for (size_t i = 0; i < count; ++i) std::snprintf(digits + 2 * i, 3, form, bytes[i]);
    return hex;
}

Literal* to_cstring_literal(Literal* literal) {
    if (literal == nullptr) return nullptr;
    if (literal_is_null(literal)) {
        free_literal(literal);
        const char empty = '\0';
        // The single byte of this literal is its NUL.
        return new_basic_literal(make_type_word(kTypeCstring, 0, 1), &empty);
    }
    return convert_literal(make_type_word(kTypeCstring, 0, 0), literal);
}

Literal* cat_literal(Literal* first, Literal* second) {
    return binary_calc_literal(kConcatenate, first, second);
}

}  // namespace qx
