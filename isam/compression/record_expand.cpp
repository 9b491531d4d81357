// DSdecomp and DSlen: reading pairs of compressed data that may be cut or damaged
// (rules 1, 4 and 5 of record_compression.h).
#include <cstdint>
#include <cstring>

#include "isam/compression/compressed_format.h"
#include "isam/compression/record_compression.h"

namespace qx {

namespace {

// Short pairs dominate table rows (the bytes of an integer, the blanks after a short
// text), and a call of memcpy or memset costs more than their bytes. These move exactly
// count bytes (a pair stands for at most 255), up to 16 with two overlapping fixed-size
// moves and beyond that 16 at a time with an overlapping last move, and touch nothing
// outside [to, to + count) nor [from, from + count). A plain memcpy or memset of a
// length the compiler knows to be below 256 becomes `rep movs` or `rep stos`, whose
// start costs more than a whole row's expansion.
inline void move16(uint8_t* to, const uint8_t* from) {
    uint8_t chunk[16];
    std::memcpy(chunk, from, 16);
    std::memcpy(to, chunk, 16);
}

inline void copy_bytes(uint8_t* to, const uint8_t* from, size_t count) {
    if (count > 16) {
        // The loop stays a loop: the compiler may not make it one memcpy again.
        for (size_t at = 0; at + 16 < count; at += 16) {
            move16(to + at, from + at);
            __asm__ volatile("" ::: "memory");
        }
        move16(to + count - 16, from + count - 16);
    } else if (count >= 8) {
        uint64_t head;
        uint64_t tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + count - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + count - 8, &tail, 8);
    } else if (count >= 4) {
        uint32_t head;
        uint32_t tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + count - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + count - 4, &tail, 4);
    } else if (count > 0) {
        const uint8_t first = from[0];
        const uint8_t middle = from[count / 2];
        const uint8_t last = from[count - 1];
        to[0] = first;
        to[count / 2] = middle;
        to[count - 1] = last;
    }
}

inline void fill_bytes(uint8_t* to, uint8_t value, size_t count) {
    if (count > 16) {
        uint8_t pattern[16];
        for (uint8_t& b : pattern) b = value;
        for (size_t at = 0; at + 16 < count; at += 16) {
            std::memcpy(to + at, pattern, 16);
            __asm__ volatile("" ::: "memory");
        }
        std::memcpy(to + count - 16, pattern, 16);
    } else if (count >= 8) {
        const uint64_t pattern = value * 0x0101010101010101ull;
        std::memcpy(to, &pattern, 8);
        std::memcpy(to + count - 8, &pattern, 8);
    } else if (count >= 4) {
        const uint32_t pattern = value * 0x01010101u;
        std::memcpy(to, &pattern, 4);
        std::memcpy(to + count - 4, &pattern, 4);
    } else if (count > 0) {
        to[0] = value;
        to[count / 2] = value;
        to[count - 1] = value;
    }
}

// Expands the pairs from *in_at while the output has room and stays below `until`,
// writing them where `write` (else only checking them); 0 or the failing pair's code.
ResultCode walk_pairs(const uint8_t* data, size_t length, uint8_t* output, size_t capacity, size_t until,
                      bool write, size_t* in_at, size_t* out_at) {
    size_t in = *in_at;
    size_t out = *out_at;
    ResultCode code = 0;
    while (in < length && out < capacity && out < until) {  // rule 5: a full output ends it
        if (length - in < compfmt::kPairSize) {
            code = kRecordInconsistent;  // a lone trailing byte is a cut pair
            break;
        }
        const size_t count = data[in + compfmt::kCount];
        const size_t value = data[in + compfmt::kValue];
        if (count != compfmt::kLiteralMark) {
            if (count > capacity - out) {
                code = kDecompressedRowTooLarge;
                break;
            }
            if (write) fill_bytes(output + out, static_cast<uint8_t>(value), count);
            out += count;
            in += compfmt::kPairSize;
            continue;
        }
        if (value > capacity - out) {
            code = kDecompressedRowTooLarge;
            break;
        }
        if (value > length - in - compfmt::kPairSize) {
            code = kRecordInconsistent;
            break;
        }
        if (write) copy_bytes(output + out, data + in + compfmt::kLiteralBytes, value);
        out += value;
        in += compfmt::kPairSize + value;
    }
    *in_at = in;
    *out_at = out;
    return code;
}

}  // namespace

ResultCode DSdecomp(const uint8_t* data, size_t length, uint8_t* output, uint16_t* size) {
    size_t in = 0;
    size_t out = 0;
    const ResultCode code = walk_pairs(data, length, output, *size, SIZE_MAX, true, &in, &out);
    *size = static_cast<uint16_t>(out);
    return code;
}

ResultCode DSdecomp_prefix(const uint8_t* data, size_t length, uint8_t* output, uint16_t* size,
                          size_t wanted) {
    size_t in = 0;
    size_t out = 0;
    // The pairs that start below `wanted` are written as DSdecomp writes them; the rest
    // is only checked: the same codes and length, nothing written.
    ResultCode code = walk_pairs(data, length, output, *size, wanted, true, &in, &out);
    if (code == 0) code = walk_pairs(data, length, output, *size, SIZE_MAX, false, &in, &out);
    *size = static_cast<uint16_t>(out);
    return code;
}

uint16_t DSlen(const uint8_t* data, size_t length) {
    size_t in = 0;
    size_t total = 0;
    while (length - in >= compfmt::kPairSize) {
        const size_t count = data[in + compfmt::kCount];
        const size_t value = data[in + compfmt::kValue];
        if (count != compfmt::kLiteralMark) {
            total += count;
            in += compfmt::kPairSize;
        } else {
            total += value;  // counted even when its bytes are cut (rule 4)
            if (value > length - in - compfmt::kPairSize) break;
            in += compfmt::kPairSize + value;
        }
        if (total >= compfmt::kMaxLength) return static_cast<uint16_t>(compfmt::kMaxLength);
    }
    return static_cast<uint16_t>(total);
}

}  // namespace qx
