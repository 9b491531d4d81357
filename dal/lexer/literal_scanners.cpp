// The literal rules of the lexer: hexadecimal binaries, strings and numbers.
#include <charconv>
#include <climits>
#include <cstring>

#include "common/base/calc_error.h"
#include "common/base/result_code.h"
#include "common/text/hex_digits.h"
#include "dal/lexer/lex_dec_format.h"
#include "dal/lexer/lexer_scan.h"
#include "dal/process/dal_process.h"
#include "values/conversion_matrix.h"
#include "values/literal_algebra.h"
#include "values/packed_decimal.h"
#include "values/text_number.h"

namespace qx {

namespace lex {

namespace {

constexpr size_t kMaxHexDigits = 131070;  // 65535 bytes
// The largest count that the u16 length in front of a varchar's text can hold.
constexpr size_t kMaxStringChars = 65535;

// A literal the unit could not get: the unit carries none.
std::nullptr_t no_memory(Scan& s) {
    fail(s, static_cast<int16_t>(kOutOfMemory), {});
    return nullptr;
}

// The packed value of digits[0, text) as a DECIMAL (or MONEY) literal unit.
bool decimal_unit(Scan& s, std::string_view text, uint32_t digits, uint32_t scale, bool money,
                  bool negative) {
    // Two digits go into a byte and the sign takes half a byte: 123.45 has 5 digits and needs 3
    // bytes, and so do 4 digits.
    const uint32_t bytes = (digits + 2) / 2;
    if (scale > kMaxScale || bytes > kMaxTypeLength) {
        fail(s, kNumericLiteralOutOfRange, text);
        return false;
    }
    Literal* literal = literal_unit(s.unit, money ? kTypeMoney : kTypeDecimal, scale, bytes);
    if (literal == nullptr) {
        no_memory(s);
        return false;
    }
    uint8_t* value = literal_value(literal);
    uint32_t length = bytes;
    int16_t rc;
    {
        LexDecimalFormat format;
        rc = ascii_to_dec(&length, static_cast<int32_t>(scale), value,
                          static_cast<uint32_t>(text.size()), 0, text.data());
    }
    if (rc < 0) {
        // The unit already holds the literal, so it is released here before the error is
        // registered.
        free_unit(s.unit);
        fail(s, rc, text);
        return false;
    }
    // The text passed in starts at the first digit or point and has no sign; a negative money
    // value is negated in place once it is packed.
    if (negative) decimal_neg(bytes, value, value);
    return true;
}

}  // namespace

const char* scan_hex(Scan& s, const char* p) {
    // The form 0x has no quote and ends at the first character that is not a hexadecimal digit;
    // the form x'..' must end with the quote it began with.
    const char quote = (p[0] == '0') ? '\0' : p[1];
    const char* digits = p + 2;
    const char* q = digits;
    while (q < s.end && is_hex_digit(*q)) ++q;
    const size_t n = static_cast<size_t>(q - digits);
    if (n > kMaxHexDigits) {
        fail(s, kBinaryLiteralTooLong, {p, static_cast<size_t>(q - p)});
        return nullptr;
    }
    // At least one digit is required, so both 0x and x'' are errors.
    if (n == 0 || (quote != '\0' && (q >= s.end || *q != quote))) {
        fail(s, kBinaryLiteralUnterminated, {p, static_cast<size_t>(q - p)});  // incorrectly terminated
        return nullptr;
    }
    const size_t bytes = (n + 1) / 2;
    Literal* literal = literal_unit(s.unit, kTypeVarbin, 0, static_cast<uint32_t>(bytes));
    if (literal == nullptr) return no_memory(s);
    uint8_t* out = literal_value(literal) + 2;
    size_t i = 0;
    // An odd count: the first digit stands alone, as if led by a zero.
    if (n % 2 != 0) out[i++] = static_cast<uint8_t>(hex_digit_value(digits[0]));
    // For 0xABC, n is 3 and bytes 2: A has gone into the first byte, the loop starts at digit 1
    // and packs B and C into the second.
    for (size_t d = n % 2; d < n; d += 2)
        out[i++] =
            static_cast<uint8_t>(hex_digit_value(digits[d]) << 4 | hex_digit_value(digits[d + 1]));
    return quote != '\0' ? q + 1 : q;
}

// Works in two passes: the first finds the closing quote and counts the characters of the value,
// the second copies them into a literal of exactly that size. Both must treat doubled quotes
// alike, or the copy would not match n.
const char* scan_string(Scan& s, const char* p) {
    const char quote = *p;
    const bool breaks_allowed = (current_string_setting() & kStringBreaksAllowed) != 0;
    size_t n = 0;
    int32_t breaks = 0;
    const char* q = p + 1;
    for (;;) {
        if (q >= s.end) {
            fail(s, -10, {p, static_cast<size_t>(q - p)});  // unterminated string
            return nullptr;
        }
        size_t step = 1;
        // A quote ends the string unless another follows at once; the pair moves on two characters
        // but counts as one, so 'it''s' gives n = 4.
        if (*q == quote) {
            if (q + 1 >= s.end || q[1] != quote) break;
            step = 2;
            n += 1;
        } else if (const size_t lb = line_break(q, s.end); lb > 0) {
            if (!breaks_allowed) {
                fail(s, -10, {p, static_cast<size_t>(q - p)});  // unterminated string
                return nullptr;
            }
            // CR LF is one line but two characters of the value, since the break is copied as it
            // stands.
            ++breaks;
            step = lb;
            n += lb;
        } else {
            n += 1;
        }
        if (n > kMaxStringChars) {
            fail(s, -10, {p, static_cast<size_t>(q - p)});  // unterminated string
            return nullptr;
        }
        q += step;
    }
    Literal* literal = literal_unit(s.unit, kTypeVarchar, 0, static_cast<uint32_t>(n));
    if (literal == nullptr) return no_memory(s);
    char* out = reinterpret_cast<char*>(literal_value(literal)) + 2;
    size_t i = 0;
    for (const char* c = p + 1; c < q; ++c) {
        out[i++] = *c;
        if (*c == quote) ++c;  // a doubled quote stands for one
    }
    trailing_space_to_zero(static_cast<uint32_t>(n), out);
    // Added only once the literal exists: errors above name the line on which the string began.
    s.state->line += breaks;
    return q + 1;
}

// Measures the token first (whole digits, fraction, exponent) and then picks the type: an exponent
// makes a REAL, "$" a MONEY, a point a DECIMAL, and plain digits an INTEGER or, when too large, a
// DECIMAL.
const char* scan_number(Scan& s, const char* start, const char* digits, bool money, bool negative) {
    const char* q = digits;
    while (q < s.end && is_digit(*q)) ++q;
    const size_t whole = static_cast<size_t>(q - digits);
    size_t fraction = 0;
    bool point = false;
    // The point alone decides, digits after it or not: "5." is a DECIMAL of scale 0.
    if (q < s.end && *q == '.') {
        point = true;
        const char* f = ++q;
        while (q < s.end && is_digit(*q)) ++q;
        fraction = static_cast<size_t>(q - f);
    }
    const char* mantissa_end = q;
    bool exponent = false;
    if (q < s.end && (*q == 'e' || *q == 'E')) {
        const char* r = q + 1;
        if (r < s.end && (*r == '+' || *r == '-')) ++r;
        // An exponent counts only with a digit in it. In "1e" or "1e+" q stays before the e, so
        // the number is 1 and the rest is left for the next unit.
        if (r < s.end && is_digit(*r)) {
            while (r < s.end && is_digit(*r)) ++r;
            exponent = true;
            q = r;
        }
    }
    // token is the whole spelling, "$" and sign included, for messages; number is only the digits
    // and point, for the decimal conversion.
    const std::string_view token{start, static_cast<size_t>(q - start)};
    const std::string_view number{digits, static_cast<size_t>(mantissa_end - digits)};
    if (money && exponent) {
        fail(s, -7, token);  // illegal token
        return nullptr;
    }
    if (exponent) {
        double value = 0;
        const auto [end, ec] = std::from_chars(digits, q, value);
        // The conversion must succeed and use up the token exactly; a value beyond the range of a
        // double ends here.
        if (ec != std::errc() || end != q) {
            fail(s, kFloatOutOfRange, token);
            return nullptr;
        }
        Literal* literal = literal_unit(s.unit, kTypeReal, 0, 8);
        if (literal == nullptr) return no_memory(s);
        store_value<double>(literal_value(literal), value);
        return q;
    }
    const size_t all_digits = whole + fraction;
    if (money || point) {
        // Compared as size_t before the counts are narrowed to 32 bits; decimal_unit makes the
        // exact check on the packed size.
        if (all_digits > kMaxTypeLength * 2) {
            fail(s, kNumericLiteralOutOfRange, token);
            return nullptr;
        }
        if (!decimal_unit(s, number, static_cast<uint32_t>(all_digits),
                          static_cast<uint32_t>(fraction), money, negative))
            return nullptr;
        return q;
    }
    // Ten digits beginning with 1 reach at most 1999999999, so these fit an INTEGER without a
    // comparison. Other runs, such as 2147483647 or 0000000005, take the way through a decimal
    // below.
    if (whole <= 9 || (whole == 10 && digits[0] == '1')) {
        int64_t value = 0;
        for (const char* d = digits; d < mantissa_end; ++d) value = value * 10 + (*d - '0');
        // Unreachable through the rule above; kept so that a wider rule cannot wrap.
        if (value > INT32_MAX) {
            fail(s, kIntegerTooLarge, token);
            return nullptr;
        }
        Literal* literal = literal_unit(s.unit, kTypeInt, 0, 4);
        if (literal == nullptr) return no_memory(s);
        store_value<int32_t>(literal_value(literal), static_cast<int32_t>(value));
        return q;
    }
    if (whole > kMaxTypeLength * 2) {
        fail(s, kNumericLiteralOutOfRange, token);
        return nullptr;
    }
    if (!decimal_unit(s, number, static_cast<uint32_t>(whole), 0, false, false)) return nullptr;
    // make_int may release the decimal and return another literal, so the unit's pointer must be
    // replaced by its result: 2147483647 becomes an INTEGER, 3000000000 stays a DECIMAL.
    s.unit->literal = make_int(0, s.unit->literal);
    return q;
}

}  // namespace lex

// Compares the decimal with the INTEGER bound in the decimal's own type, so a value of any size is
// judged without overflow. When a step fails, the decimal is returned with its reference kept, so
// the caller still holds a usable literal.
Literal* make_int(int negative, Literal* literal) {
    const int32_t bound_value = negative ? INT32_MIN : INT32_MAX;
    Literal* bound = new_int4_literal(bound_value);
    if (bound == nullptr) return literal;
    const int16_t saved = calc_error;
    Literal* as_decimal = convert_literal(literal->type, bound);
    calc_error = saved;
    if (as_decimal == nullptr) return literal;
    const int order =
        decimal_cmp(type_length(literal->type), literal_value(literal), literal_value(as_decimal));
    free_literal(as_decimal);
    // Beyond the bound means below it for a negative value and above it otherwise; equality still
    // fits.
    if (negative ? order < 0 : order > 0) return literal;
    Literal* integer = new_static_literal(make_type_word(kTypeInt, 0, 4));
    if (integer == nullptr) return literal;
    // The bound itself is taken as it is: the decimal conversion refuses -2147483648.
    int32_t value = bound_value;
    if (order != 0) {
        const uint8_t source_null = 0;
        uint8_t null = 0;
        const int32_t rc = convert(integer->type, &null, &value, literal->type, &source_null,
                                   literal_value(literal));
        calc_error = saved;
        if (rc < 0) {
            // The new literal is given up and the decimal, not yet released, goes back to the
            // caller.
            remove_referenced_literal(&integer);
            return literal;
        }
    }
    store_value<int32_t>(literal_value(integer), value);
    // The decimal is dropped only now, when the INTEGER already holds the value.
    remove_referenced_literal(&literal);
    return integer;
}

}  // namespace qx
