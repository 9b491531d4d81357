// Nibble access inside packed decimals: nibble k is the high half of byte k / 2 when
// k is even, the low half when it is odd.
#pragma once

#include <cstdint>

namespace qx {

inline int get_nibble(const uint8_t* v, uint64_t k) {
    const uint8_t b = v[k / 2];
    return (k & 1) ? (b & 0x0F) : (b >> 4);
}

inline void set_nibble(uint8_t* v, uint64_t k, int digit) {
    uint8_t& b = v[k / 2];
    if (k & 1)
        b = static_cast<uint8_t>((b & 0xF0) | (digit & 0x0F));
    else
        b = static_cast<uint8_t>((b & 0x0F) | ((digit & 0x0F) << 4));
}

}  // namespace qx
