// Conversion cells from LONGBIN and LONGCHAR. A value is a 64-byte blob reference;
// its bytes come through the blob reader of cc, always from offset 0, and are then
// converted in place as a BIN or CHAR of the length read.
#include <algorithm>
#include <cstring>

#include "common/base/byte_order.h"
#include "values/cell_support.h"
#include "values/conversion_cells.h"
#include "values/conversion_control.h"

namespace qx {

using namespace cells;

namespace {

constexpr uint32_t kReferenceSize = 64;

// Reads the blob into dest; *length: capacity in, blob length out.
int16_t read_blob(uint32_t* length, void* dest, const void* reference) {
    if (cc.blob_reader == nullptr) return fail(length, kIllegalTypeInCalculation);
    const int16_t code = cc.blob_reader(reference, 0, dest, length);
    if (code < 0) *length = 0;
    return code;
}

// The blob read into dest and converted there by a cell; the length is the larger of
// the blob length and the converted length, the code 12106 when the blob or its
// conversion (hexadecimal digits take two bytes for one) was cut.
int16_t read_and_convert(ConversionCell cell, uint32_t* length, void* dest, const void* reference) {
    const uint32_t capacity = *length;
    uint32_t blob_length = capacity;
    int16_t code = read_blob(&blob_length, dest, reference);
    if (code < 0) return fail(length, code);
    uint32_t read = std::min(blob_length, capacity);
    // Hexadecimal digits of a cut blob decode in whole pairs.
    if (cell == char_to_bin && cc.binary_as_hex && blob_length > capacity) read &= ~1u;
    uint32_t converted = capacity;
    code = cell(&converted, 0, dest, read, 0, dest);
    if (code < 0) return fail(length, code);
    *length = std::max(blob_length, converted);
    return blob_length > capacity || code == kValueTruncated ? kValueTruncated : 0;
}

// The blob read after the count of a VARBIN or VARCHAR frame.
int16_t read_into_frame(ConversionCell reader, uint32_t* length, void* dest,
                        const void* reference) {
    auto* d = static_cast<uint8_t*>(dest);
    const uint32_t capacity = *length;
    const bool has_prefix = capacity > 2;
    const uint32_t byte_capacity = has_prefix ? std::min<uint32_t>(capacity - 2, 65535) : 0;
    uint32_t read = byte_capacity;
    const int16_t code = reader(&read, 0, d + 2, 0, 0, reference);
    if (code < 0) return fail(length, code);
    if (has_prefix) store_value(d, static_cast<uint16_t>(std::min(byte_capacity, read)));
    *length = read + 2;
    return code;
}

}  // namespace

int16_t bblob_to_bin(uint32_t* length, int32_t, void* dest, uint32_t, int32_t, const void* src) {
    return read_blob(length, dest, src);
}

int16_t cblob_to_char(uint32_t* length, int32_t, void* dest, uint32_t, int32_t, const void* src) {
    return read_blob(length, dest, src);
}

int16_t bblob_to_char(uint32_t* length, int32_t, void* dest, uint32_t, int32_t, const void* src) {
    return read_and_convert(bin_to_char, length, dest, src);
}

int16_t bblob_to_cstr(uint32_t* length, int32_t, void* dest, uint32_t, int32_t, const void* src) {
    return read_and_convert(bin_to_cstr, length, dest, src);
}

int16_t cblob_to_bin(uint32_t* length, int32_t, void* dest, uint32_t, int32_t, const void* src) {
    return read_and_convert(char_to_bin, length, dest, src);
}

int16_t bblob_to_vbin(uint32_t* length, int32_t, void* dest, uint32_t, int32_t, const void* src) {
    return read_into_frame(bblob_to_bin, length, dest, src);
}

int16_t cblob_to_vbin(uint32_t* length, int32_t, void* dest, uint32_t, int32_t, const void* src) {
    const VarFrame frame = var_frame(dest, *length > 2 ? *length : 0);
    uint8_t* body = var_body(frame);
    uint32_t blob_length = frame.byte_capacity;
    const int16_t code = read_blob(&blob_length, body, src);
    if (code < 0) return fail(length, code);
    // The count is what the bytes became (hexadecimal digits decode to half as many).
    uint32_t converted = frame.byte_capacity;
    uint32_t read = std::min(blob_length, frame.byte_capacity);
    if (cc.binary_as_hex && blob_length > frame.byte_capacity) read &= ~1u;
    const int16_t text = char_to_bin(&converted, 0, body, read, 0, body);
    if (text < 0) return fail(length, text);
    var_close(frame, length, converted);
    *length = std::max(blob_length, converted) + 2;
    return code != 0 ? code : text;
}

int16_t cblob_to_vchar(uint32_t* length, int32_t, void* dest, uint32_t, int32_t, const void* src) {
    return read_into_frame(cblob_to_char, length, dest, src);
}

int16_t bblob_to_vchar(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                       const void* src) {
    const uint32_t capacity = *length;
    uint32_t framed = capacity;
    const int16_t code = bblob_to_vbin(&framed, 0, dest, src_length, 0, src);
    if (code < 0) return fail(length, code);
    // Without a count there is nothing to turn into text.
    if (capacity <= 2) {
        *length = framed;
        return code;
    }
    const int16_t text = vbin_to_vchar(length, 0, dest, capacity, 0, dest);
    if (text < 0) return fail(length, text);
    return code != 0 ? code : text;
}

int16_t cblob_to_cstr(uint32_t* length, int32_t, void* dest, uint32_t, int32_t, const void* src) {
    const uint32_t capacity = *length;
    auto* out = static_cast<uint8_t*>(dest);
    if (capacity > 0) out[capacity - 1] = 0;
    uint32_t blob_length = capacity > 0 ? capacity - 1 : 0;
    const int16_t code = read_blob(&blob_length, dest, src);
    if (code < 0) return fail(length, code);
    if (uint64_t{blob_length} + 1 < capacity) out[blob_length] = 0;
    *length = blob_length;
    return code;
}

int16_t blob_to_blob(uint32_t* length, int32_t, void* dest, uint32_t, int32_t, const void* src) {
    const uint32_t capacity = *length;
    // The reference's own length field, never beyond the 64 bytes of a reference.
    const uint32_t size = std::min<uint32_t>(load_be16(src) + 2u, kReferenceSize);
    const uint32_t copied = std::min(size, capacity);
    if (dest != src) std::memmove(dest, src, copied);
    *length = size;
    return copied < size ? kValueTruncated : 0;
}

}  // namespace qx
