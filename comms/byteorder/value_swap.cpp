/*
 * Reverses the bytes of values in place, with the type code choosing which bytes form a unit; the
 * list routine applies the single-value routine at steps of the type's length.
 */
#include "comms/byteorder/value_swap.h"

#include <algorithm>

namespace qx {

namespace {

constexpr uint16_t kByteOrderMark = 0xFEFF;

void reverse(uint8_t* p, size_t n) {
    std::reverse(p, p + n);
}

}  // namespace

void SWAP_LITERAL_DATA_TYPE(const SwapContext& s, TypeWord type, uint8_t* value, size_t length) {
    if (s.bs_flag == 0 || value == nullptr) return;
    switch (type_code(type)) {
        case kTypeUnicode:
            // Bytes FF FE load as 0xFEFF, so the text stays; FE FF load as 0xFFFE and the units
            // are swapped.
            if (length >= 2 && load_le16(value) == kByteOrderMark) return;
            // An odd last byte stays put: length 5 swaps two units and leaves byte 4.
            for (size_t i = 0; i + 1 < length; i += 2) reverse(value + i, 2);
            return;
        case kTypeVarbin:
        case kTypeVarchar:
        case kTypeDate:
        case kTypeDatetime:
            if (length >= 2) reverse(value, 2);
            return;
        case kTypeWord:
        case kTypeInt:
            if (length == 2 || length == 4) reverse(value, length);
            return;
        case kTypeReal:
            if (length == 4 || length == 8) reverse(value, length);
            return;
        default:
            return;
    }
}

void SWAP_VALUE_LIST_TYPE(const SwapContext& s, TypeWord type, uint8_t* values, uint64_t count) {
    const size_t length = type_length(type);
    // A zero length would only repeat empty work count times.
    if (s.bs_flag == 0 || length == 0) return;
    for (uint64_t i = 0; i < count; ++i) SWAP_LITERAL_DATA_TYPE(s, type, values + i * length, length);
}

}  // namespace qx
