// Helpers shared by the conversion cells: their result codes, the failure shape,
// reading integers and reals of the sizes a type allows, and the frame of the
// length-prefixed types.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/base/conversion_cell.h"
#include "common/base/result_code.h"
#include "values/type_word.h"

namespace qx::cells {

// Most cells leave the length 0 on an error.
inline int16_t fail(uint32_t* length, int16_t code) {
    *length = 0;
    return code;
}

inline bool int_size(uint32_t size) {
    return size == 1 || size == 2 || size == 4;
}
inline bool real_size(uint32_t size) {
    return size == 4 || size == 8;
}

// Integers of 1, 2 or 4 bytes in host order (callers check the size first).
inline int32_t load_signed(const void* p, uint32_t size) {
    switch (size) {
        case 1:
            return load_value<int8_t>(p);
        case 2:
            return load_value<int16_t>(p);
        default:
            return load_value<int32_t>(p);
    }
}
inline uint32_t load_unsigned(const void* p, uint32_t size) {
    switch (size) {
        case 1:
            return load_value<uint8_t>(p);
        case 2:
            return load_value<uint16_t>(p);
        default:
            return load_value<uint32_t>(p);
    }
}
// Stores the low-order bytes of a value in 1, 2 or 4 bytes.
inline void store_low_bytes(void* p, uint32_t size, uint32_t value) {
    switch (size) {
        case 1:
            store_value(p, static_cast<uint8_t>(value));
            break;
        case 2:
            store_value(p, static_cast<uint16_t>(value));
            break;
        default:
            store_value(p, value);
            break;
    }
}
// A real of 4 or 8 bytes in host order.
inline double load_real(const void* p, uint32_t size) {
    return size == 4 ? double{load_value<float>(p)} : load_value<double>(p);
}
inline void store_real(void* p, uint32_t size, double value) {
    if (size == 4)
        store_value(p, static_cast<float>(value));
    else
        store_value(p, value);
}

// The count of a VARBIN or VARCHAR value, never beyond its own length.
inline uint32_t var_count(const void* value, uint32_t length) {
    if (length < 2) return 0;
    const uint32_t count = load_value<uint16_t>(value);
    return count < length - 2 ? count : length - 2;
}
inline const uint8_t* var_bytes(const void* value) {
    return static_cast<const uint8_t*>(value) + 2;
}

// The text of a CSTRING: up to its NUL within its length.
inline uint32_t cstring_length(const void* value, uint32_t length) {
    const void* end = std::memchr(value, 0, length);
    return end == nullptr ? length
                          : static_cast<uint32_t>(static_cast<const uint8_t*>(end) -
                                                  static_cast<const uint8_t*>(value));
}

// The frame of VARBIN and VARCHAR destinations: a capacity above 1 leaves capacity - 2
// bytes (at most 65535) after a 2-byte count; a smaller one leaves none and no count.
struct VarFrame {
    uint8_t* dest;
    uint32_t byte_capacity;
    bool has_prefix;
};
inline VarFrame var_frame(void* dest, uint32_t capacity) {
    auto* d = static_cast<uint8_t*>(dest);
    if (capacity <= 1) return {d, 0, false};
    const uint32_t bytes = capacity - 2 > 65535 ? 65535 : capacity - 2;
    return {d, bytes, true};
}
inline uint8_t* var_body(const VarFrame& frame) {
    return frame.dest + 2;
}
// Writes the count (the smaller of the byte capacity and the produced length) and
// returns the produced length plus the prefix through *length.
inline void var_close(const VarFrame& frame, uint32_t* length, uint32_t produced) {
    if (frame.has_prefix) {
        const uint32_t count = produced < frame.byte_capacity ? produced : frame.byte_capacity;
        store_value(frame.dest, static_cast<uint16_t>(count));
    }
    *length = produced + 2;
}

// The destination rules around a text primitive of a non-text source: CSTRING (NUL in
// the last byte, text into the capacity less 1), CHAR (placed by justification kind
// only when the primitive succeeded), VARCHAR (counted text, trailing blanks to NULs)
// and UNICODE (text through a 256-byte buffer; any code of that step fails).
int16_t text_into_cstr(ConversionCell text, uint32_t* length, int32_t dest_scale, void* dest,
                       uint32_t src_length, int32_t src_scale, const void* src);
int16_t text_into_char(ConversionCell text, uint32_t kind, uint32_t* length, int32_t dest_scale,
                       void* dest, uint32_t src_length, int32_t src_scale, const void* src);
int16_t text_into_vchar(ConversionCell text, uint32_t* length, int32_t dest_scale, void* dest,
                        uint32_t src_length, int32_t src_scale, const void* src);
int16_t text_into_unicode(ConversionCell text, uint32_t* length, int32_t dest_scale, void* dest,
                          uint32_t src_length, int32_t src_scale, const void* src);
// A UNICODE source parsed by a text cell: the units become text in a 256-byte buffer
// first; a text that does not fit there is -413.
int16_t unicode_through_text(ConversionCell parse, uint32_t* length, int32_t dest_scale, void* dest,
                             uint32_t src_length, const void* src);

}  // namespace qx::cells
