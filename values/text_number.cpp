/*
 * Converts integers and reals to single-byte text and back, and pads and joins text fields.
 * Parsing starts in is_number, whose returned span ascii_to_int and ascii_to_real then read
 * without checking its form again; printing goes through digits_to_ascii for integers and
 * ascii_real for reals. The cell-shaped functions report errors by return code, the others through
 * the shared calc_error, which real_to_ascii also reads after calling ascii_real. Justification
 * depends on the current settings in cc.
 */
#include "values/text_number.h"

#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "common/text/char_classes.h"
#include "common/base/conversion_cell.h"
#include "values/conversion_control.h"
#include "values/engine_state.h"
#include "values/type_word.h"
#include "values/work_buffer.h"

namespace qx {

namespace {

bool is_blank(char c) {
    // The cast keeps the table index in 0 to 255; where char is signed, a byte from 0x80 up would
    // otherwise index before the table.
    return (ctype_sql[static_cast<unsigned char>(c)] & (kCharSpaceControl | kCharBlank)) != 0;
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The C locale, whatever the process has set.
locale_t c_locale() {
    // Created once, on first use, and kept for the life of the process, so callers must not free
    // it.
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

}  // namespace

// Scans blanks, sign, digits, fraction and exponent, noting where each part ends, then picks the
// end that suits the type. The result counts from text[0], leading blanks and sign included, but
// not trailing blanks: "  12 " gives 4 for type 13.
uint32_t is_number(uint32_t type, uint32_t text_length, const char* text) {
    const uint32_t n = text_length;
    // Reading past the length yields a NUL, so the scan can look ahead without bounds tests and
    // treats the end of the span and an embedded NUL alike.
    auto at = [&](uint32_t p) { return p < n ? text[p] : '\0'; };
    uint32_t i = 0;
    while (i < n && is_blank(text[i])) ++i;
    if (at(i) == '\0') return 0;
    // A sign with nothing after it is not skipped; it then fails the digit tests below. Type 12
    // takes no minus sign.
    if ((at(i) == '+' || at(i) == '-') && at(i + 1) != '\0') {
        if (type == 12 && at(i) == '-') return 0;
        ++i;
    }
    // Integers need a digit before the point, so ".5" fails here but passes as type 14.
    if ((type == 12 || type == 13) && !is_digit(at(i))) return 0;
    uint32_t digits = 0;
    while (is_digit(at(i))) ++i, ++digits;
    const uint32_t int_end = i;
    if (at(i) == '.' || at(i) == ',') {
        ++i;
        while (is_digit(at(i))) ++i, ++digits;
    }
    const uint32_t frac_end = i;
    if (digits == 0) return 0;
    if (at(i) == 'E' || at(i) == 'e') {
        if (type != 14) return 0;
        ++i;
        if (at(i) == '+' || at(i) == '-') ++i;
        if (!is_digit(at(i))) return 0;
        while (is_digit(at(i))) ++i;
    }
    const uint32_t exp_end = i;
    uint32_t result = 0;
    switch (type) {
        case 12:
        case 13:
            // A fraction is accepted but left out of the span: "12.7" gives 2, so ascii_to_int
            // reads 12.
            result = int_end;
            break;
        case 14:
            result = exp_end;
            break;
        case 15:
        case 16:
            result = frac_end;
            break;
        default:
            return 0;
    }
    // Only blanks may follow the number, up to the length or a NUL; "12x" gives 0 rather than 2.
    for (i = exp_end; i < n && text[i] != '\0'; ++i)
        if (!is_blank(text[i])) return 0;
    return result;
}

namespace {

// The unsigned digits of a value into a bounded text.
int16_t digits_to_ascii(uint32_t* length, char* dest, uint32_t value) {
    // Ten places hold the largest 32-bit value, 4294967295. Digits come out lowest first and are
    // reversed on copying.
    char digits[10];
    int count = 0;
    // The test comes last so that 0 still yields one digit.
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    const uint32_t capacity = *length;
    if (static_cast<uint32_t>(count) > capacity) {
        *length = 0;
        return kDataTypeSizeOverflow;
    }
    for (int k = 0; k < count; ++k) dest[k] = digits[count - 1 - k];
    // The NUL is a courtesy when there is room; a text that exactly fills the capacity has none,
    // so callers must go by the length.
    if (static_cast<uint32_t>(count) < capacity) dest[count] = '\0';
    *length = static_cast<uint32_t>(count);
    return 0;
}

}  // namespace

int16_t word_to_ascii(uint32_t* length, int32_t, void* dest, uint32_t size, int32_t,
                      const void* src) {
    uint32_t value = 0;
    switch (size) {
        case 1:
            value = load_value<uint8_t>(src);
            break;
        case 2:
            value = load_value<uint16_t>(src);
            break;
        case 4:
            value = load_value<uint32_t>(src);
            break;
        default:
            *length = 0;
            return kIllegalTypeInConversion;
    }
    return digits_to_ascii(length, static_cast<char*>(dest), value);
}

int16_t int_to_ascii(uint32_t* length, int32_t, void* dest, uint32_t size, int32_t,
                     const void* src) {
    // Held in 64 bits so that the smallest value, -2147483648, can be negated below without
    // overflow.
    int64_t value = 0;
    switch (size) {
        case 1:
            value = load_value<int8_t>(src);
            break;
        case 2:
            value = load_value<int16_t>(src);
            break;
        case 4:
            value = load_value<int32_t>(src);
            break;
        default:
            *length = 0;
            return kIllegalTypeInConversion;
    }
    auto* out = static_cast<char*>(dest);
    if (value >= 0) return digits_to_ascii(length, out, static_cast<uint32_t>(value));
    // Without room for the sign, *length - 1 would wrap to a huge capacity.
    if (*length == 0) return kDataTypeSizeOverflow;
    out[0] = '-';
    // The digits get the capacity left after the sign: -12 in 3 bytes leaves 2, which suffices,
    // and the length becomes 3. On overflow the sign has already been written to dest.
    uint32_t rest = *length - 1;
    const int16_t rc = digits_to_ascii(&rest, out + 1, static_cast<uint32_t>(-value));
    *length = rc == 0 ? rest + 1 : 0;
    return rc;
}

// On success calc_error is left untouched, so callers must test the return value first. For
// infinities and NaNs the text is still filled in.
int ascii_real(char* text, uint32_t size, double value) {
    if (size != 4 && size != 8) {
        text[0] = '\0';
        calc_error = kInvalidFloatLiteral;
        return 0;
    }
    // Switches the locale of this thread only, so that snprintf writes a point as decimal sign,
    // and puts the old one back right after.
    const locale_t old = uselocale(c_locale());
    if (size == 4)
        std::snprintf(text, 32, "%.6E", static_cast<double>(static_cast<float>(value)));
    else
        std::snprintf(text, 32, "%.14E", value);
    uselocale(old);
    if (std::isnan(value)) {
        calc_error = kNotANumber;
        return 0;
    }
    if (std::isinf(value)) {
        calc_error = value > 0 ? kPlusInfinity : kMinusInfinity;
        return 0;
    }
    return 1;
}

int16_t real_to_ascii(uint32_t* length, int32_t, void* out, uint32_t size, int32_t,
                      const void* src) {
    double value = 0;
    // Any other size leaves value at 0 and is turned down by ascii_real, which checks the size
    // itself.
    if (size == 4)
        value = load_value<float>(src);
    else if (size == 8)
        value = load_value<double>(src);
    auto* dest = static_cast<char*>(out);
    char text[32];
    const uint32_t capacity = *length;
    uint32_t used = 0;
    auto put = [&](char c) {
        if (used >= capacity) return false;
        dest[used++] = c;
        return true;
    };
    bool ok = true;
    if (!ascii_real(text, size, value)) {
        if (calc_error == kInvalidFloatLiteral) {
            *length = 0;
            return kInvalidFloatLiteral;
        }
        // Infinities and NaNs print their formatted text; the code stays in calc_error.
        for (const char* p = text; *p && ok; ++p) ok = put(*p);
    } else {
        // Trailing zeros of the mantissa are dropped and the exponent is kept whole. 1.5 in 8
        // bytes formats as 1.50000000000000E+00 and prints as 1.5E+00; 2 prints as 2.E+00, because
        // the stripping stops at the point.
        const char* e = std::strchr(text, 'E');
        const char* end = e;
        while (end > text && end[-1] == '0') --end;
        for (const char* p = text; p < end && ok; ++p) ok = put(*p);
        for (const char* p = e; *p && ok; ++p) ok = put(*p);
    }
    if (!ok) {
        *length = 0;
        return kDataTypeSizeOverflow;
    }
    if (used < capacity) dest[used] = '\0';
    *length = used;
    return 0;
}

int16_t ascii_to_int(uint32_t* size, int32_t, void* dest, uint32_t text_length, int32_t,
                     const void* src) {
    const auto* text = static_cast<const char*>(src);
    const uint32_t k = is_number(13, text_length, text);
    if (k == 0) {
        *size = 0;
        return kInvalidIntegerLiteral;
    }
    // Accumulate in 64 bits over the bounded span and check the 32-bit limits.
    uint32_t i = 0;
    while (i < k && is_blank(text[i])) ++i;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    int64_t magnitude = 0;
    for (; i < k && is_digit(text[i]); ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        // Stopping just past 2^32 keeps a long digit string from overflowing 64 bits, and the
        // value is already outside the 32-bit range, so the checks below still refuse it.
        if (magnitude > int64_t{1} << 32) break;
    }
    const int64_t value = negative ? -magnitude : magnitude;
    if (value > 2147483647) {
        *size = 0;
        return kDataTypeSizeOverflow;
    }
    if (value < -2147483647 - 1) {
        *size = 0;
        return kDataTypeSizeUnderflow;
    }
    const auto v = static_cast<int32_t>(value);
    switch (*size) {
        case 1:
            store_value(dest, static_cast<uint8_t>(v));
            break;
        case 2:
            store_value(dest, static_cast<uint16_t>(v));
            break;
        case 4:
            store_value(dest, v);
            break;
        default:
            *size = 0;
            return kIllegalTypeInConversion;
    }
    return 0;
}

int16_t ascii_to_real(uint32_t* size, int32_t, void* dest, uint32_t text_length, int32_t,
                      const void* src) {
    const auto* text = static_cast<const char*>(src);
    // An unsupported destination size is handled like a text that is no number, before anything is
    // parsed.
    const uint32_t k = (*size == 4 || *size == 8) ? is_number(14, text_length, text) : 0;
    if (k == 0) {
        *size = 0;
        return kInvalidFloatLiteral;
    }
    // The copy gives strtod_l a NUL right after the checked span and lets the comma be replaced
    // without touching the source.
    WorkBuffer<128> copy(size_t{k} + 1);
    if (copy.get() == nullptr) {
        *size = 0;
        return kSizeOverflow;
    }
    char* span = reinterpret_cast<char*>(copy.get());
    std::memcpy(span, text, k);
    span[k] = '\0';
    // A decimal comma is accepted as the point.
    for (uint32_t i = 0; i < k; ++i)
        if (span[i] == ',') span[i] = '.';
    errno = 0;
    const double value = strtod_l(span, nullptr, c_locale());
    // The float test catches values that only fit a double: 1E39 parses without ERANGE but becomes
    // infinite in 4 bytes.
    if (errno == ERANGE || (*size == 4 && std::isinf(static_cast<float>(value)))) {
        *size = 0;
        return kDataTypeSizeOverflow;
    }
    if (*size == 4)
        store_value(dest, static_cast<float>(value));
    else
        store_value(dest, value);
    return 0;
}

int32_t a2i(uint32_t text_length, const char* text) {
    int32_t value = 0;
    uint32_t size = 4;
    // Overwrites calc_error on success too, so an earlier error code is lost; a result of 0 is an
    // error only if calc_error is non-zero.
    calc_error = ascii_to_int(&size, 0, &value, text_length, 0, text);
    return calc_error == 0 ? value : 0;
}

int32_t real_to_int(double value) {
    // The limits lie one beyond the integer range because the cast drops the fraction:
    // 2147483647.9 still gives 2147483647. They must be tested before the cast, which is undefined
    // outside the range, and NaN needs its own test since it fails every comparison.
    if (std::isnan(value) || value >= 2147483648.0) {
        calc_error = kDataTypeSizeOverflow;
        return 0;
    }
    if (value <= -2147483649.0) {
        calc_error = kDataTypeSizeUnderflow;
        return 0;
    }
    return static_cast<int32_t>(value);
}

void justify_and_pad(uint32_t kind, uint32_t width, uint32_t length, char* field) {
    // A full field is left as it is; this also keeps width - length from wrapping.
    if (length >= width) return;
    trailing_space_to_zero(length, field);
    // Kinds outside the ranges below stay left-justified.
    uint8_t selector = 1;
    if ((kind >= 4 && kind <= 7) || kind == 11)
        selector = cc.text_justification;
    else if (kind >= 8 && kind <= 10)
        selector = cc.date_justification;
    else if (kind >= 12 && kind <= 16)
        selector = cc.number_justification;
    const char pad = cc.pad_character;
    if (selector == 1) {
        // Left-justified fields are filled with NULs when the pad character is a blank; any other
        // pad character is written as it is.
        std::memset(field + length, pad == ' ' ? '\0' : pad, width - length);
    } else {
        // The ranges may overlap, hence memmove, and the content must move before the front is
        // padded. With width 5 and pad '*', "12" becomes "***12".
        std::memmove(field + (width - length), field, length);
        std::memset(field, pad, width - length);
    }
}

void trailing_zero_to_space(uint32_t length, char* buffer) {
    // Stops at the last non-NUL byte, so NULs inside the content stay.
    for (uint32_t i = length; i-- > 0 && buffer[i] == '\0';) buffer[i] = ' ';
}

char trailing_space_to_zero(uint32_t length, char* buffer) {
    uint32_t i = length;
    while (i-- > 0) {
        if (buffer[i] != '\0' && !is_blank(buffer[i])) return buffer[i];
        buffer[i] = '\0';
        // buffer[0] has just been cleared, so an all-blank field returns NUL, as an empty one
        // does.
        if (i == 0) return buffer[0];
    }
    return '\0';
}

// Joins two texts, cutting the second before the first when they do not fit. With capacity 5 and
// lengths 4 and 3, one byte of the second is kept, 5 is returned and calc_error is
// kValueTruncated. A total above 65535 writes nothing and returns 0.
uint32_t ascii_add(uint32_t capacity, char* dest, uint32_t first_length, const char* first,
                   uint32_t second_length, const char* second) {
    const uint64_t total = uint64_t{first_length} + second_length;
    if (total > 65535) {
        calc_error = kSizeOverflow;
        return 0;
    }
    uint32_t a = first_length;
    uint32_t b = second_length;
    if (total > capacity) {
        calc_error = kValueTruncated;
        a = std::min(a, capacity);
        b = std::min(b, capacity - a);
    }
    std::memmove(dest, first, a);
    // NUL padding of the first text turns into blanks once text follows it, so that no NUL ends up
    // in the middle. An empty second text leaves the padding alone.
    if (b > 0 && second[0] != '\0')
        for (uint32_t i = a; i-- > 0 && dest[i] == '\0';) dest[i] = ' ';
    std::memmove(dest + a, second, b);
    return a + b;
}

uint32_t binary_add(uint32_t capacity, uint8_t* dest, uint32_t first_length, const uint8_t* first,
                    uint32_t second_length, const uint8_t* second) {
    // Unlike ascii_add, binaries are never cut: if both do not fit, dest stays unchanged.
    if (uint64_t{first_length} + second_length > capacity) {
        calc_error = kSizeOverflow;
        return 0;
    }
    std::memmove(dest, first, first_length);
    std::memmove(dest + first_length, second, second_length);
    return first_length + second_length;
}

// The conversion table takes these primitives as cells unchanged.
static_assert(std::is_same_v<decltype(&word_to_ascii), ConversionCell>);
static_assert(std::is_same_v<decltype(&int_to_ascii), ConversionCell>);
static_assert(std::is_same_v<decltype(&real_to_ascii), ConversionCell>);
static_assert(std::is_same_v<decltype(&ascii_to_int), ConversionCell>);
static_assert(std::is_same_v<decltype(&ascii_to_real), ConversionCell>);

}  // namespace qx
