// StatementImages: a statement tree flattened into one buffer that travels.
//
// The image is its own node space: a reference field holds the image's base plus the
// offset of the piece it names. The base is the recorded address at bytes 12-15 (after
// the receiver's reserve correction); images this process flattens use kImageBase,
// which their builder writes there. A received image is checked whole before anything
// reads it (image_checks.h) and is then read only through the accessors below, which
// refuse a record that does not lie inside it; a reference is never a pointer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "common/base/statement_header.h"
#include "query/tree/tree_decoder.h"

namespace qx {

// Not 0 (a reference of 0 means none) and a multiple of 8 (pieces are 8-aligned).
inline constexpr uint32_t kImageBase = 0x00010000;
// An image is at most this long: its last reference must fit 32 bits.
inline constexpr uint64_t kMaxImageLength = uint64_t{UINT32_MAX} - kImageBase;

struct StatementImage {
    const uint8_t* bytes;
    size_t length;  // the header's length, checked against the bytes received
    uint32_t base;  // the recorded address
};

// Takes a received image: its header must be whole, its length (bytes 20-23) at least
// 48 and at most the bytes received. 0 or kQueryStructureBad.
ResultCode open_statement_image(const uint8_t* bytes, size_t received, StatementImage* image);

inline uint8_t image_statement_code(const StatementImage& image) {
    return image.bytes[statement_header::kStatementCode];
}
inline uint8_t image_sub_code(const StatementImage& image) {
    return image.bytes[statement_header::kSubCode];
}
uint16_t image_u16(const StatementImage& image, size_t at);  // 0 outside
uint32_t image_u32(const StatementImage& image, size_t at);  // 0 outside

// The piece that the reference at `field` names, when the reference is not 0 and the
// piece's `size` bytes lie inside the image (first byte and one past the end
// excluded as targets); else null. *offset receives its offset.
const uint8_t* image_piece(const StatementImage& image, size_t field, size_t size,
                           size_t* offset = nullptr);
// The NUL-terminated text that the reference at `field` names; null unless it ends
// inside the image.
const char* image_text(const StatementImage& image, size_t field);
// The image as query/tree's decoder reads it.
inline TreeImage tree_image(const StatementImage& image) {
    return {image.bytes, image.length, image.base};
}

}  // namespace qx
