// Conversion cells into TIME, DATE and TIMESTAMP, and the same-type copy. Binary
// forms hold the year big-endian; stored dates hold it in host order.
#include <cstring>

#include "common/base/byte_order.h"
#include "common/time/date_conversions.h"
#include "values/cell_support.h"
#include "values/conversion_cells.h"
#include "values/date_time_text.h"

namespace qx {

using namespace cells;

namespace {

// Bytes of a binary form into a TIME (4), DATE (4) or TIMESTAMP (8); on an error the
// length is the size that was required.
int16_t binary_to_date(uint32_t* length, void* dest, uint32_t count, const uint8_t* bytes,
                       uint32_t size, bool has_year) {
    // The room is kept before *length becomes the required size; setting that first lets the error
    // returns below report 4 or 8 without more work.
    const uint32_t capacity = *length;
    *length = size;
    // The destination must match exactly, not just be large enough: 8 bytes offered for a TIME
    // fail here with *length set to 4.
    if (capacity != size) return kIllegalTypeInConversion;
    // Tested before the copy, so an empty or short binary value is refused and dest stays
    // untouched.
    if (count != size) return kBadBinarySize;
    std::memmove(dest, bytes, size);
    // The year is the first two bytes of the form, so only they change byte order; the remaining
    // bytes stay as copied.
    if (has_year) store_value(dest, load_be16(bytes));
    return 0;
}

// An unsigned integer widened to 4 bytes for the signed cells.
int16_t widened(ConversionCell cell, uint32_t* length, int32_t dest_scale, void* dest,
                uint32_t src_length, const void* src) {
    if (!int_size(src_length)) return fail(length, kIllegalTypeInConversion);
    // The load adds zero bits, not sign bits: a 2-byte FFFF becomes 65535 where a signed load
    // would give -1. A 4-byte value keeps its bit pattern.
    const uint32_t value = load_unsigned(src, src_length);
    // The cell reads the local copy, hence source length 4 and scale 0; its return code goes
    // straight back to the caller.
    return cell(length, dest_scale, dest, 4, 0, &value);
}

}  // namespace

// A BIN carries no count of its own, so src_length is the number of bytes. has_year is false
// because a TIME is four bytes moved without reordering.
int16_t bin_to_time(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                    const void* src) {
    return binary_to_date(length, dest, src_length, static_cast<const uint8_t*>(src), 4, false);
}

int16_t bin_to_date(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                    const void* src) {
    return binary_to_date(length, dest, src_length, static_cast<const uint8_t*>(src), 4, true);
}

int16_t bin_to_datetime(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                        const void* src) {
    return binary_to_date(length, dest, src_length, static_cast<const uint8_t*>(src), 8, true);
}

// The count comes from the VARBIN itself, not from the size of its field, so a wide field that
// holds exactly 4 bytes is accepted.
int16_t vbin_to_time(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                     const void* src) {
    return binary_to_date(length, dest, var_count(src, src_length), var_bytes(src), 4, false);
}

int16_t vbin_to_date(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                     const void* src) {
    return binary_to_date(length, dest, var_count(src, src_length), var_bytes(src), 4, true);
}

int16_t vbin_to_datetime(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                         const void* src) {
    return binary_to_date(length, dest, var_count(src, src_length), var_bytes(src), 8, true);
}

// The text is measured first, so the shared parser gets the length of the string and not that of
// the buffer it sits in.
int16_t cstr_to_time(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length, int32_t,
                     const void* src) {
    return ascii_to_time(length, dest_scale, dest, cstring_length(src, src_length), 0, src);
}

int16_t cstr_to_date(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length, int32_t,
                     const void* src) {
    return ascii_to_date(length, dest_scale, dest, cstring_length(src, src_length), 0, src);
}

int16_t cstr_to_datetime(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                         int32_t, const void* src) {
    return ascii_to_datetime(length, dest_scale, dest, cstring_length(src, src_length), 0, src);
}

int16_t vchar_to_time(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                      int32_t, const void* src) {
    return ascii_to_time(length, dest_scale, dest, var_count(src, src_length), 0, var_bytes(src));
}

int16_t vchar_to_date(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                      int32_t, const void* src) {
    return ascii_to_date(length, dest_scale, dest, var_count(src, src_length), 0, var_bytes(src));
}

int16_t vchar_to_datetime(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                          int32_t, const void* src) {
    return ascii_to_datetime(length, dest_scale, dest, var_count(src, src_length), 0,
                             var_bytes(src));
}

// Unsigned and signed sources share one conversion: the value is brought to 4 bytes and
// int_to_time does the rest.
int16_t word_to_time(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length, int32_t,
                     const void* src) {
    return widened(int_to_time, length, dest_scale, dest, src_length, src);
}

int16_t word_to_date(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length, int32_t,
                     const void* src) {
    return widened(int_to_date, length, dest_scale, dest, src_length, src);
}

int16_t word_to_datetime(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                         int32_t, const void* src) {
    return widened(int_to_datetime, length, dest_scale, dest, src_length, src);
}

int16_t no_conversion(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                      const void* src) {
    // Same type means same length here: even a larger destination is refused, before a byte is
    // moved.
    if (*length != src_length) return fail(length, kBadBinarySize);
    // A conversion in place has nothing to move, and memmove allows buffers that overlap. *length
    // already equals src_length and stays so.
    if (dest != src) std::memmove(dest, src, src_length);
    return 0;
}

}  // namespace qx
