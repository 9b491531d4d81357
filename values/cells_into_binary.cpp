// Conversion cells into BIN and VARBIN. The binary forms hold integers, reals and
// years big-endian; text becomes bytes as it is, or decoded from hexadecimal digits in
// hexadecimal mode.
#include <algorithm>
#include <cstring>

#include "common/base/byte_order.h"
#include "values/cell_support.h"
#include "values/conversion_cells.h"
#include "values/conversion_control.h"
#include "values/text_number.h"

namespace qx {

using namespace cells;

namespace {

// Text into bytes: decoded in hexadecimal mode, else copied. A copied text's trailing
// NULs (the CHAR padding) become blanks over what was produced, or over the whole
// capacity when cut; decoded bytes stay as they are.
int16_t text_to_bytes(uint32_t* length, uint8_t* dest, uint32_t text_length, const void* text,
                      bool pad_to_blanks) {
    // Kept because bin_to_bin overwrites *length with the full text length, which after a cut is
    // more than dest holds.
    const uint32_t capacity = *length;
    if (cc.binary_as_hex) return hex_to_bin(length, 0, dest, text_length, 0, text);
    const int16_t code = bin_to_bin(length, 0, dest, text_length, 0, text);
    // Covers the text, not the zero fill behind it: 'A', NUL, NUL into a capacity of 5 becomes
    // 'A', two blanks and two zero bytes.
    if (pad_to_blanks)
        trailing_zero_to_space(code == 0 ? *length : capacity, reinterpret_cast<char*>(dest));
    return code;
}

// The big-endian form of a value of the type family into a small buffer.
int16_t int_form(uint8_t* form, uint32_t size, const void* src) {
    switch (size) {
        case 1:
            form[0] = load_value<uint8_t>(src);
            return 0;
        case 2:
            store_be16(form, load_value<uint16_t>(src));
            return 0;
        case 4:
            store_be32(form, load_value<uint32_t>(src));
            return 0;
        default:
            return kIllegalTypeInConversion;
    }
}

// The size alone tells a float from a double; other sizes are refused before the form is written.
int16_t real_form(uint8_t* form, uint32_t size, const void* src) {
    if (size == 4)
        store_be_float(form, load_value<float>(src));
    else if (size == 8)
        store_be_double(form, load_value<double>(src));
    else
        return kIllegalTypeInConversion;
    return 0;
}

// DATE and TIMESTAMP: the year big-endian, the other bytes as stored.
uint32_t date_form(uint8_t* form, uint32_t size, const void* src) {
    // 32 is the size of the buffer date_to_bin passes in, so the two must change together. A
    // longer source is cut to 32 bytes, and the returned count reflects that.
    const uint32_t n = std::min<uint32_t>(size, 32);
    std::memcpy(form, src, n);
    // Overwrites the host-order year just copied: 2024 becomes 07 E8. A source under 2 bytes has
    // no whole year and stays as copied.
    if (n >= 2) store_be16(form, load_value<uint16_t>(src));
    return n;
}

// Plain copy into the frame of a VARBIN: no zero fill.
int16_t copy_into_vbin(uint32_t* length, void* dest, uint32_t count, const uint8_t* bytes) {
    const VarFrame frame = var_frame(dest, *length);
    const uint32_t copied = std::min(count, frame.byte_capacity);
    // The pointers are equal when a VARBIN is converted in its own buffer. Otherwise the ranges
    // may overlap, hence memmove.
    if (var_body(frame) != bytes) std::memmove(var_body(frame), bytes, copied);
    // The count is written after the move: when a BIN is framed in its own buffer, its first two
    // bytes lie where the count goes. For 20 bytes into a capacity of 12, 10 are copied, the count
    // is 10 and the length returned is 22.
    var_close(frame, length, count);
    return copied < count ? kValueTruncated : 0;
}

// A BIN cell run inside the frame of a VARBIN.
int16_t in_vbin_frame(ConversionCell cell, uint32_t* length, int32_t dest_scale, void* dest,
                      uint32_t src_length, int32_t src_scale, const void* src) {
    const VarFrame frame = var_frame(dest, *length);
    uint32_t produced = frame.byte_capacity;
    const int16_t code = cell(&produced, dest_scale, var_body(frame), src_length, src_scale, src);
    if (code < 0) return fail(length, code);
    var_close(frame, length, produced);
    return code;
}

// Text into the frame of a VARBIN, the count being the decoded or copied length.
int16_t text_into_vbin(uint32_t* length, void* dest, uint32_t text_length, const void* text) {
    const VarFrame frame = var_frame(dest, *length);
    uint32_t produced = frame.byte_capacity;
    uint8_t* body = var_body(frame);
    const int16_t code = cc.binary_as_hex ? hex_to_bin(&produced, 0, body, text_length, 0, text)
                                          : bin_to_bin(&produced, 0, body, text_length, 0, text);
    if (code < 0) return fail(length, code);
    // Decoded bytes are data, where a trailing zero is significant, so only copied text has its
    // NULs replaced by blanks.
    if (!cc.binary_as_hex)
        trailing_zero_to_space(std::min(produced, frame.byte_capacity),
                               reinterpret_cast<char*>(body));
    var_close(frame, length, produced);
    return code;
}

}  // namespace

// Into BIN.

int16_t vbin_to_bin(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                    const void* src) {
    // The length returned is that of the bytes without the prefix. A source shorter than its
    // 2-byte count is treated as empty.
    return bin_to_bin(length, 0, dest, var_count(src, src_length), 0, var_bytes(src));
}

int16_t ascii_to_bin(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                     const void* src) {
    // The text stops before its first NUL, so it cannot end in padding and needs no replacement by
    // blanks.
    return text_to_bytes(length, static_cast<uint8_t*>(dest), cstring_length(src, src_length), src,
                         false);
}

int16_t char_to_bin(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                    const void* src) {
    // The whole field is taken as text, including any padding at its end.
    return text_to_bytes(length, static_cast<uint8_t*>(dest), src_length, src, true);
}

int16_t vchar_to_bin(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                     const void* src) {
    return text_to_bytes(length, static_cast<uint8_t*>(dest), var_count(src, src_length),
                         var_bytes(src), true);
}

int16_t date_to_bin(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                    const void* src) {
    uint8_t form[32];
    // Built in a separate buffer first, so dest may be the source's own buffer and the source is
    // not changed when dest lies elsewhere.
    return bin_to_bin(length, 0, dest, date_form(form, src_length, src), 0, form);
}

int16_t dtime_to_bin(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                     int32_t src_scale, const void* src) {
    return date_to_bin(length, dest_scale, dest, src_length, src_scale, src);
}

int16_t int_to_bin(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                   const void* src) {
    uint8_t form[4];
    const int16_t code = int_form(form, src_length, src);
    // This check also keeps the copy below within form: only sizes up to 4 pass.
    if (code != 0) return fail(length, code);
    // The value is placed at the front and zeros follow: a 2-byte 258 into a capacity of 4 gives
    // 01 02 00 00 with length 2, so the field read as one 4-byte number is not 258.
    return bin_to_bin(length, 0, dest, src_length, 0, form);
}

int16_t real_to_bin(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                    const void* src) {
    uint8_t form[8];
    const int16_t code = real_form(form, src_length, src);
    if (code != 0) return fail(length, code);
    // As with integers, a larger destination is zero-filled behind the value; a smaller one keeps
    // the leading bytes, sign and exponent first, and reports the cut.
    return bin_to_bin(length, 0, dest, src_length, 0, form);
}

// Into VARBIN.

int16_t bin_to_vbin(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                    const void* src) {
    return copy_into_vbin(length, dest, src_length, static_cast<const uint8_t*>(src));
}

int16_t vbin_to_vbin(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                     const void* src) {
    // The count is read before copy_into_vbin writes a new one, so source and destination may be
    // the same buffer.
    return copy_into_vbin(length, dest, var_count(src, src_length), var_bytes(src));
}

int16_t ascii_to_vbin(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                      const void* src) {
    return text_into_vbin(length, dest, cstring_length(src, src_length), src);
}

int16_t char_to_vbin(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                     const void* src) {
    // The count covers the full CHAR field in copy mode, its padding stored as blanks.
    return text_into_vbin(length, dest, src_length, src);
}

int16_t vchar_to_vbin(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                      const void* src) {
    return text_into_vbin(length, dest, var_count(src, src_length), var_bytes(src));
}

int16_t date_to_vbin(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                     int32_t src_scale, const void* src) {
    return in_vbin_frame(date_to_bin, length, dest_scale, dest, src_length, src_scale, src);
}

int16_t int_to_vbin(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                    int32_t src_scale, const void* src) {
    // A 4-byte integer into a capacity of 12 gives a count of 4 and a returned length of 6; the
    // six body bytes behind it are zeroed by bin_to_bin.
    return in_vbin_frame(int_to_bin, length, dest_scale, dest, src_length, src_scale, src);
}

int16_t real_to_vbin(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                     int32_t src_scale, const void* src) {
    // A size other than 4 or 8 fails inside the cell, which leaves the count unwritten and the
    // length 0.
    return in_vbin_frame(real_to_bin, length, dest_scale, dest, src_length, src_scale, src);
}

}  // namespace qx
