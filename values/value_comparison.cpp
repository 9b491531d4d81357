// Comparison of typed values.
#include "values/value_comparison.h"

#include "common/base/byte_order.h"
#include "values/cell_support.h"
#include "values/unicode/collation.h"
#include "values/conversion_control.h"
#include "values/engine_state.h"
#include "values/packed_decimal.h"

namespace qx {

namespace {

// Reading through unsigned bytes makes 0x80 to 0xFF sort above the ASCII range, whatever the
// signedness of char.
const uint8_t* bytes(const void* p) {
    return static_cast<const uint8_t*>(p);
}

// Compares instead of subtracting, because the difference of two 32-bit values may not fit the
// result. When neither operand is greater nor equal, the last branch gives -1.
template <class T>
int32_t sign_of(T a, T b) {
    return a > b ? 1 : (a == b ? 0 : -1);
}

// A value of a length-prefixed type: its count and bytes.
struct Span {
    // Counts the data bytes only, without the two bytes of the prefix.
    uint32_t length;
    const void* data;
};
// The span points into the value itself, so it is usable only as long as the value's storage is.
// The data starts right after the 16-bit count.
Span prefixed(const void* value) {
    return {load_value<uint16_t>(value), bytes(value) + 2};
}
// The second operand of a fixed/variable pair: from its prefix when it is variable.
Span second_span(TypeWord type, const void* value, uint32_t variable_code) {
    // Only the code passed in marks a prefixed operand. Any other type is taken as bare bytes of
    // the length in its type word, which is how a fixed and a variable operand can meet in one
    // comparison.
    if (type_code(type) == variable_code) return prefixed(value);
    return {type_length(type), value};
}

// An unsupported size returns false and leaves *out alone, so the caller must refuse the
// comparison rather than use the number. The size comes from this operand's own type word, which
// lets the two sides differ in width.
bool read_unsigned(TypeWord type, const void* value, uint32_t* out) {
    const uint32_t size = type_length(type);
    if (!cells::int_size(size)) return false;
    *out = cells::load_unsigned(value, size);
    return true;
}
bool read_signed(TypeWord type, const void* value, int32_t* out) {
    const uint32_t size = type_length(type);
    if (!cells::int_size(size)) return false;
    *out = cells::load_signed(value, size);
    return true;
}
bool read_real(TypeWord type, const void* value, double* out) {
    const uint32_t size = type_length(type);
    if (!cells::real_size(size)) return false;
    *out = cells::load_real(value, size);
    return true;
}

// Lets a case record the reason and return in one statement. The success paths of comp_test store
// no code of their own, so a caller that tests calc_error has to know its state before the call.
int32_t refuse(int16_t code) {
    calc_error = code;
    return 0;
}

}  // namespace

// Zero bytes are ordinary data here, unlike in text_walk. The first differing byte decides, and
// the lengths matter only when the shorter operand is a prefix of the longer.
int32_t binary_comp(uint32_t first_length, const void* first, uint32_t second_length,
                    const void* second) {
    const uint32_t n = first_length < second_length ? first_length : second_length;
    for (uint32_t i = 0; i < n; ++i)
        if (bytes(first)[i] != bytes(second)[i])
            return int32_t{bytes(first)[i]} - int32_t{bytes(second)[i]};
    // Widening keeps the unsigned lengths from wrapping before the sign is taken: lengths 2 and 5
    // give -3.
    return static_cast<int32_t>(int64_t{first_length} - int64_t{second_length});
}

// The walk of ascii_comp and collating_comp: bytes compared through `weight`; a zero
// byte on both sides ends both texts; when one text runs out the other's next raw byte
// decides, so zero bytes padding a fixed text compare as its end.
template <class Weight>
int32_t text_walk(uint32_t first_length, const uint8_t* a, uint32_t second_length, const uint8_t* b,
                  Weight weight) {
    // An empty first text equals a second one that is empty or starts with a zero byte. The length
    // test comes first so that b[0] is not read from an empty operand.
    if (first_length == 0) return second_length == 0 ? 0 : -int32_t{b[0]};
    uint32_t i = 0;
    for (; i < first_length && i < second_length; ++i) {
        const int32_t wa = weight(a[i]);
        const int32_t wb = weight(b[i]);
        // Weights are compared before the zero test, so a zero byte against a nonzero byte of the
        // same weight does not stop the walk.
        if (wa != wb) return wa - wb;
        // Tests the raw bytes, not the weights. Whatever follows a shared zero is ignored: "ab",
        // 0, "x" equals "ab", 0, "y".
        if (a[i] == 0 && b[i] == 0) return 0;
    }
    // At most one text has bytes left here, and its next byte counts unweighted. "ab" against "ab"
    // plus a zero byte gives 0, whereas "ab" against "ab" plus a space gives -32.
    if (i < first_length) return a[i];
    return i < second_length ? -int32_t{b[i]} : 0;
}

int32_t ascii_comp(uint32_t first_length, const void* first, uint32_t second_length,
                   const void* second) {
    return text_walk(first_length, bytes(first), second_length, bytes(second),
                     [](uint8_t c) { return int32_t{c}; });
}

// The table is indexed by the raw byte, so it needs an entry for each of the 256 values. Different
// bytes with equal weights compare as equal.
int32_t collating_comp(uint32_t first_length, const void* first, uint32_t second_length,
                       const void* second, const uint8_t* table) {
    return text_walk(first_length, bytes(first), second_length, bytes(second),
                     [table](uint8_t c) { return int32_t{table[c]}; });
}

int32_t strnncmp(uint16_t first_length, const void* first, uint16_t second_length,
                 const void* second) {
    const uint16_t n = first_length < second_length ? first_length : second_length;
    // n is at most 65535 and the loop stops at n, so the 16-bit counter cannot wrap.
    for (uint16_t i = 0; i < n; ++i)
        if (bytes(first)[i] != bytes(second)[i])
            return int32_t{bytes(first)[i]} - int32_t{bytes(second)[i]};
    return static_cast<int16_t>(first_length - second_length);
}

int32_t seq_strnncmp(uint16_t first_length, const void* first, uint16_t second_length,
                     const void* second, const uint8_t* table) {
    const uint16_t n = first_length < second_length ? first_length : second_length;
    for (uint16_t i = 0; i < n; ++i) {
        const int32_t d = int32_t{table[bytes(first)[i]]} - int32_t{table[bytes(second)[i]]};
        // Both weights are bytes, so d lies between -255 and 255 and the narrowing loses nothing.
        if (d != 0) return static_cast<int16_t>(d);
    }
    return static_cast<int16_t>(first_length - second_length);
}

// The most significant differing field decides, so the result is no count of days: 2024-01-01
// against 2022-12-31 gives 2, the difference of the years.
int32_t date_cmp(Date first, Date second) {
    if (first.year != second.year) return int32_t{first.year} - int32_t{second.year};
    if (first.month != second.month) return int32_t{first.month} - int32_t{second.month};
    return int32_t{first.day} - int32_t{second.day};
}

// Later fields are looked at only when the earlier ones are equal: 10:59 against 11:00 gives -1
// from the hours alone.
int32_t time_cmp(Time first, Time second) {
    if (first.hour != second.hour) return int32_t{first.hour} - int32_t{second.hour};
    if (first.minute != second.minute) return int32_t{first.minute} - int32_t{second.minute};
    if (first.second != second.second) return int32_t{first.second} - int32_t{second.second};
    return int32_t{first.hundredths} - int32_t{second.hundredths};
}

int32_t datetime_cmp(Date first_date, Time first_time, Date second_date, Time second_time) {
    const int32_t d = date_cmp(first_date, second_date);
    return d != 0 ? d : time_cmp(first_time, second_time);
}

// The first type's code alone selects the rule. The second type serves for its length and to tell
// a prefixed operand from a fixed one, so the caller must bring both operands to compatible types
// first; a TIME or DATE case reads the second value as the same struct without checking its type.
int32_t comp_test(TypeWord first_type, const void* first, TypeWord second_type, const void* second,
                  const void* collating) {
    const uint32_t first_length = type_length(first_type);
    switch (type_code(first_type)) {
        case kTypeUnicode:
            // The sequence is required here, while the CHAR case falls back to byte order without
            // a table.
            if (collating == nullptr) return refuse(kCharsetFileNameError);
            return Uni_compare(
                static_cast<int32_t>(first_length), static_cast<const UniChar*>(first),
                static_cast<int32_t>(type_length(second_type)), static_cast<const UniChar*>(second),
                static_cast<CollationSequence*>(const_cast<void*>(collating)));
        case kTypeBin:
        case kTypeVarbin: {
            const Span a =
                type_code(first_type) == kTypeVarbin ? prefixed(first) : Span{first_length, first};
            // A BIN of 4 bytes 01 02 00 00 against a VARBIN holding 01 02 gives 2: the common
            // bytes match and the lengths differ by 2.
            const Span b = second_span(second_type, second, kTypeVarbin);
            return binary_comp(a.length, a.data, b.length, b.data);
        }
        case kTypeCstring: {
            // Each side ends at its NUL, never beyond its own length.
            const Span a{cells::cstring_length(first, first_length), first};
            Span b = second_span(second_type, second, kTypeVarchar);
            // A VARCHAR already carries its count in the prefix. Other second operands are cut at
            // their NUL, so bytes behind it take no part. The collating argument is not used in
            // this case.
            if (type_code(second_type) != kTypeVarchar)
                b.length = cells::cstring_length(second, b.length);
            return ascii_comp(a.length, a.data, b.length, b.data);
        }
        case kTypeChar:
        case kTypeVarchar: {
            const Span a =
                type_code(first_type) == kTypeVarchar ? prefixed(first) : Span{first_length, first};
            const Span b = second_span(second_type, second, kTypeVarchar);
            if (collating != nullptr)
                return collating_comp(a.length, a.data, b.length, b.data,
                                      static_cast<const uint8_t*>(collating));
            return ascii_comp(a.length, a.data, b.length, b.data);
        }
        case kTypeTime:
            return time_cmp(load_value<Time>(first), load_value<Time>(second));
        case kTypeDate:
            return date_cmp(load_value<Date>(first), load_value<Date>(second));
        case kTypeDatetime:
            // The 8 only fills the length parameter, which datetime_pcmp ignores.
            return datetime_pcmp(first, second, 8);
        case kTypeBoolean:
            return int32_t{load_value<int8_t>(first)} - int32_t{load_value<int8_t>(second)};
        case kTypeWord: {
            uint32_t a = 0;
            uint32_t b = 0;
            // Each side is read at its own width, so a one-byte 200 and a two-byte 300 compare by
            // value and give -1.
            if (!read_unsigned(first_type, first, &a) || !read_unsigned(second_type, second, &b))
                return refuse(kCalcNotImplemented);
            return sign_of(a, b);
        }
        case kTypeInt: {
            int32_t a = 0;
            int32_t b = 0;
            if (!read_signed(first_type, first, &a) || !read_signed(second_type, second, &b))
                return refuse(kCalcNotImplemented);
            return sign_of(a, b);
        }
        case kTypeReal: {
            double a = 0;
            double b = 0;
            if (!read_real(first_type, first, &a) || !read_real(second_type, second, &b))
                return refuse(kCalcNotImplemented);
            // A NaN on either side is neither greater nor equal: -1.
            return sign_of(a, b);
        }
        case kTypeMoney:
        case kTypeDecimal:
            // decimal_cmp takes a single length for both operands, so values of different lengths
            // are refused instead of being read at the wrong size.
            if (type_length(second_type) != first_length) return refuse(kCalcNotImplemented);
            return decimal_cmp(first_length, bytes(first), bytes(second));
        case kTypeLongbin:
        case kTypeLongchar:
            return refuse(kCalcNotImplemented);
        default:
            return refuse(kIllegalTypeInCalculation);
    }
}

// Key comparators.

int32_t int1_cmp(const void* first, const void* second, uint32_t) {
    // Both bytes are widened before subtracting, so even -128 against 127 fits and gives -255.
    return int32_t{load_value<int8_t>(first)} - int32_t{load_value<int8_t>(second)};
}

int32_t int2_cmp(const void* first, const void* second, uint32_t) {
    return int32_t{load_value<int16_t>(first)} - int32_t{load_value<int16_t>(second)};
}

// Subtracting could overflow, for example with the smallest int32_t minus 1, so only the sign is
// computed.
int32_t int4_cmp(const void* first, const void* second, uint32_t) {
    return sign_of(load_value<int32_t>(first), load_value<int32_t>(second));
}

// Unsigned reading separates this from int1_cmp: the byte 0xFF counts as 255 here and as -1 there.
int32_t word1_cmp(const void* first, const void* second, uint32_t) {
    return int32_t{load_value<uint8_t>(first)} - int32_t{load_value<uint8_t>(second)};
}

int32_t word2_cmp(const void* first, const void* second, uint32_t) {
    return int32_t{load_value<uint16_t>(first)} - int32_t{load_value<uint16_t>(second)};
}

int32_t word4_cmp(const void* first, const void* second, uint32_t) {
    return sign_of(load_value<uint32_t>(first), load_value<uint32_t>(second));
}

// The sign of the difference; 0 when unordered.
template <class R>
int32_t real_sign(R a, R b) {
    // Both tests fail for a NaN, which gives 0. comp_test goes through sign_of instead and gives
    // -1 for the same pair.
    return a > b ? 1 : (a < b ? -1 : 0);
}

int32_t real4_cmp(const void* first, const void* second, uint32_t) {
    return real_sign(load_value<float>(first), load_value<float>(second));
}

int32_t real8_cmp(const void* first, const void* second, uint32_t) {
    return real_sign(load_value<double>(first), load_value<double>(second));
}

// The column length applies to both values, so they must be stored with the same decimal length.
int32_t decimal_pcmp(const void* first, const void* second, uint32_t length) {
    return decimal_cmp(length, bytes(first), bytes(second));
}

// Both values span the whole column, and a zero byte at the same position in both ends the
// comparison early. No weight table is applied, so the order can differ from comp_test called with
// one.
int32_t char_cmp(const void* first, const void* second, uint32_t length) {
    return ascii_comp(length, first, length, second);
}

// Each value brings its own count, so the column length is not needed.
int32_t varchar_cmp(const void* first, const void* second, uint32_t) {
    const Span a = prefixed(first);
    const Span b = prefixed(second);
    return ascii_comp(a.length, a.data, b.length, b.data);
}

int32_t vchch_cmp(const void* first, const void* second, uint32_t length) {
    const Span a = prefixed(first);
    // The length includes the two prefix bytes of the VARCHAR column: 12 stands for a CHAR of 10
    // bytes. Lengths below 2 become 0, since the unsigned subtraction would otherwise wrap to a
    // huge count.
    return ascii_comp(a.length, a.data, length >= 2 ? length - 2 : 0, second);
}

// Here the length is that of the CHAR itself, so nothing is subtracted as in vchch_cmp.
int32_t chvch_cmp(const void* first, const void* second, uint32_t length) {
    const Span b = prefixed(second);
    return ascii_comp(length, first, b.length, b.data);
}

// KeyComparator has no parameter for a sequence, so it comes from cc, which must hold the wanted
// one before the call and keep it for a whole sort.
int32_t unicode_cmp(const void* first, const void* second, uint32_t length) {
    return Uni_compare(static_cast<int32_t>(length), static_cast<const UniChar*>(first),
                       static_cast<int32_t>(length), static_cast<const UniChar*>(second),
                       cc.collation);
}

// With equal lengths only the bytes can decide. Unlike char_cmp, it goes on past zero bytes.
int32_t bin_cmp(const void* first, const void* second, uint32_t length) {
    return binary_comp(length, first, length, second);
}

// A trailing zero byte counts: 01 against 01 00 gives -1, where varchar_cmp would give 0.
int32_t varbin_cmp(const void* first, const void* second, uint32_t) {
    const Span a = prefixed(first);
    const Span b = prefixed(second);
    return binary_comp(a.length, a.data, b.length, b.data);
}

int32_t date_pcmp(const void* first, const void* second, uint32_t) {
    return date_cmp(load_value<Date>(first), load_value<Date>(second));
}

int32_t time_pcmp(const void* first, const void* second, uint32_t) {
    return time_cmp(load_value<Time>(first), load_value<Time>(second));
}

// Loads the whole struct from each value, so both must hold a complete DateTime whatever length is
// passed.
int32_t datetime_pcmp(const void* first, const void* second, uint32_t) {
    const DateTime a = load_value<DateTime>(first);
    const DateTime b = load_value<DateTime>(second);
    return datetime_cmp(a.date, a.time, b.date, b.time);
}

int32_t file_ref_cmp(const void* first, const void* second, uint32_t) {
    // Each value must have at least 20 readable bytes. The first 16 are ignored, so references
    // that differ only there compare as equal. The numbers are compared unsigned, by sign_of,
    // because their difference may not fit the result.
    return sign_of(load_be32(bytes(first) + 16), load_be32(bytes(second) + 16));
}

}  // namespace qx
