// DScomp and DSmaxlen: the run search over even offsets and the writing of pairs.
#include <algorithm>
#include <cstring>

#include "common/base/byte_order.h"
#include "isam/compression/compressed_format.h"
#include "isam/compression/record_compression.h"

namespace qx {

namespace {

constexpr uint64_t kEveryByte = 0x0101010101010101ull;
constexpr uint64_t kFirstSix = 0x0000FFFFFFFFFFFFull;

struct Run {
    size_t start;  // the input length when there is none
    size_t end;
};

// The first run at an even distance from s. Runs at p, p + 2 and p + 4 all contain the
// word at p + 4, so a word of two different bytes there rules out all three at once.
Run find_run(const uint8_t* in, size_t n, size_t s) {
    size_t p = s;
    while (n - p >= compfmt::kRunSearchRoom) {
        const uint8_t b = in[p + 4];
        if (in[p + 5] != b) {
            p += 6;
            continue;
        }
        const uint64_t pattern = b * kEveryByte;
        if (((load_le64(in + p) ^ pattern) & kFirstSix) != 0) {
            p += 2;
            continue;
        }
        // A word is taken while three bytes remain from it: four words at a time while
        // the fourth has its three, then word by word.
        size_t q = p + compfmt::kRunMinimum;
        while (n - q >= 6 + compfmt::kRunWordRoom && load_le64(in + q) == pattern) q += 8;
        while (n - q >= compfmt::kRunWordRoom && in[q] == b && in[q + 1] == b) q += 2;
        return {p, q};
    }
    return {n, n};
}

// Literal blocks of at most 255 bytes, each written only when it fits whole.
ResultCode put_literal(const uint8_t* from, size_t count, uint8_t* out, size_t capacity, size_t* at) {
    while (count > 0) {
        const size_t chunk = std::min<size_t>(count, compfmt::kMaxCount);
        if (capacity - *at < compfmt::kPairSize + chunk) return kDecompressedRowTooLarge;
        uint8_t* pair = out + *at;
        pair[compfmt::kCount] = compfmt::kLiteralMark;
        pair[compfmt::kValue] = static_cast<uint8_t>(chunk);
        std::memcpy(pair + compfmt::kLiteralBytes, from, chunk);
        *at += compfmt::kPairSize + chunk;
        from += chunk;
        count -= chunk;
    }
    return 0;
}

ResultCode put_run(uint8_t value, size_t count, uint8_t* out, size_t capacity, size_t* at) {
    while (count > 0) {
        const size_t chunk = std::min<size_t>(count, compfmt::kMaxCount);
        if (capacity - *at < compfmt::kPairSize) return kDecompressedRowTooLarge;
        out[*at + compfmt::kCount] = static_cast<uint8_t>(chunk);
        out[*at + compfmt::kValue] = value;
        *at += compfmt::kPairSize;
        count -= chunk;
    }
    return 0;
}

}  // namespace

ResultCode DScomp(const uint8_t* input, uint16_t length, uint8_t* output, uint16_t* size) {
    const size_t n = length;
    const size_t capacity = *size;
    size_t written = 0;
    size_t s = 0;
    ResultCode code = 0;
    while (s < n) {
        const Run run = find_run(input, n, s);
        code = put_literal(input + s, run.start - s, output, capacity, &written);
        if (code != 0 || run.start == n) break;
        code = put_run(input[run.start], run.end - run.start, output, capacity, &written);
        if (code != 0) break;
        s = run.end;
    }
    *size = static_cast<uint16_t>(written);  // rule 2; never above the u16 capacity
    return code;
}

uint16_t DSmaxlen(size_t n) {
    if (n >= compfmt::kMaxLength) return static_cast<uint16_t>(compfmt::kMaxLength);
    return static_cast<uint16_t>(std::min<size_t>(n + n / 16 + 40, compfmt::kMaxLength));
}

}  // namespace qx
