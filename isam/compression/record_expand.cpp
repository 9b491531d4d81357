// DSdecomp and DSlen: reading pairs of compressed data that may be cut or damaged
// (rules 1, 4 and 5 of record_compression.h).
#include <cstring>

#include "isam/compression/compressed_format.h"
#include "isam/compression/record_compression.h"

namespace qx {

ResultCode DSdecomp(const uint8_t* data, size_t length, uint8_t* output, uint16_t* size) {
    const size_t capacity = *size;
    size_t in = 0;
    size_t out = 0;
    ResultCode code = 0;
    while (in < length && out < capacity) {  // rule 5: a full output ends the expansion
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
            std::memset(output + out, static_cast<int>(value), count);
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
        std::memcpy(output + out, data + in + compfmt::kLiteralBytes, value);
        out += value;
        in += compfmt::kPairSize + value;
    }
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
