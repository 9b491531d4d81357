// Conversion cells into and out of UNICODE. Texts pass through the character set of
// cc; binary forms hold the UTF-16 units big-endian.
#include <algorithm>
#include <cstring>

#include "common/base/byte_order.h"
#include "values/cell_support.h"
#include "values/unicode/charset_map.h"
#include "values/conversion_cells.h"
#include "values/conversion_control.h"
#include "values/date_time_text.h"
#include "values/packed_decimal.h"
#include "values/text_number.h"
#include "values/truth_value.h"

namespace qx {

using namespace cells;

namespace {

// Units of a UNICODE value up to its first zero unit.
uint32_t unit_count(const void* src, uint32_t src_length) {
    // Addressed by bytes and read through load_value, so the loop does not depend on src being
    // aligned for 16-bit access.
    const auto* p = static_cast<const uint8_t*>(src);
    // src_length is in bytes, and an odd last byte is dropped: 7 bytes give 3 units.
    const uint32_t units = src_length / 2;
    for (uint32_t i = 0; i < units; ++i)
        if (load_value<uint16_t>(p + 2 * i) == 0) return i;
    // A terminator is optional: a field filled to its end counts in full, and an empty field gives
    // 0.
    return units;
}

// Units read from big-endian byte pairs (an odd last byte is ignored), a zero unit
// after them when there is room.
int16_t pairs_to_units(uint32_t* length, void* dest, uint32_t byte_count, const uint8_t* bytes) {
    // The lengths of these cells are in bytes and the loops run in units, so both sides are halved
    // here and doubled again for *length.
    const uint32_t room = *length / 2;
    const uint32_t units = byte_count / 2;
    const uint32_t stored = std::min(units, room);
    auto* out = static_cast<uint8_t*>(dest);
    // The bytes 00 41 become the unit 0041 in host order, whatever the byte order of the machine.
    for (uint32_t i = 0; i < stored; ++i) store_value(out + 2 * i, load_be16(bytes + 2 * i));
    // The closing zero unit is not part of the reported length, and a destination filled to its
    // end has none, so readers must go by the length as well.
    if (stored < room) store_value(out + 2 * stored, uint16_t{0});
    *length = 2 * units;
    // *length now tells what the whole value needs, not what was stored: 10 source bytes into 6
    // bytes of room store 3 units, report 10 and return kValueTruncated.
    return stored < units ? kValueTruncated : 0;
}

}  // namespace

int16_t unicode_to_ascii(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                         const void* src) {
    // Saved because the conversion overwrites *length with its result, and the test for a closing
    // NUL needs the room there was.
    const uint32_t capacity = *length;
    UniRequest request{cc.charset, kUniDefaultOptions};
    // The units go in by field size, without a stop at the first zero unit as in unit_count.
    const int16_t code = Uni_2_Charset(static_cast<const uint16_t*>(src), src_length / 2,
                                       static_cast<uint8_t*>(dest), length, &request);
    // Only negative codes are failures. Other codes, zero or not, leave a usable text and are
    // returned to the caller at the end.
    if (code < 0) return fail(length, code);
    // The NUL is a convenience that is not counted in *length; when the text fills the room
    // exactly there is none.
    if (*length < capacity) static_cast<uint8_t*>(dest)[*length] = 0;
    return code;
}

// The reverse of unicode_to_ascii, with the same treatment of codes. Text cells of this file call
// it once they have found the span of their source.
int16_t ascii_to_unicode(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                         const void* src) {
    // A separate variable, because the converter counts in units while *length is in bytes; it is
    // doubled back only on success.
    uint32_t units = *length / 2;
    UniRequest request{cc.charset, kUniDefaultOptions};
    const int16_t code = Charset_2_Uni(static_cast<const uint8_t*>(src), src_length,
                                       static_cast<uint16_t*>(dest), &units, &request);
    // Leaves before the assignment below, so a failed conversion does not report a unit count as
    // its length.
    if (code < 0) return fail(length, code);
    *length = units * 2;
    return code;
}

// Into UNICODE.

int16_t unicode_to_unicode(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                           const void* src) {
    // An odd byte of room cannot hold a unit and stays unused: 9 bytes take 4 units.
    const uint32_t room = *length / 2;
    // The copy ends at the first zero unit, so whatever the source field holds behind it is not
    // carried over.
    const uint32_t units = unit_count(src, src_length);
    const uint32_t stored = std::min(units, room);
    auto* out = static_cast<uint8_t*>(dest);
    // In place the units are already there; the zero unit and the length below are still set. The
    // size is multiplied as size_t, away from 32-bit limits.
    if (dest != src) std::memmove(out, src, size_t{stored} * 2);
    if (stored < room) store_value(out + 2 * stored, uint16_t{0});
    *length = 2 * units;
    return stored < units ? kValueTruncated : 0;
}

// No character set is involved: the bytes are taken as UTF-16 units, so cc has no influence on
// this path.
int16_t bin_to_unicode(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                       const void* src) {
    return pairs_to_units(length, dest, src_length, static_cast<const uint8_t*>(src));
}

// Uses the count stored in the VARBIN; unused bytes of its field are not read as units.
int16_t vbin_to_unicode(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                        const void* src) {
    return pairs_to_units(length, dest, var_count(src, src_length), var_bytes(src));
}

// The string length is found first, as the converter would otherwise be given the whole buffer.
int16_t cstr_to_unicode(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                        const void* src) {
    return ascii_to_unicode(length, 0, dest, cstring_length(src, src_length), 0, src);
}

// The full field is converted, so NULs at the end of a CHAR go to the converter like other
// characters.
int16_t char_to_unicode(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                        const void* src) {
    return ascii_to_unicode(length, 0, dest, src_length, 0, src);
}

int16_t vch_to_unicode(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                       const void* src) {
    return ascii_to_unicode(length, 0, dest, var_count(src, src_length), 0, var_bytes(src));
}

// Values without a direct UNICODE form are printed by the primitive that the CSTRING and VARCHAR
// cells also use, so the wording is the same in each destination.
int16_t time_to_unicode(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                        int32_t src_scale, const void* src) {
    return text_into_unicode(time_to_ascii, length, dest_scale, dest, src_length, src_scale, src);
}

int16_t date_to_unicode(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                        int32_t src_scale, const void* src) {
    return text_into_unicode(date_to_ascii, length, dest_scale, dest, src_length, src_scale, src);
}

int16_t dtime_to_unicode(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                         int32_t src_scale, const void* src) {
    return text_into_unicode(datetime_to_ascii, length, dest_scale, dest, src_length, src_scale,
                             src);
}

int16_t bool_to_unicode(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                        int32_t src_scale, const void* src) {
    return text_into_unicode(bool_to_ascii, length, dest_scale, dest, src_length, src_scale, src);
}

// Word and int differ only in the primitive, which decides whether the top bit is a sign; swapping
// the two would change how large words print.
int16_t word_to_unicode(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                        int32_t src_scale, const void* src) {
    return text_into_unicode(word_to_ascii, length, dest_scale, dest, src_length, src_scale, src);
}

int16_t int_to_unicode(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                       int32_t src_scale, const void* src) {
    return text_into_unicode(int_to_ascii, length, dest_scale, dest, src_length, src_scale, src);
}

int16_t real_to_unicode(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                        int32_t src_scale, const void* src) {
    return text_into_unicode(real_to_ascii, length, dest_scale, dest, src_length, src_scale, src);
}

// The source scale must be passed on, as the primitive has no other argument that could tell it
// where the decimals begin.
int16_t money_to_unicode(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                         int32_t src_scale, const void* src) {
    return text_into_unicode(money_to_ascii, length, dest_scale, dest, src_length, src_scale, src);
}

int16_t dec_to_unicode(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                       int32_t src_scale, const void* src) {
    return text_into_unicode(dec_to_ascii, length, dest_scale, dest, src_length, src_scale, src);
}

// From UNICODE.

int16_t unicode_to_bin(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                       const void* src) {
    // Needed after *length is replaced in thought by units: it bounds both the copy and the
    // clearing of the rest.
    const uint32_t capacity = *length;
    const uint32_t units = unit_count(src, src_length);
    // Only whole units are stored. With 7 bytes of room 3 units fit, and the clearing below covers
    // the seventh byte.
    const uint32_t stored = std::min(units, capacity / 2);
    const auto* in = static_cast<const uint8_t*>(src);
    auto* out = static_cast<uint8_t*>(dest);
    // Written with the high byte first, the mirror of pairs_to_units, so a value taken to BIN and
    // back keeps its units.
    for (uint32_t i = 0; i < stored; ++i) store_be16(out + 2 * i, load_value<uint16_t>(in + 2 * i));
    // The rest is cleared, as for every binary copy: a reused row buffer keeps no stale bytes.
    std::memset(out + 2 * stored, 0, capacity - 2 * stored);
    *length = 2 * units;
    // The length set above is that of the whole text, so a caller can see from it how much room
    // would have been enough.
    return stored < units ? kValueTruncated : 0;
}

// Runs the BIN cell on the body of the frame. produced goes in as room and comes back as the
// needed size, which may exceed that room; var_close gets it together with the caller's length.
int16_t unicode_to_vbin(uint32_t* length, int32_t, void* dest, uint32_t src_length, int32_t,
                        const void* src) {
    const VarFrame frame = var_frame(dest, *length);
    uint32_t produced = frame.byte_capacity;
    const int16_t code = unicode_to_bin(&produced, 0, var_body(frame), src_length, 0, src);
    var_close(frame, length, produced);
    return code;
}

int16_t unicode_to_cstr(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                        int32_t src_scale, const void* src) {
    return text_into_cstr(unicode_to_ascii, length, dest_scale, dest, src_length, src_scale, src);
}

// Passes justification kind 1, not the 6 or 8 that the cells of the CHAR file use, so its
// placement can be set apart from theirs.
int16_t unicode_to_char(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                        int32_t src_scale, const void* src) {
    return text_into_char(unicode_to_ascii, 1, length, dest_scale, dest, src_length, src_scale,
                          src);
}

int16_t unicode_to_vch(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                       int32_t src_scale, const void* src) {
    return text_into_vchar(unicode_to_ascii, length, dest_scale, dest, src_length, src_scale, src);
}

// The units are first brought to text and then given to the parser that serves CSTRING and
// VARCHAR, so the accepted notations are the same. The source scale is dropped, as text has none.
int16_t unicode_to_time(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                        int32_t, const void* src) {
    return unicode_through_text(ascii_to_time, length, dest_scale, dest, src_length, src);
}

int16_t unicode_to_date(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                        int32_t, const void* src) {
    return unicode_through_text(ascii_to_date, length, dest_scale, dest, src_length, src);
}

int16_t unicode_to_datetime(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                            int32_t, const void* src) {
    return unicode_through_text(ascii_to_datetime, length, dest_scale, dest, src_length, src);
}

int16_t unicode_to_bool(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                        int32_t, const void* src) {
    return unicode_through_text(ascii_to_bool, length, dest_scale, dest, src_length, src);
}

// The destination scale is handed on as received, whereas vchar_to_int replaces it with 0 before
// calling the same parser.
int16_t unicode_to_int(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                       int32_t, const void* src) {
    return unicode_through_text(ascii_to_int, length, dest_scale, dest, src_length, src);
}

int16_t unicode_to_real(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                        int32_t, const void* src) {
    return unicode_through_text(ascii_to_real, length, dest_scale, dest, src_length, src);
}

int16_t unicode_to_money(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                         int32_t, const void* src) {
    return unicode_through_text(ascii_to_money, length, dest_scale, dest, src_length, src);
}

// Here the scale matters: it tells the parser how many decimals the packed result is to hold.
int16_t unicode_to_dec(uint32_t* length, int32_t dest_scale, void* dest, uint32_t src_length,
                       int32_t, const void* src) {
    return unicode_through_text(ascii_to_dec, length, dest_scale, dest, src_length, src);
}

}  // namespace qx
