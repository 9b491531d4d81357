/*
 * Translates between type numbers 1 to 27 and packed type words holding code, scale and length,
 * and works out how long a converted value may become. Tables drive the number mapping in both
 * directions, with lengths adjusted for prefixes, terminators and packing. to_type settles a
 * destination whose length is still 0; for text it asks to_ascii_size for the width of the source.
 * It clears calc_error first, because its helpers detect failure by a negative calc_error. Widths
 * also depend on the settings in cc, so the same types can give other lengths after cc changes.
 */
#include "values/type_word.h"

#include <algorithm>
#include <cstring>

#include "common/base/result_code.h"
#include "values/unicode/charset_map.h"
#include "values/conversion_control.h"
#include "values/engine_state.h"
#include "values/packed_decimal.h"

namespace qx {

namespace {

constexpr TypeWord tw(uint32_t code, uint32_t scale, uint32_t length) {
    return make_type_word(code, scale, length);
}

}  // namespace

// Indexed by type number, with 0 for no type. Entries of length 0 get their length in
// cl1_to_internal_type, except GENERIC, which it refuses.
const TypeWord internal_type[28] = {
    0,
    tw(kTypeBoolean, 0, 1),
    tw(kTypeInt, 0, 2),
    tw(kTypeInt, 0, 4),
    tw(kTypeReal, 0, 4),
    tw(kTypeReal, 0, 8),
    tw(kTypeDate, 0, 4),
    tw(kTypeTime, 0, 4),
    tw(kTypeDatetime, 0, 8),
    tw(kTypeChar, 0, 0),
    tw(kTypeDecimal, kScaleUnset, 0),
    tw(kTypeMoney, kScaleUnset, 0),
    tw(kTypeVarchar, 0, 0),
    tw(kTypeVarbin, 0, 0),
    tw(kTypeLongchar, 0, 64),
    tw(kTypeLongbin, 0, 64),
    tw(kTypeCursor, 0, 4),
    tw(kTypeObjname, 0, 0),
    tw(kTypeGeneric, 0, 0),
    tw(kTypeInt, 0, 1),
    tw(kTypeWord, 0, 1),
    tw(kTypeWord, 0, 2),
    tw(kTypeWord, 0, 4),
    tw(kTypeReal, 0, 10),
    tw(kTypeReal, 0, 12),
    tw(kTypeBin, 0, 0),
    tw(kTypeCstring, 0, 0),
    tw(kTypeUnicode, 0, 0),
};

// One row for each type code 0 to 31. A mask of 0 makes the index final; a mask of all ones adds
// the type's length, so one row serves several sizes. Index 34 leads to the closing 0 of
// dal_type_2, meaning no number.
const DalType1 dal_type_1[32] = {
    {34, 0},
    {16, 0},
    {14, 0},
    {8, 0},
    {12, 0},
    {15, 0},
    {4, 0},
    {7, 0},
    {2, 0},
    {1, 0},
    {3, 0},
    {0, 0},
    {20, 0xFFFFFFFFu},
    {16, 0xFFFFFFFFu},
    {21, 0xFFFFFFFFu},
    {6, 0},
    {5, 0},
    {34, 0},
    {34, 0},
    {10, 0},
    {9, 0},
    {34, 0},
    {34, 0},
    {34, 0},
    {34, 0},
    {34, 0},
    {34, 0},
    {34, 0},
    {34, 0},
    {34, 0},
    {11, 0},
    {13, 0},
};

// Type numbers reached through dal_type_1. Integers, words and reals are found by index plus
// length, so the order and the zero gaps must stay: a real of length 5 would land on 21 + 5 = 26,
// which holds 0.
const int16_t dal_type_2[35] = {1, 6, 7, 8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 25, 26, 27, 19,
                                2, 0, 3, 20, 21, 0,  22, 4,  0,  0,  0,  5,  0,  23, 0,  24, 0};

int32_t internal_to_cl1_type(TypeWord type) {
    const uint32_t code = type_code(type);
    const uint32_t length = type_length(type);
    const DalType1& entry = dal_type_1[code];
    if (entry.mask == 0) return dal_type_2[entry.index];
    // Integers and reals: the index plus the length, only for the lengths that exist
    // (and the two historical oddities of length 0); never past the table.
    bool listed = false;
    switch (code) {
        case kTypeWord:
            listed = length == 0 || length == 1 || length == 2 || length == 4;
            break;
        case kTypeInt:
            listed = length == 0 || length == 1 || length == 2 || length == 4;
            break;
        case kTypeReal:
            listed = length == 4 || length == 8 || length == 10 || length == 12;
            break;
        default:
            break;
    }
    if (!listed) return 0;
    // A 4-byte integer has index 16, so entry 20 gives 3; an 8-byte real has index 21, so entry 29
    // gives 5. The largest sum is 21 + 12 = 33, inside the 35 entries.
    return dal_type_2[entry.index + (length & entry.mask)];
}

// Returns 0 for an unknown number and for a length or scale out of range. length is in the units
// of the type, such as characters or half-bytes; types of fixed size ignore both length and scale.
TypeWord cl1_to_internal_type(int32_t number, uint32_t length, uint32_t scale) {
    if (number < 1 || number > 27) return 0;
    const TypeWord base = internal_type[number];
    switch (number) {
        case 9:   // CHAR
        case 25:  // BIN
            if (length > kMaxTypeLength) return 0;
            return with_type_length(base, length);
        case 10:  // DECIMAL
        case 11:  // MONEY
            // length counts half-bytes, rounded up to whole bytes: 5 and 6 both take 3. The sum is
            // widened because 0xFFFFFFFF + 1 would wrap to 0 in 32 bits and pass the limit.
            if (length == 0 || (uint64_t{length} + 1) / 2 > kMaxTypeLength || scale > kMaxScale)
                return 0;
            return with_type_scale(with_type_length(base, (length + 1) / 2), scale);
        case 12:  // VARCHAR
        case 13:  // VARBIN
            // The count must fit the 16-bit prefix at the start of the value, whose 2 bytes are
            // part of the internal length.
            if (length > 0xFFFF) return 0;
            return with_type_length(base, length + 2);
        case 17:  // OBJNAME
        case 26:  // CSTRING
            // One byte is added for the terminator, so the largest internal length is 0xFFFFF.
            if (length > 0xFFFFE) return 0;
            return with_type_length(base, length + 1);
        case 27:  // UNICODE
            if (length > 0x7FFFF) return 0;
            return with_type_length(base, length * 2);
        case 18:  // GENERIC has no internal type
            return 0;
        default:
            return base;
    }
}

// Undoes the length step of cl1_to_internal_type. Half-byte counts come back even, so a DECIMAL
// made with 5 reports 6. The long types give -1 instead of the length in the word.
int32_t internal_type_cl1_size(TypeWord type) {
    const int32_t n = static_cast<int32_t>(type_length(type));
    switch (type_code(type)) {
        case kTypeUnicode:
            return n / 2;
        case kTypeVarbin:
        case kTypeVarchar:
            return n - 2;
        case kTypeObjname:
        case kTypeCstring:
            return n - 1;
        case kTypeMoney:
        case kTypeDecimal:
            return 2 * n;
        case kTypeLongbin:
        case kTypeLongchar:
            return -1;
        default:
            return n;
    }
}

namespace {

// An upper bound, since each name is counted at its longest. With fixed 6, one month name and a
// longest month name of 9, the result is 15.
uint32_t layout_width(const PictureLayout& l) {
    return uint32_t{l.fixed} + uint32_t{l.month_names} * cc.longest_month_name +
           uint32_t{l.day_names} * cc.longest_day_name +
           uint32_t{l.ampm_names} * cc.longest_designator;
}

uint32_t separators(const NumberFormat& format, uint32_t n, uint32_t scale) {
    if (format.separator == 0) return 0;
    // Signed, so that a scale above 2 * n goes negative and yields 0 instead of wrapping. For n =
    // 4 and scale 2, i is 6 and one separator is counted; with scale 0 it is 8, which gives two.
    const int64_t i = 2 * int64_t{n} - scale;
    return i >= 2 ? static_cast<uint32_t>((i - 2) / 3) : 0;
}

// Characters that the units of a Unicode value take in the current character set.
uint32_t unicode_width(uint32_t n, const void* value) {
    const uint32_t units = UniLen(static_cast<const uint16_t*>(value), n / 2);
    UniRequest request{cc.charset, kUniDefaultOptions};
    uint32_t bytes = 0;
    // With no destination, the call serves only to get the byte count. A failure gives width 0, so
    // callers need calc_error to tell it from an empty value.
    const int16_t rc =
        Uni_2_Charset(static_cast<const uint16_t*>(value), units, nullptr, &bytes, &request);
    if (rc < 0) {
        calc_error = rc;
        return 0;
    }
    return bytes;
}

}  // namespace

// With a value, most variable-length types are measured by content; without one, by what the type
// word allows. Failure sets calc_error but success does not clear it, so a caller that tests it
// must have cleared it before.
uint32_t to_ascii_size(TypeWord type, uint8_t null_byte, const void* value) {
    if (null_byte != 0) value = nullptr;
    const uint32_t n = type_length(type);
    const uint32_t s = type_scale(type);
    const uint32_t hex = cc.binary_as_hex ? 2 : 1;
    const auto* bytes = static_cast<const uint8_t*>(value);
    switch (type_code(type)) {
        case kTypeUnicode:
            return bytes != nullptr ? unicode_width(n, bytes) : n / 2;
        case kTypeBin:
            return n * hex;
        case kTypeVarbin:
            // The prefix counts data bytes alone; without a value, its 2 bytes come off the
            // declared length, and a length too short for them gives 0. A VARBIN of length 12
            // gives 10, or 20 in hex.
            return (bytes != nullptr ? load_value<uint16_t>(bytes) : (n >= 2 ? n - 2 : 0)) * hex;
        case kTypeObjname:
        case kTypeCstring:
            if (bytes != nullptr)
                return static_cast<uint32_t>(strnlen(static_cast<const char*>(value), n));
            return n >= 1 ? n - 1 : 0;
        case kTypeChar:
            return n;
        case kTypeVarchar:
            return bytes != nullptr ? load_value<uint16_t>(bytes) : (n >= 2 ? n - 2 : 0);
        case kTypeTime:
            return layout_width(cc.time_layout);
        case kTypeDate:
            return layout_width(cc.date_layout);
        case kTypeDatetime:
            if (cc.datetime_picture != nullptr) return layout_width(cc.datetime_layout);
            return layout_width(cc.date_layout) + layout_width(cc.time_layout) + 1;
        case kTypeBoolean:
            // $FALSE and $MAYBE, the longest texts bool_to_ascii prints, have 6 characters.
            return 6;
        case kTypeWord:
            return n == 1 ? 3 : n == 2 ? 5 : n == 4 ? 11 : 0;
        case kTypeInt:
            // Room for the most negative value with its sign: -128, -32768 and -2147483648.
            return n == 1 ? 4 : n == 2 ? 6 : n == 4 ? 11 : 0;
        case kTypeReal:
            return n == 4 ? 13 : n == 8 ? 22 : (n == 10 || n == 12) ? 26 : 0;
        case kTypeMoney:
            // The sign takes one character with kMinusSign and two without. For n = 4 and scale 2
            // with kMinusSign, a separator and a one-character currency, this is 8 + 1 + 1 + 1 =
            // 11.
            return 2 * n + ((cc.money_flags & kMinusSign) ? 1 : 2) +
                   separators(cc.money_format, n, s) +
                   static_cast<uint32_t>(strnlen(cc.currency, sizeof cc.currency));
        case kTypeDecimal:
            return 2 * n + 1 + separators(cc.decimal_format, n, s);
        case kTypeLongbin:
        case kTypeLongchar:
            return kMaxTypeLength;
        default:
            calc_error = kIllegalTypeInConversion;
            return 0;
    }
}

namespace {

constexpr uint32_t kMaxUnits = 0x7FFFF;

// Code 0 marks the result as no type; the reason is in calc_error.
TypeWord failed(TypeWord dest) {
    return with_type_code(dest, 0);
}

// Units that `count` bytes of text take in the current character set, or -1.
int64_t units_of(const uint8_t* bytes, uint32_t count) {
    uint32_t units = 0;
    const int16_t rc = Len_2_Uni(bytes, count, &units, cc.charset);
    if (rc < 0) {
        calc_error = rc;
        return -1;
    }
    // Capped so that twice the count stays at or below 0xFFFFE.
    return std::min(units, kMaxUnits);
}

// A length already set in dest wins, and a Unicode source passes on its own type. Otherwise b
// collects a size in bytes: binary data counts byte for byte, text is counted in units and
// doubled, and other types go through their text width.
TypeWord unicode_type(TypeWord dest, TypeWord source, const uint8_t* value) {
    if (type_length(dest) != 0) return dest;
    const uint32_t sc = type_code(source);
    if (sc == kTypeUnicode) return source;
    const uint32_t n = type_length(source);
    uint64_t b = 0;
    int64_t units = 0;
    switch (sc) {
        case kTypeBin:
            b = n;
            break;
        case kTypeVarbin:
            b = value != nullptr ? load_value<uint16_t>(value) : (n >= 2 ? n - 2 : 0);
            break;
        case kTypeObjname:
        case kTypeCstring:
        case kTypeChar:
            // Only the declared length counts here, even when a value is present; VARCHAR below
            // measures its real text.
            units = units_of(nullptr, n);
            if (units < 0) return failed(dest);
            b = 2 * static_cast<uint64_t>(units);
            break;
        case kTypeVarchar:
            units = value != nullptr ? units_of(value + 2, load_value<uint16_t>(value))
                                     : units_of(nullptr, n >= 2 ? n - 2 : 0);
            if (units < 0) return failed(dest);
            b = 2 * static_cast<uint64_t>(units);
            break;
        default: {
            const uint32_t w = to_ascii_size(source, 0, value);
            // Works only because to_type set calc_error to 0 beforehand; an error left from
            // earlier would fail this conversion.
            if (calc_error < 0) return failed(dest);
            units = units_of(nullptr, w);
            if (units < 0) return failed(dest);
            b = 2 * static_cast<uint64_t>(units);
            break;
        }
    }
    b = std::min<uint64_t>(b, 2 * kMaxUnits);
    // One more 2-byte unit is added where it fits: 20 becomes 22 and 0xFFFFC becomes 0xFFFFE,
    // while larger counts stay as they are.
    const uint64_t length = b > 0xFFFFC ? b : b + 2;
    return with_type_length(dest,
                            static_cast<uint32_t>(std::min<uint64_t>(length, kMaxTypeLength)));
}

TypeWord binary_type(TypeWord dest, TypeWord source, const uint8_t* value) {
    if (type_length(dest) != 0) return dest;
    const uint32_t dc = type_code(dest);
    const uint32_t sc = type_code(source);
    if (dc == sc) return source;
    const uint32_t n = type_length(source);
    uint64_t count = 0;
    switch (sc) {
        case kTypeUnicode:
            count = value != nullptr
                        ? 2 * uint64_t{UniLen(reinterpret_cast<const uint16_t*>(value), n / 2)}
                        : n;
            break;
        case kTypeVarbin:
        case kTypeVarchar:
            count = value != nullptr ? load_value<uint16_t>(value) : (n >= 2 ? n - 2 : 0);
            break;
        case kTypeObjname:
        case kTypeCstring:
            count = value != nullptr ? strnlen(reinterpret_cast<const char*>(value), n)
                                     : (n >= 1 ? n - 1 : 0);
            break;
        default:
            count = n;
            break;
    }
    // Two hex characters make one byte, and in Unicode they take 4 bytes, hence the two divisors.
    // The range test relies on OBJNAME, CSTRING, CHAR and VARCHAR having consecutive codes, rows 4
    // to 7 of dal_type_1.
    if (cc.binary_as_hex) {
        if (sc >= kTypeObjname && sc <= kTypeVarchar) count /= 2;
        if (sc == kTypeUnicode) count /= 4;
    }
    // Added after the division so that the prefix is not divided too: 10 hex characters of VARCHAR
    // give 5 + 2 = 7.
    if (dc == kTypeVarbin) count += 2;
    return with_type_length(dest, static_cast<uint32_t>(std::min<uint64_t>(count, kMaxTypeLength)));
}

TypeWord text_type(TypeWord dest, TypeWord source, const uint8_t* value) {
    if (type_length(dest) != 0) return dest;
    const uint32_t dc = type_code(dest);
    if (dc == type_code(source)) return source;
    const uint64_t w = to_ascii_size(source, 0, value);
    if (calc_error < 0) return failed(dest);
    // CHAR keeps the plain width. OBJNAME and CSTRING add a terminator, and VARCHAR adds 3, of
    // which 2 are its prefix: a width of 10 gives 10, 11 and 13. The VARCHAR cap is the largest
    // count a 16-bit prefix holds.
    uint64_t length = w;
    if (dc == kTypeObjname || dc == kTypeCstring) length = w + 1;
    if (dc == kTypeVarchar) length = std::min<uint64_t>(w, 65535) + 3;
    return with_type_length(dest,
                            static_cast<uint32_t>(std::min<uint64_t>(length, kMaxTypeLength)));
}

}  // namespace

TypeWord to_type(TypeWord dest, TypeWord source, uint8_t source_null, const void* value) {
    calc_error = 0;
    // A null source keeps its type but loses its value, so the helpers size it by the declared
    // length.
    const auto* bytes = source_null != 0 ? nullptr : static_cast<const uint8_t*>(value);
    const uint32_t dc = type_code(dest);
    switch (dc) {
        case kTypeGeneric:
            return source;
        case kTypeUnicode:
            return unicode_type(dest, source, bytes);
        case kTypeBin:
        case kTypeVarbin:
            return binary_type(dest, source, bytes);
        case kTypeObjname:
        case kTypeCstring:
        case kTypeChar:
        case kTypeVarchar:
            return text_type(dest, source, bytes);
        case kTypeTime:
        case kTypeDate:
        case kTypeDatetime:
        case kTypeBoolean:
        case kTypeWord:
        case kTypeInt:
        case kTypeReal:
        case kTypeLongbin:
        case kTypeLongchar:
            // The size of these types does not depend on the source, so dest is returned as given
            // and source is not checked here.
            return dest;
        case kTypeMoney:
        case kTypeDecimal: {
            const TypeWord t = to_dec_type(dest, source, bytes);
            return calc_error < 0 ? failed(t) : t;
        }
        default:
            calc_error = kIllegalTypeInConversion;
            return failed(dest);
    }
}

}  // namespace qx
