// Conversion cells into BOOLEAN, integers, reals, MONEY and DECIMAL. Binary sources
// hold numbers big-endian; stored numbers are in host order.
#include <cmath>
#include <cstring>
#include <limits>

#include "common/base/byte_order.h"
#include "values/cell_support.h"
#include "values/conversion_cells.h"
#include "values/packed_decimal.h"
#include "values/text_number.h"
#include "values/truth_value.h"

namespace qx {

using namespace cells;

namespace {

// The number a BIN of 1, 2 or 4 bytes holds: a signed byte, an unsigned 16-bit or a
// 32-bit big-endian number.
bool binary_number(const uint8_t* bytes, uint32_t count, uint32_t* value) {
    // The sign rule depends on the count: the single byte FF gives -1 (FFFFFFFF in value), while
    // the two bytes FF FF give 65535.
    switch (count) {
        case 1:
            *value = static_cast<uint32_t>(int32_t{static_cast<int8_t>(bytes[0])});
            return true;
        case 2:
            *value = load_be16(bytes);
            return true;
        case 4:
            *value = load_be32(bytes);
            return true;
        // Counts such as 0 or 3 have no number form. value is left alone, so a caller must test
        // the result before using it.
        default:
            return false;
    }
}

// Reads the number at its full 32 bits, then keeps as many low bytes as the destination has. There
// is no range check: the bytes 00 01 00 05 stored into 2 bytes give 5.
int16_t binary_to_int(uint32_t* length, void* dest, uint32_t count, const uint8_t* bytes) {
    // The destination width is tested before the source, so when both are wrong the caller sees
    // kIllegalTypeInConversion.
    if (!int_size(*length)) return fail(length, kIllegalTypeInConversion);
    uint32_t value = 0;
    if (!binary_number(bytes, count, &value)) return fail(length, kBadBinarySize);
    store_low_bytes(dest, *length, value);
    return 0;
}

// The source count and the destination length are independent, so 4 bytes may fill an 8-byte real
// and the reverse. A wrong size on either side gives the same code, kBadBinarySize.
int16_t binary_to_real(uint32_t* length, void* dest, uint32_t count, const uint8_t* bytes) {
    if (!real_size(*length) || !real_size(count)) return fail(length, kBadBinarySize);
    // real_size has let only real widths through, so a count other than 4 is read as a double. A
    // float widens to double exactly, so one path serves both widths.
    const double value = count == 4 ? double{load_be_float(bytes)} : load_be_double(bytes);
    store_real(dest, *length, value);
    return 0;
}

// A BOOLEAN destination holds its one byte; one of length 0 is refused.
bool bool_room(uint32_t* length) {
    // More than one byte of room is fine; the callers then set *length to 1, the size they really
    // wrote.
    if (*length >= 1) return true;
    *length = 0;
    return false;
}

// Stores the byte as it comes, without reducing it to 0 or 1: a source byte of 5 stays 5, unlike
// in int_to_bool.
int16_t binary_to_bool(uint32_t* length, void* dest, uint32_t count, const uint8_t* bytes) {
    if (count != 1) return fail(length, kBadBinarySize);
    // bool_room has already set *length for this error, so the code is returned directly and not
    // through fail.
    if (!bool_room(length)) return kDataTypeSizeOverflow;
    *static_cast<uint8_t*>(dest) = bytes[0];
    *length = 1;
    return 0;
}

}  // namespace

// Into BOOLEAN.

int16_t bin_to_bool(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                    const void* src) {
    return binary_to_bool(length, dest, src_length, static_cast<const uint8_t*>(src));
}

int16_t vbin_to_bool(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                     const void* src) {
    return binary_to_bool(length, dest, var_count(src, src_length), var_bytes(src));
}

int16_t vchar_to_bool(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                      int32_t, const void* src) {
    return ascii_to_bool(length, dest_scale, dest, var_count(src, src_length), 0, var_bytes(src));
}

// Only zero or non-zero matters, so the unsigned load serves signed sources too: -1 has bits set
// and gives 1. *length is already 1 when a bad source width is refused.
int16_t int_to_bool(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                    const void* src) {
    if (!bool_room(length)) return kDataTypeSizeOverflow;
    *length = 1;
    if (!int_size(src_length)) return kIllegalTypeInConversion;
    *static_cast<uint8_t*>(dest) = load_unsigned(src, src_length) != 0 ? 1 : 0;
    return 0;
}

// Negative zero compares equal to 0.0 and gives 0; a tiny value such as 1e-300 gives 1, as nothing
// is rounded first.
int16_t real_to_bool(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                     const void* src) {
    if (!real_size(src_length)) return fail(length, kIllegalTypeInConversion);
    if (!bool_room(length)) return kDataTypeSizeOverflow;
    // A NaN is not equal to 0, so it reads as true.
    *static_cast<uint8_t*>(dest) = load_real(src, src_length) != 0.0 ? 1 : 0;
    *length = 1;
    return 0;
}

// The packed digits are tested directly, so no number has to be built and the scale plays no part.
int16_t dec_to_bool(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                    const void* src) {
    if (!bool_room(length)) return kDataTypeSizeOverflow;
    *static_cast<uint8_t*>(dest) =
        decimal_zero(src_length, static_cast<const uint8_t*>(src)) ? 0 : 1;
    *length = 1;
    return 0;
}

// Into integers.

int16_t bin_to_int(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                   const void* src) {
    return binary_to_int(length, dest, src_length, static_cast<const uint8_t*>(src));
}

int16_t vbin_to_int(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                    const void* src) {
    return binary_to_int(length, dest, var_count(src, src_length), var_bytes(src));
}

// An integer has no decimals, so the scale given by the caller is ignored and the parser gets 0.
int16_t vchar_to_int(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                     const void* src) {
    return ascii_to_int(length, 0, dest, var_count(src, src_length), 0, var_bytes(src));
}

// Reads one byte whatever the source length says, which is why that parameter has no name. A byte
// of 1 becomes the integer 1.
int16_t bool_to_int(uint32_t* length, int32_t, void* dest, uint32_t, int32_t, const void* src) {
    if (!int_size(*length)) return fail(length, kIllegalTypeInConversion);
    store_low_bytes(dest, *length, *static_cast<const uint8_t*>(src));
    return 0;
}

int16_t int_to_int(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                   const void* src) {
    const uint32_t size = *length;
    if (!int_size(size) || !int_size(src_length)) return fail(length, kIllegalTypeInConversion);
    // Loaded with its sign, so that the range test below sees negative values as negative.
    const int32_t value = load_signed(src, src_length);
    // Only a narrowing is checked; a 1-byte destination takes 0..255.
    if (size < src_length) {
        // For one byte, 200 passes while 300 and -1 fail. The 2-byte limits are reached only from
        // a 4-byte source, where 40000 fails and -32768 passes.
        const bool fits =
            size == 1 ? value >= 0 && value <= 255 : value >= -32768 && value <= 32767;
        if (!fits) return fail(length, kDataTypeSizeOverflow);
    }
    store_low_bytes(dest, size, static_cast<uint32_t>(value));
    return 0;
}

// Unlike int_to_int, a narrowing is not checked: 1234 hexadecimal stored into one byte leaves 34.
int16_t word_to_int(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                    const void* src) {
    if (!int_size(*length) || !int_size(src_length)) return fail(length, kIllegalTypeInConversion);
    store_low_bytes(dest, *length, load_unsigned(src, src_length));
    return 0;
}

int16_t real_to_int(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                    const void* src) {
    if (!int_size(*length) || !real_size(src_length)) return fail(length, kIllegalTypeInConversion);
    // Decimals are dropped toward zero, not rounded: 2.9 gives 2 and -2.9 gives -2.
    const double value = std::trunc(load_real(src, src_length));
    int32_t whole = 0;
    // Casting a double outside the int32_t range is undefined in C++, so such values are pinned to
    // the nearest limit before the cast is reached. Both limits are exact as doubles.
    if (value >= 2147483647.0)
        whole = std::numeric_limits<int32_t>::max();
    else if (value <= -2147483648.0)
        whole = std::numeric_limits<int32_t>::min();
    else if (value == value)  // NaN stays 0
        whole = static_cast<int32_t>(value);
    // The limits above are those of 32 bits whatever the destination width. A narrower one takes
    // the low bytes, so 70000.0 stored into 2 bytes leaves 4464.
    store_low_bytes(dest, *length, static_cast<uint32_t>(whole));
    return 0;
}

// Into reals.

int16_t bin_to_real(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                    const void* src) {
    return binary_to_real(length, dest, src_length, static_cast<const uint8_t*>(src));
}

int16_t vbin_to_real(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                     const void* src) {
    return binary_to_real(length, dest, var_count(src, src_length), var_bytes(src));
}

int16_t vchar_to_real(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                      const void* src) {
    return ascii_to_real(length, 0, dest, var_count(src, src_length), 0, var_bytes(src));
}

int16_t bool_to_real(uint32_t* length, int32_t, void* dest, uint32_t, int32_t, const void* src) {
    if (!real_size(*length)) return fail(length, kIllegalTypeInConversion);
    store_real(dest, *length, *static_cast<const uint8_t*>(src));
    return 0;
}

// A 4-byte real has 24 significant bits, so large integers may be rounded without an error:
// 16777217 is stored as 16777216.
int16_t int_to_real(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                    const void* src) {
    if (!real_size(*length) || !int_size(src_length)) return fail(length, kIllegalTypeInConversion);
    store_real(dest, *length, load_signed(src, src_length));
    return 0;
}

// Differs from int_to_real only in the unsigned load: four FF bytes give 4294967295, not -1.
int16_t word_to_real(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                     const void* src) {
    if (!real_size(*length) || !int_size(src_length)) return fail(length, kIllegalTypeInConversion);
    store_real(dest, *length, load_unsigned(src, src_length));
    return 0;
}

int16_t real_to_real(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                     const void* src) {
    if (!real_size(*length) || !real_size(src_length))
        return fail(length, kIllegalTypeInConversion);
    const double value = load_real(src, src_length);
    // Only double to float can leave the range. Zero, infinities and NaN skip the test: they have
    // a float form, and frexp gives no usable exponent for the last two.
    if (*length == 4 && src_length == 8 && value != 0.0 && std::isfinite(value)) {
        int exponent = 0;
        std::frexp(value, &exponent);
        // frexp returns a fraction from 0.5 up to 1, so the smallest normal float, 2 to the power
        // -126, has exponent -125. 1e39 has exponent 130 and fails; 1e-40 has -132 and fails too,
        // rather than becoming a subnormal float.
        if (exponent < -125 || exponent > 128) return fail(length, kDataTypeSizeOverflow);
    }
    store_real(dest, *length, value);
    return 0;
}

// Into MONEY and DECIMAL.

int16_t vchar_to_money(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                       int32_t, const void* src) {
    // The destination scale is passed on here, in contrast to the integer and real cells, which
    // give their parsers 0.
    return ascii_to_money(length, dest_scale, dest, var_count(src, src_length), 0, var_bytes(src));
}

int16_t vchar_to_dec(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length, int32_t,
                     const void* src) {
    return ascii_to_dec(length, dest_scale, dest, var_count(src, src_length), 0, var_bytes(src));
}

}  // namespace qx
