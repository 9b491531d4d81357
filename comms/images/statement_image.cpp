/*
 * Opens a received image and reads its numbers, pieces and texts with a bounds test on each
 * access. open_statement_image fills in the length and base that the other functions measure
 * against. A number outside the image reads as 0, which image_piece then takes as no reference.
 */
#include "comms/images/statement_image.h"

#include <cstring>

#include "common/base/byte_order.h"
#include "common/base/statement_header.h"

namespace qx {

using namespace statement_header;

ResultCode open_statement_image(const uint8_t* bytes, size_t received, StatementImage* image) {
    if (bytes == nullptr || received < kHeaderSize) return kQueryStructureBad;
    const uint32_t length = load_le32(bytes + kLength);
    // The header's length becomes the image's, so bytes received beyond it do not belong to the
    // image.
    if (length < kHeaderSize || length > received) return kQueryStructureBad;
    *image = {bytes, length, load_le32(bytes + kRecordedAddress)};
    return kOk;
}

uint16_t image_u16(const StatementImage& image, size_t at) {
    // Testing at first keeps the subtraction from wrapping; in an image of 100 bytes, 98 is the
    // last offset read.
    return at <= image.length && image.length - at >= 2 ? load_le16(image.bytes + at) : 0;
}

uint32_t image_u32(const StatementImage& image, size_t at) {
    return at <= image.length && image.length - at >= 4 ? load_le32(image.bytes + at) : 0;
}

const uint8_t* image_piece(const StatementImage& image, size_t field, size_t size,
                           size_t* offset) {
    const uint32_t reference = image_u32(image, field);
    if (reference == 0) return nullptr;
    const int64_t at = int64_t{reference} - int64_t{image.base};
    if (at <= 0 || static_cast<uint64_t>(at) >= image.length) return nullptr;
    if (size > image.length - static_cast<size_t>(at)) return nullptr;
    if (offset != nullptr) *offset = static_cast<size_t>(at);
    return image.bytes + at;
}

const char* image_text(const StatementImage& image, size_t field) {
    size_t at = 0;
    const uint8_t* p = image_piece(image, field, 1, &at);
    // image_piece vouched for one byte only, so the NUL is searched for up to the image's end.
    if (p == nullptr || std::memchr(p, 0, image.length - at) == nullptr) return nullptr;
    return reinterpret_cast<const char*>(p);
}

}  // namespace qx
