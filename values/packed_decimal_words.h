// Packed BCD sixteen digits at a time: an 8-byte group of a packed decimal is read as
// one big-endian word, nibble for nibble, and added, complemented and converted with
// word arithmetic. A group may be shorter (the leading bytes of a decimal whose length
// is not a multiple of 8); its digits then sit in the low bytes of the word.
//
// Every routine here expects digits 0..9 in every nibble; callers check words with
// bcd_word_valid and take the byte algorithm for anything else. Bytes above a short
// group are zero.
#pragma once

#include <cstdint>

namespace qx {

inline constexpr uint64_t kBcdSixes = 0x6666666666666666u;
inline constexpr uint64_t kBcdNines = 0x9999999999999999u;
inline constexpr uint64_t kBcdNibbleCarries = 0x1111111111111110u;

// The low `bytes` bytes set (bytes 1..8).
inline uint64_t byte_mask(uint32_t bytes) {
    return bytes >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * bytes)) - 1;
}

// `bytes` bytes (1..8) from p, the first the most significant.
inline uint64_t load_bcd_group(const uint8_t* p, uint32_t bytes) {
    uint64_t w = 0;
    for (uint32_t i = 0; i < bytes; ++i) w = w << 8 | p[i];
    return w;
}
inline uint64_t load_bcd_word(const uint8_t* p) {
    uint64_t w;
    __builtin_memcpy(&w, p, 8);
    return __builtin_bswap64(w);
}
inline void store_bcd_group(uint8_t* p, uint32_t bytes, uint64_t w) {
    for (uint32_t i = bytes; i-- > 0;) {
        p[i] = static_cast<uint8_t>(w);
        w >>= 8;
    }
}
inline void store_bcd_word(uint8_t* p, uint64_t w) {
    w = __builtin_bswap64(w);
    __builtin_memcpy(p, &w, 8);
}

// True when every nibble is a digit: a nibble above 9 has bit 3 and bit 1 or 2 set.
inline bool bcd_word_valid(uint64_t w) {
    return ((w >> 3) & ((w >> 1) | (w >> 2)) & 0x1111111111111111u) == 0;
}

// a + b + carry over the 2 x `bytes` digits of a group; *carry becomes the carry out.
// With a 6 added to every nibble a decimal carry is a binary one; the nibbles that
// did not carry out lose their 6 again.
inline uint64_t bcd_add_word(uint64_t a, uint64_t b, uint32_t bytes, unsigned* carry) {
    const uint64_t mask = byte_mask(bytes);
    const uint64_t t1 = a + (kBcdSixes & mask);  // at most 0xFF..F: no overflow
    uint64_t t2;
    bool out = __builtin_add_overflow(t1, b, &t2);
    out |= __builtin_add_overflow(t2, uint64_t{*carry}, &t2);
    const uint64_t incoming = t2 ^ t1 ^ b;  // the carries into each bit
    const uint64_t kept = ~incoming & kBcdNibbleCarries & mask;
    uint64_t fixed = t2 - ((kept >> 2) | (kept >> 3));
    if (bytes < 8) out = ((t2 >> (8 * bytes)) & 1) != 0;
    if (!out) fixed -= uint64_t{6} << (8 * bytes - 4);  // the first nibble kept its 6
    *carry = out ? 1 : 0;
    return fixed & mask;
}

// The nines' complement of the digits of a group.
inline uint64_t bcd_nines(uint64_t w, uint32_t bytes) {
    return (kBcdNines & byte_mask(bytes)) - w;
}

// Eight BCD digits (four bytes, the first the most significant) to their value.
inline uint32_t bcd8_to_binary(uint32_t v) {
    v = (v & 0x0F0F0F0Fu) + ((v >> 4) & 0x0F0F0F0Fu) * 10;
    v = (v & 0x00FF00FFu) + ((v >> 8) & 0x00FF00FFu) * 100;
    return (v & 0xFFFFu) + (v >> 16) * 10000;
}

// Sixteen BCD digits to their value; *high and *low receive its two halves of eight
// digits on the way.
inline uint64_t bcd16_to_binary(uint64_t v, uint32_t* high, uint32_t* low) {
    v = (v & 0x0F0F0F0F0F0F0F0Fu) + ((v >> 4) & 0x0F0F0F0F0F0F0F0Fu) * 10;
    v = (v & 0x00FF00FF00FF00FFu) + ((v >> 8) & 0x00FF00FF00FF00FFu) * 100;
    v = (v & 0x0000FFFF0000FFFFu) + ((v >> 16) & 0x0000FFFF0000FFFFu) * 10000;
    *high = static_cast<uint32_t>(v >> 32);
    *low = static_cast<uint32_t>(v);
    return (v >> 32) * 100000000 + (v & 0xFFFFFFFFu);
}

// A value below 10^8 to eight BCD digits.
inline uint32_t binary_to_bcd8(uint32_t v) {
    // Two lanes of four digits, then four lanes of two, then the nibbles.
    uint64_t x = (uint64_t{v / 10000} << 32) | (v % 10000);
    uint64_t hundreds = ((x * 5243) >> 19) & 0x0000007F0000007Fu;
    x = (hundreds << 16) | (x - hundreds * 100);
    uint64_t tens = ((x * 103) >> 10) & 0x000F000F000F000Fu;
    x = (tens << 4) | (x - tens * 10);
    return static_cast<uint32_t>((x >> 48) << 24 | ((x >> 32) & 0xFF) << 16 |
                                 ((x >> 16) & 0xFF) << 8 | (x & 0xFF));
}

}  // namespace qx
