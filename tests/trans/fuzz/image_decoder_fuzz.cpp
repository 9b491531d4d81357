// Feeds arbitrary codings to the NodeImage and ImageDelta decoders: they either apply
// an image or fail with the block untouched, never reading or writing out of bounds.
// Input: byte 0 selects coding and selector, bytes 1-2 the block length in words,
// the rest is the coded image.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "trans/log/image_coding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int selector = (data[0] & 1) ? qx::kApplySecondImage : qx::kApplyFirstImage;
    const uint16_t type = (data[0] & 2) ? 0x4000 : 0x8000;
    const int32_t length = 2 * ((data[1] | data[2] << 8) % 8193);
    std::vector<uint8_t> block(static_cast<size_t>(length), 0x5A);
    const std::vector<uint8_t> before = block;
    const uint8_t* coded = data + 3;
    const int32_t coded_length = static_cast<int32_t>(size - 3);
    const int ok = (data[0] & 4) ? qx::extract_image(selector, block.data(), length, 0, coded, coded_length)
                                 : qx::extract_node(selector, block.data(), length, type, coded, coded_length);
    if (!ok && block != before) std::abort();  // a failure must leave the block as it was
    return 0;
}
