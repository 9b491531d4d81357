// Conversion cells into CSTRING (and OBJNAME), CHAR and VARCHAR.
//
// CHAR fields and the text of produced VARCHAR values hold their trailing blanks as
// NULs; texts printed from CHAR turn those NULs back into blanks.
#include <algorithm>
#include <cstring>

#include "values/cell_support.h"
#include "values/conversion_cells.h"
#include "values/conversion_control.h"
#include "values/date_time_text.h"
#include "values/packed_decimal.h"
#include "values/text_number.h"
#include "values/truth_value.h"

namespace qx {

using namespace cells;

namespace {

// Justification kinds of the produced text: text sources, everything else.
constexpr uint32_t kTextKind = 6;
constexpr uint32_t kValueKind = 8;

// Copies a text source into a CHAR field (BIN and VARBIN as hexadecimal digits in
// hexadecimal mode) and places it.
int16_t text_to_char(uint32_t* length, void* dest, uint32_t text_length, const void* text,
                     bool binary) {
    // Kept because *length is replaced at the end, while the copy, the placement and the padding
    // all need the size of the field.
    const uint32_t capacity = *length;
    auto* out = static_cast<char*>(dest);
    const bool hex = binary && cc.binary_as_hex;
    // The product is taken in 64 bits because twice a 32-bit length may not fit in 32. It also
    // feeds the reported length, the larger of needed and capacity: a text of 4 in a field of 10
    // reports 10, a text of 15 reports 15.
    const uint64_t needed = hex ? uint64_t{text_length} * 2 : text_length;
    uint32_t produced = 0;
    int16_t code = 0;
    if (hex) {
        // A local copy takes the length that bin_to_hex hands back, so capacity stays intact for
        // the padding.
        uint32_t n = capacity;
        code = bin_to_hex(&n, 0, out, text_length, 0, text);
        // After a non-zero code n is not used; the digits are taken to fill the field in whole
        // pairs. A field of 7 then holds 6 digits and the last byte is left to the padding.
        produced = code == 0 ? n : capacity / 2 * 2;
    } else {
        produced = std::min(capacity, text_length);
        // In place, as when a CHAR field is converted onto itself, the characters are already
        // where they belong.
        if (out != text) std::memmove(out, text, produced);
        code = produced < text_length ? kValueTruncated : 0;
    }
    // This must come before the blanks are turned into NULs, so that blanks left at the end by the
    // padding are turned as well.
    justify_and_pad(kTextKind, capacity, produced, out);
    trailing_space_to_zero(capacity, out);
    *length = static_cast<uint32_t>(
        std::min<uint64_t>(std::max<uint64_t>(needed, capacity), 0xFFFFFFFFu));
    return code;
}

// Copies text into the frame of a VARCHAR, the rest of the text area zero-filled.
int16_t copy_into_vchar(uint32_t* length, void* dest, uint32_t text_length, const void* text,
                        bool blanks_to_zero) {
    const VarFrame frame = var_frame(dest, *length);
    // On the way in this is the room of the text area; the copy replaces it with the length of the
    // text, which may be larger than the room.
    uint32_t produced = frame.byte_capacity;
    uint8_t* body = var_body(frame);
    const int16_t code = bin_to_bin(&produced, 0, body, text_length, 0, text);
    // The limit to byte_capacity matters for a truncated text: produced may then exceed the area,
    // and the scan for blanks must not start beyond its end.
    if (blanks_to_zero)
        trailing_space_to_zero(std::min(produced, frame.byte_capacity),
                               reinterpret_cast<char*>(body));
    // The frame is closed last because the count is known only after the copy. The truncation code
    // is kept apart and returned unchanged.
    var_close(frame, length, produced);
    return code;
}

// A shared primitive of a text source in cell form with a chosen source span.
int16_t span_into_cstr(ConversionCell text, uint32_t* length, void* dest, uint32_t span,
                       const void* bytes) {
    // Both scales are 0, since text and binary sources have none. The span is whatever the caller
    // measured: a field size, a string length or a VARCHAR count.
    return text_into_cstr(text, length, 0, dest, span, 0, bytes);
}

}  // namespace

// Into CSTRING and OBJNAME.

int16_t bin_to_cstr(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                    const void* src) {
    return span_into_cstr(bin_to_ascii, length, dest, src_length, src);
}

int16_t vbin_to_cstr(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                     const void* src) {
    return span_into_cstr(bin_to_ascii, length, dest, var_count(src, src_length), var_bytes(src));
}

// Measures the string first, so bytes behind its end in the source buffer are not printed.
int16_t cstr_to_cstr(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                     const void* src) {
    return span_into_cstr(char_to_ascii, length, dest, cstring_length(src, src_length), src);
}

// A CHAR has neither a terminator nor a count, so the whole field is the span, trailing NULs
// included.
int16_t char_to_cstr(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                     const void* src) {
    return span_into_cstr(char_to_ascii, length, dest, src_length, src);
}

int16_t vchar_to_cstr(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                      const void* src) {
    return span_into_cstr(char_to_ascii, length, dest, var_count(src, src_length), var_bytes(src));
}

// One use defines three complete functions, one for each kind of text destination, around a single
// text primitive; that is why the uses below carry no semicolon. Both scales are handed on. A new
// source type needs its primitive and three cell names that match the declared ones.
#define QX_TEXT_CELLS(text, cstr, chr, vchar)                                                    \
    int16_t cstr(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,          \
                 int32_t src_scale, const void* src) {                                           \
        return text_into_cstr(text, length, dest_scale, dest, src_length, src_scale, src);       \
    }                                                                                            \
    int16_t chr(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,           \
                int32_t src_scale, const void* src) {                                            \
        return text_into_char(text, kValueKind, length, dest_scale, dest, src_length, src_scale, \
                              src);                                                              \
    }                                                                                            \
    int16_t vchar(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,         \
                  int32_t src_scale, const void* src) {                                          \
        return text_into_vchar(text, length, dest_scale, dest, src_length, src_scale, src);      \
    }

// Non-text sources through their text primitives.
QX_TEXT_CELLS(time_to_ascii, time_to_cstr, time_to_char, time_to_vchar)
QX_TEXT_CELLS(date_to_ascii, date_to_cstr, date_to_char, date_to_vchar)
QX_TEXT_CELLS(datetime_to_ascii, dtime_to_cstr, datetime_to_char, dtime_to_vchar)
QX_TEXT_CELLS(bool_to_ascii, bool_to_cstr, bool_to_char, bool_to_vchar)
QX_TEXT_CELLS(word_to_ascii, word_to_cstr, word_to_char, word_to_vchar)
QX_TEXT_CELLS(int_to_ascii, int_to_cstr, int_to_char, int_to_vchar)
QX_TEXT_CELLS(real_to_ascii, real_to_cstr, real_to_char, real_to_vchar)
QX_TEXT_CELLS(money_to_ascii, money_to_cstr, money_to_char, money_to_vchar)
QX_TEXT_CELLS(dec_to_ascii, dec_to_cstr, dec_to_char, dec_to_vchar)

#undef QX_TEXT_CELLS

// Into CHAR from text sources.

int16_t bin_to_char(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                    const void* src) {
    // The last argument marks the source as binary, which is what allows hexadecimal digits; a
    // text source passes false and is copied as it stands in either mode.
    return text_to_char(length, dest, src_length, src, true);
}

int16_t vbin_to_char(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                     const void* src) {
    return text_to_char(length, dest, var_count(src, src_length), var_bytes(src), true);
}

int16_t cstr_to_char(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                     const void* src) {
    // The measured length excludes whatever follows the string, so the rest of the field is filled
    // by the padding and not by old source bytes.
    return text_to_char(length, dest, cstring_length(src, src_length), src, false);
}

int16_t char_to_char(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                     const void* src) {
    return text_to_char(length, dest, src_length, src, false);
}

int16_t vchar_to_char(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                      const void* src) {
    // With the count and the text address taken from the VARCHAR, the copy may overlap its source
    // when both share a buffer; the memmove in text_to_char allows for that.
    return text_to_char(length, dest, var_count(src, src_length), var_bytes(src), false);
}

// Into VARCHAR from text sources.

int16_t bin_to_vchar(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                     const void* src) {
    // Binary sources go through a text primitive, whereas the text sources below are copied byte
    // for byte.
    return text_into_vchar(bin_to_ascii, length, 0, dest, src_length, 0, src);
}

int16_t vbin_to_vchar(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                      const void* src) {
    // Read the count first: the conversion may run in place.
    const uint32_t count = var_count(src, src_length);
    return text_into_vchar(bin_to_ascii, length, 0, dest, count, 0, var_bytes(src));
}

int16_t cstr_to_vchar(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                      const void* src) {
    // Trailing blanks become NULs but still count: "ab" with two blanks is stored as "ab" with two
    // NULs and a count of 4.
    return copy_into_vchar(length, dest, cstring_length(src, src_length), src, true);
}

int16_t char_to_vchar(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                      const void* src) {
    // The count becomes the full size of the CHAR field. Its trailing NULs are kept and nothing is
    // turned, as a CHAR already holds its blanks in that form.
    return copy_into_vchar(length, dest, src_length, src, false);
}

int16_t vchar_to_vchar(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                       const void* src) {
    // Taken before the copy for the same reason as in vbin_to_vchar: source and destination may be
    // the same VARCHAR, whose count is rewritten.
    const uint32_t count = var_count(src, src_length);
    return copy_into_vchar(length, dest, count, var_bytes(src), false);
}

}  // namespace qx
