// Explicit byte order for every stored or sent field.
//
// Files and messages are read and written only through these helpers at explicit
// offsets; no struct is copied to or from a file or a socket.
#pragma once

#include <cstdint>
#include <cstring>

namespace qx {

// Assembles the value from single bytes, so the host's byte order and the alignment of p don't
// matter; p must have two readable bytes. Bytes 12 34 (hex) give 0x1234.
inline uint16_t load_be16(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

inline uint32_t load_be32(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    // Each byte is widened to unsigned before its shift: a plain b[0] would be promoted to signed
    // int, and 0x80 or more shifted by 24 would reach the sign bit.
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

inline uint64_t load_be64(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    // The first four bytes are the high half. Widening comes before the shift, because shifting a
    // 32-bit value by 32 is undefined.
    return (uint64_t{load_be32(b)} << 32) | load_be32(b + 4);
}

inline uint16_t load_le16(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

inline uint32_t load_le32(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return b[0] | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

inline uint64_t load_le64(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    // Here the high half is the second word, at b + 4, the reverse of load_be64.
    return load_le32(b) | (uint64_t{load_le32(b + 4)} << 32);
}

inline void store_be16(void* p, uint16_t v) {
    auto* b = static_cast<uint8_t*>(p);
    // The narrowing cast keeps the low eight bits, so no mask is needed: 0x1234 is stored as 12,
    // then 34.
    b[0] = static_cast<uint8_t>(v >> 8);
    b[1] = static_cast<uint8_t>(v);
}

inline void store_be32(void* p, uint32_t v) {
    auto* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v >> 24);
    b[1] = static_cast<uint8_t>(v >> 16);
    b[2] = static_cast<uint8_t>(v >> 8);
    b[3] = static_cast<uint8_t>(v);
}

inline void store_be64(void* p, uint64_t v) {
    auto* b = static_cast<uint8_t*>(p);
    store_be32(b, static_cast<uint32_t>(v >> 32));
    store_be32(b + 4, static_cast<uint32_t>(v));
}

inline void store_le16(void* p, uint16_t v) {
    auto* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
}

inline void store_le32(void* p, uint32_t v) {
    auto* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
    b[2] = static_cast<uint8_t>(v >> 16);
    b[3] = static_cast<uint8_t>(v >> 24);
}

inline void store_le64(void* p, uint64_t v) {
    auto* b = static_cast<uint8_t*>(p);
    // Low word first, matching load_le64.
    store_le32(b, static_cast<uint32_t>(v));
    store_le32(b + 4, static_cast<uint32_t>(v >> 32));
}

// IEEE doubles and floats in big-endian form (the binary forms of values).
inline double load_be_double(const void* p) {
    uint64_t bits = load_be64(p);
    double d;
    // Copying the bits keeps the exact pattern, where a numeric cast would convert the integer's
    // value and a pointer cast would break the aliasing rules. Bytes 3F F0 followed by six zeros
    // give 1.0.
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

inline void store_be_double(void* p, double d) {
    uint64_t bits;
    // Takes the bit pattern unchanged, so negative zero keeps its sign bit.
    std::memcpy(&bits, &d, sizeof bits);
    store_be64(p, bits);
}

inline float load_be_float(const void* p) {
    uint32_t bits = load_be32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

inline void store_be_float(void* p, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    store_be32(p, bits);
}

}  // namespace qx
