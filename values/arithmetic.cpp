// The arithmetic operators: add, subtract, multiply, divide, remainder, power,
// negate, absolute value, sign, and ROUND and TRUNC of decimals.
//
// Integers are operands of the result's width (4 bytes once the type algebra has
// converted them). Signed sums, differences and products (and the negation of the
// smallest value of a width) that leave the width's range give
// -12126 "Size overflow in calculation" and write nothing, as SUM and the decimals do;
// unsigned ones wrap at 32 bits without a code. The signed quotient of INT32_MIN by -1
// is INT32_MIN and its remainder 0 (the host division would trap).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/time/date_arithmetic.h"
#include "values/blob_services.h"
#include "values/calc.h"
#include "values/cell_support.h"
#include "values/packed_decimal.h"
#include "values/text_number.h"
#include "values/unicode/utf16_strings.h"
#include "values/work_buffer.h"

namespace qx {

namespace {

using cells::store_low_bytes;

// Computes the arithmetic operators on values held as raw bytes and described by a type word. Each
// math_ function except math_power picks a branch from a type code, reads the operands through the
// small loaders, and stores the result through the pointer it was given. Failures go to the shared
// calc_error, and a type without a branch gives kIllegalTypeInCalculation. Many branches leave
// calc_error alone on success, so a caller that wants to tell a new failure from an old one has to
// clear it first.
uint32_t u32(const void* p) {
    return load_value<uint32_t>(p);
}
int32_t i32(const void* p) {
    return load_value<int32_t>(p);
}
// Reads eight bytes whatever the type word says, so four-byte reals need their own load, as in
// math_neg.
double f64(const void* p) {
    return load_value<double>(p);
}
const uint8_t* bytes(const void* p) {
    return static_cast<const uint8_t*>(p);
}
uint8_t* bytes(void* p) {
    return static_cast<uint8_t*>(p);
}

// Money and decimal values share the packed decimal routines, so the unary operators test for both
// at once.
bool is_decimal(uint32_t code) {
    return code == kTypeMoney || code == kTypeDecimal;
}

// The counted part of a variable value (never beyond its capacity), or the whole
// field of any other type.
uint32_t text_length(TypeWord type, const void* value, uint32_t variable_code) {
    // A fixed field has no count, so its full length is used, padding included.
    if (type_code(type) != variable_code) return type_length(type);
    // The first two bytes hold the count. A field of length 12 has room for 10, so a stored count
    // of 50 is cut to 10; a length below 2 gives 0 instead of wrapping round.
    const uint32_t capacity = type_length(type) >= 2 ? type_length(type) - 2 : 0;
    return std::min<uint32_t>(load_value<uint16_t>(value), capacity);
}
// Skips the two-byte count of a variable value; a fixed value starts with its data. Must be given
// the same variable code as text_length, or start and length disagree.
const uint8_t* text_bytes(TypeWord type, const void* value, uint32_t variable_code) {
    return type_code(type) == variable_code ? bytes(value) + 2 : bytes(value);
}

// Joins two operands, each fixed or variable, into a variable result. The bytes go in behind the
// count field, and the count is stored last, once the joined length is known.
void add_variable(TypeWord result_type, void* result, TypeWord first_type, const void* first,
                  TypeWord second_type, const void* second, bool text) {
    const uint32_t code = text ? kTypeVarchar : kTypeVarbin;
    const uint32_t length = type_length(result_type);
    const uint32_t capacity = length >= 2 ? length - 2 : 0;
    const uint32_t n1 = text_length(first_type, first, code);
    const uint32_t n2 = text_length(second_type, second, code);
    const uint8_t* a = text_bytes(first_type, first, code);
    const uint8_t* b = text_bytes(second_type, second, code);
    uint8_t* dest = bytes(result) + 2;
    // An earlier step may have left a negative code; comparing with it keeps that code from
    // stopping this result's count from being stored.
    const int16_t before = calc_error;
    const uint32_t total =
        text ? ascii_add(capacity, reinterpret_cast<char*>(dest), n1,
                         reinterpret_cast<const char*>(a), n2, reinterpret_cast<const char*>(b))
             : binary_add(capacity, dest, n1, a, n2, b);
    // On a new failure the result's old count is left as it was.
    if (calc_error < 0 && calc_error != before) return;
    store_value<uint16_t>(result, static_cast<uint16_t>(total));
}

// Joins two fixed fields of 16-bit units. Type lengths are in bytes and are halved to units here.
void add_unicode(TypeWord result_type, void* result, TypeWord first_type, const void* first,
                 TypeWord second_type, const void* second) {
    const int32_t capacity = static_cast<int32_t>(type_length(result_type) / 2);
    const int32_t n1 = static_cast<int32_t>(type_length(first_type) / 2);
    const int32_t n2 = static_cast<int32_t>(type_length(second_type) / 2);
    // Judged by the field sizes, not by the text in them: operands of 20 and 10 bytes need a
    // result of at least 30 bytes, even when both hold short strings.
    if (capacity < n1 + n2) {
        calc_error = kSizeOverflow;
        return;
    }
    // Operands and result are unaligned spans; copy through aligned scratch units.
    WorkBuffer<512> a(static_cast<size_t>(n1) * 2 + 2), b(static_cast<size_t>(n2) * 2 + 2),
        r(static_cast<size_t>(capacity) * 2 + 2);
    // Running out of memory is reported with the same code as a result that is too small.
    if (a.get() == nullptr || b.get() == nullptr || r.get() == nullptr) {
        calc_error = kSizeOverflow;
        return;
    }
    std::memcpy(a.get(), first, static_cast<size_t>(n1) * 2);
    std::memcpy(b.get(), second, static_cast<size_t>(n2) * 2);
    auto* units = reinterpret_cast<UniChar*>(r.get());
    UniChar* end = Uni_strcopy(units, reinterpret_cast<const UniChar*>(a.get()), n1);
    // The second operand goes where the first copy ended, so the distance from units to end is the
    // joined length.
    end = Uni_strcopy(end, reinterpret_cast<const UniChar*>(b.get()), n2);
    int32_t total = static_cast<int32_t>(end - units);
    // A terminator is added when there is room. With capacity 15 and 9 units joined, 10 units are
    // copied out and the last 5 of the result stay untouched; a full result has no terminator.
    if (total < capacity) units[total++] = 0;
    std::memcpy(result, units, static_cast<size_t>(total) * 2);
}

// The range of a signed or unsigned integer of width 1, 2 or 4.
bool integer_width(uint32_t length) {
    return length == 1 || length == 2 || length == 4;
}
// Widens to 64 bits with the sign the type calls for: the byte 0xFF is -1 as kTypeInt and 255
// otherwise. Any length other than 1 or 2 is read as four bytes, so callers check the width first.
int64_t load_integer(uint32_t code, uint32_t length, const void* p) {
    switch (length) {
        case 1:
            return code == kTypeInt ? load_value<int8_t>(p) : load_value<uint8_t>(p);
        case 2:
            return code == kTypeInt ? load_value<int16_t>(p) : load_value<uint16_t>(p);
        default:
            // Both arms are widened before the choice; otherwise the common type would be uint32_t
            // and -1 would come out as 4294967295.
            return code == kTypeInt ? int64_t{load_value<int32_t>(p)}
                                    : int64_t{load_value<uint32_t>(p)};
    }
}
// Signed arithmetic in the width of the type (1 or 2 bytes, else 4): the operands read
// in that width, the result computed in 64 bits and stored when it fits the width,
// else the overflow code and nothing written. In-range results are those the 32-bit
// wrapping computation gave in the width's bytes.
uint32_t signed_width(TypeWord type) {
    const uint32_t length = type_length(type);
    return length == 1 || length == 2 ? length : 4;
}
int64_t signed_operand(uint32_t width, const void* p) {
    return load_integer(kTypeInt, width, p);
}
void store_signed(uint32_t width, void* result, int64_t value) {
    // For width 1 this is 127, so -128 to 127 passes and 100 + 100 is refused; for width 2 it is
    // 32767.
    const int64_t highest = (int64_t{1} << (8 * width - 1)) - 1;
    if (value < -highest - 1 || value > highest) {
        calc_error = kSizeOverflow;
        return;
    }
    // The low bytes of the two's complement form are the value in the narrower width: -5 in one
    // byte is 0xFB.
    store_low_bytes(result, width, static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

}  // namespace

// Chooses by the result's type. The operand types matter where lengths may differ, as in the text
// and binary joins.
void math_add(TypeWord result_type, void* result, TypeWord first_type, const void* first,
              TypeWord second_type, const void* second) {
    switch (type_code(result_type)) {
        case kTypeUnicode:
            add_unicode(result_type, result, first_type, first, second_type, second);
            break;
        case kTypeBin:
            // A fixed result has no count field, so the returned length is not needed.
            binary_add(type_length(result_type), bytes(result), type_length(first_type),
                       bytes(first), type_length(second_type), bytes(second));
            break;
        case kTypeVarbin:
            add_variable(result_type, result, first_type, first, second_type, second, false);
            break;
        case kTypeChar:
            ascii_add(type_length(result_type), static_cast<char*>(result), type_length(first_type),
                      static_cast<const char*>(first), type_length(second_type),
                      static_cast<const char*>(second));
            break;
        case kTypeVarchar:
            add_variable(result_type, result, first_type, first, second_type, second, true);
            break;
        case kTypeTime:
            // For times, dates and datetimes the first operand is the point in time and the second
            // a four-byte signed amount; the order cannot be swapped.
            store_value(result, time_add(load_value<Time>(first), i32(second)));
            break;
        case kTypeDate:
            store_value(result, date_add(load_value<Date>(first), i32(second)));
            break;
        case kTypeDatetime:
            store_value(result, datetime_add(load_value<DateTime>(first), i32(second)));
            break;
        case kTypeWord:
            store_value<uint32_t>(result, u32(first) + u32(second));
            break;
        case kTypeInt: {
            const uint32_t w = signed_width(result_type);
            // Both operands are read in the result's width, so the caller must have converted them
            // to it. The 64-bit sum cannot overflow before store_signed checks it.
            store_signed(w, result, signed_operand(w, first) + signed_operand(w, second));
            break;
        }
        case kTypeReal:
            store_value<double>(result, f64(first) + f64(second));
            break;
        case kTypeMoney:
        case kTypeDecimal:
            // One length and no scale is passed for all three values, so operands and result must
            // already agree in both.
            decimal_add(type_length(first_type), bytes(result), bytes(first), bytes(second));
            break;
        case kTypeLongbin:
        case kTypeLongchar:
            // The returned code is assigned as it is, so success too replaces whatever calc_error
            // held.
            calc_error = concat_blobs(result, first, second);
            break;
        default:
            calc_error = kIllegalTypeInCalculation;
    }
}

// Chooses by the first operand's type, not the result's: the difference of two dates is an
// integer, and the result type could not tell which subtraction is meant.
void math_sub(TypeWord first_type, void* result, const void* first, const void* second) {
    switch (type_code(first_type)) {
        case kTypeTime:
            // Both operands must be of the same time type; subtracting a plain number from a date
            // is not done by these branches.
            store_value<int32_t>(result,
                                 time_sub(load_value<Time>(first), load_value<Time>(second)));
            break;
        case kTypeDate:
            store_value<int32_t>(result,
                                 date_sub(load_value<Date>(first), load_value<Date>(second)));
            break;
        case kTypeDatetime:
            store_value<int32_t>(
                result, datetime_sub(load_value<DateTime>(first), load_value<DateTime>(second)));
            break;
        case kTypeWord:
            store_value<uint32_t>(result, u32(first) - u32(second));
            break;
        case kTypeInt: {
            const uint32_t w = signed_width(first_type);
            store_signed(w, result, signed_operand(w, first) - signed_operand(w, second));
            break;
        }
        case kTypeReal:
            store_value<double>(result, f64(first) - f64(second));
            break;
        case kTypeMoney:
        case kTypeDecimal:
            decimal_sub(type_length(first_type), bytes(result), bytes(first), bytes(second));
            break;
        default:
            calc_error = kIllegalTypeInCalculation;
    }
}

void math_mul(TypeWord result_type, void* result, const void* first, const void* second) {
    switch (type_code(result_type)) {
        case kTypeWord:
            store_value<uint32_t>(result, u32(first) * u32(second));
            break;
        case kTypeInt: {
            const uint32_t w = signed_width(result_type);
            // The largest product, INT32_MIN by itself, is 2 to the power 62 and still fits 64
            // bits, so the range check sees the true value.
            store_signed(w, result, signed_operand(w, first) * signed_operand(w, second));
            break;
        }
        case kTypeReal:
            store_value<double>(result, f64(first) * f64(second));
            break;
        case kTypeMoney:
        case kTypeDecimal:
            decimal_mul(type_length(result_type), bytes(result), bytes(first), bytes(second));
            break;
        default:
            calc_error = kIllegalTypeInCalculation;
    }
}

void math_div(TypeWord result_type, void* result, TypeWord first_type, const void* first,
              TypeWord second_type, const void* second) {
    switch (type_code(result_type)) {
        case kTypeWord:
            if (u32(second) == 0) {
                calc_error = kDivideByZero;
                return;
            }
            store_value<uint32_t>(result, u32(first) / u32(second));
            break;
        case kTypeInt: {
            // Division reads four bytes for any integer width, unlike the sum and product, which
            // follow the type's length.
            const int32_t a = i32(first), b = i32(second);
            if (b == 0) {
                calc_error = kDivideByZero;
                return;
            }
            // Division by -1 is done as an unsigned subtraction from 0, where wrapping is defined:
            // 7 gives -7. Other quotients are cut towards zero, so -7 / 2 is -3.
            store_value<int32_t>(result, b == -1 ? static_cast<int32_t>(0u - u32(first)) : a / b);
            break;
        }
        case kTypeReal:
            // Negative zero compares equal to 0.0 and is caught as well.
            if (f64(second) == 0.0) {
                calc_error = kDivideByZero;
                return;
            }
            store_value<double>(result, f64(first) / f64(second));
            break;
        case kTypeMoney:
        case kTypeDecimal:
            // Unlike the sum, division is given the scale of each value, so the two operands need
            // not share one.
            decimal_div(type_length(result_type), type_scale(result_type), bytes(result),
                        type_scale(first_type), bytes(first), type_scale(second_type),
                        bytes(second));
            break;
        default:
            calc_error = kIllegalTypeInCalculation;
    }
}

void math_rem(TypeWord result_type, void* result, const void* first, const void* second) {
    switch (type_code(result_type)) {
        case kTypeWord:
            if (u32(second) == 0) {
                calc_error = kDivideByZero;
                return;
            }
            store_value<uint32_t>(result, u32(first) % u32(second));
            break;
        case kTypeInt: {
            const int32_t a = i32(first), b = i32(second);
            if (b == 0) {
                calc_error = kDivideByZero;
                return;
            }
            // The remainder takes the sign of the dividend: -7 % 3 is -1. For -1 the operator is
            // not run at all, since INT32_MIN % -1 is undefined in C++.
            store_value<int32_t>(result, b == -1 ? 0 : a % b);
            break;
        }
        case kTypeReal: {
            const double a = f64(first), b = f64(second);
            if (b == 0.0) {
                calc_error = kDivideByZero;
                return;
            }
            // Follows the dividend's sign like the integer case: -7.5 by 2 gives -1.5.
            store_value<double>(result, std::fmod(a, b));
            break;
        }
        default:
            calc_error = kIllegalTypeInCalculation;
    }
}

// Works on doubles whatever the type word says, and computes in long double, rounding once at the
// final store.
void math_power(TypeWord, void* result, const void* first, const void* second) {
    long double base = f64(first);
    long double exponent = f64(second);
    long double value;
    if (base == 0 && exponent > 0) {
        value = 0;
    } else if (exponent != std::trunc(exponent)) {
        // A fractional exponent goes through logarithms: 2 to the 0.5 is exp2(0.5 * 1). Whole
        // exponents take the multiplying path, which avoids the rounding of a logarithm.
        value = std::exp2(exponent * std::log2(base));
    } else if (exponent != 0) {
        // Repeated squaring over the bits of |n|, walked on the real value so that no
        // integer conversion can overflow.
        if (exponent < 0) {
            // A negative power is the positive power of the reciprocal: 2 to the -3 becomes 0.5 to
            // the 3, or 0.125.
            base = 1 / base;
            exponent = -exponent;
        }
        value = 1;
        while (exponent > 0) {
            // For 3 to the 5: the exponent 5 is odd, so value is 3; at 2 it stays 3 while base is
            // 9; at 1 base is 81 and value becomes 243.
            if (std::fmod(exponent, 2) != 0) value *= base;
            exponent = std::floor(exponent / 2);
            // Skipped after the last bit, where the square would not be used and might overflow.
            if (exponent > 0) base *= base;
        }
    } else {
        // An exponent of zero gives 1 for any base, zero included.
        value = 1;
    }
    store_value<double>(result, static_cast<double>(value));
}

// Adds half a unit of decimal place p to the operand and converts the sum to the result's length
// and scale. The sum is built in a scratch copy, so the operand is not changed.
void math_round(TypeWord result_type, void* result, TypeWord operand_type, const void* operand,
                const void* second) {
    // Held in 64 bits so that the place arithmetic below cannot overflow for an extreme p.
    const int64_t p = i32(second);
    const int64_t rn = type_length(result_type);
    // A packed decimal of rn bytes has 2 * rn half-bytes; the first holds the sign, which leaves
    // this many digits.
    const int64_t r = 2 * rn - 1;
    const int64_t sr = type_scale(result_type);
    const int64_t n = type_length(operand_type);
    const int64_t so = type_scale(operand_type);
    // The half-byte just after place p, counted from the sign. With n = 5, so = 2 and p = 1 it is
    // 9, the last digit, where a 5 means 0.05, half of 0.1.
    const int64_t k = 2 * n - so + p;
    uint32_t length = static_cast<uint32_t>(rn);
    // The half is added when p lies within the result's digits and k within the operand. With so =
    // 2, n = 5 and p = 2, k is 10, past the last digit, so the operand is just converted.
    if (-(r - sr) <= p && p <= sr && k >= 0 && k <= 2 * n - 1) {
        WorkBuffer<256> work(static_cast<size_t>(n));
        uint8_t* w = work.get();
        if (w == nullptr) {
            calc_error = kSizeOverflow;
            return;
        }
        std::memset(w, 0, static_cast<size_t>(n));
        // An even position is the high half of its byte and an odd one the low half.
        w[k / 2] = (k % 2 == 0) ? 0x50 : 0x05;
        // Cleared so that the test after decimal_add sees that call's code and not an older one.
        calc_error = 0;
        decimal_add(static_cast<uint32_t>(n), w, w, bytes(operand));
        if (calc_error != 0) return;
        calc_error = dec_to_dec(&length, static_cast<int32_t>(sr), result, static_cast<uint32_t>(n),
                                static_cast<int32_t>(so), w);
        return;
    }
    calc_error = dec_to_dec(&length, static_cast<int32_t>(sr), result, static_cast<uint32_t>(n),
                            static_cast<int32_t>(so), operand);
}

// Converts to the result's scale first, then clears digits in the result. For p of 0 or more the
// conversion is all that happens.
void math_trunc(TypeWord result_type, void* result, TypeWord operand_type, const void* operand,
                const void* second) {
    const int64_t p = i32(second);
    const int64_t rn = type_length(result_type);
    const int64_t sr = type_scale(result_type);
    uint32_t length = static_cast<uint32_t>(rn);
    const int16_t rc =
        dec_to_dec(&length, static_cast<int32_t>(sr), result, type_length(operand_type),
                   static_cast<int32_t>(type_scale(operand_type)), operand);
    calc_error = rc;
    if (rc != 0 || p >= 0) return;
    uint8_t* d = bytes(result);
    // Starts at the first digit to drop. With rn = 5, sr = 2 and p = -1 it is position 7, the
    // units digit, so 123.45 becomes 120.00. The lower bound of 0 keeps a very negative p from
    // indexing before the value.
    for (int64_t i = std::max<int64_t>(0, (2 * rn - 1 - sr) + p + 1); i <= 2 * rn - 1; ++i)
        d[i / 2] &= (i % 2 == 0) ? 0x0F : 0xF0;
}

// Works in the value's own width, so integers of 1, 2 and 4 bytes are taken as they are; other
// integer lengths end in the illegal type code.
void math_neg(TypeWord result_type, void* result, const void* operand) {
    const uint32_t code = type_code(result_type), length = type_length(result_type);
    if (code == kTypeInt && integer_width(length)) {
        // Only the smallest value of the width has no negation in it.
        const int64_t v = load_integer(code, length, operand);
        // For one byte this is -128, whose negation 128 is above the highest value, 127.
        if (v == -(int64_t{1} << (8 * length - 1))) {
            calc_error = kSizeOverflow;
            return;
        }
        store_low_bytes(result, length, static_cast<uint32_t>(static_cast<uint64_t>(-v)));
    } else if (code == kTypeWord && integer_width(length)) {
        // An unsigned value is negated modulo its width: 1 in a single byte becomes 255.
        store_low_bytes(
            result, length,
            static_cast<uint32_t>(0 - static_cast<uint64_t>(load_integer(code, length, operand))));
    } else if (code == kTypeReal && length == 4) {
        store_value<float>(result, -load_value<float>(operand));
    } else if (code == kTypeReal && length == 8) {
        store_value<double>(result, -f64(operand));
    } else if (is_decimal(code)) {
        decimal_neg(length, bytes(result), bytes(operand));
    } else {
        calc_error = kIllegalTypeInCalculation;
    }
}

void math_abs(TypeWord result_type, void* result, const void* operand) {
    const uint32_t code = type_code(result_type), length = type_length(result_type);
    if (code == kTypeWord && integer_width(length)) {
        // memmove allows the result and the operand to be the same cell.
        std::memmove(result, operand, length);
    } else if (code == kTypeInt && integer_width(length)) {
        const int64_t v = load_integer(code, length, operand);
        // The smallest value of the width wraps back onto itself.
        store_low_bytes(result, length,
                        static_cast<uint32_t>(static_cast<uint64_t>(v < 0 ? -v : v)));
    } else if (code == kTypeReal && length == 4) {
        store_value<float>(result, std::fabs(load_value<float>(operand)));
    } else if (code == kTypeReal && length == 8) {
        store_value<double>(result, std::fabs(f64(operand)));
    } else if (is_decimal(code)) {
        // The leading half-byte is the sign, and 9 marks a negative value; anything else is copied
        // unchanged.
        if ((bytes(operand)[0] >> 4) == 9)
            decimal_neg(length, bytes(result), bytes(operand));
        else
            std::memmove(result, operand, length);
    } else {
        calc_error = kIllegalTypeInCalculation;
    }
}

// Gives -1, 0 or 1 in the operand's own type, since one type word describes both cells. An
// unsigned value gives 0 or 1.
void math_sign(TypeWord result_type, void* result, const void* operand) {
    const uint32_t code = type_code(result_type), length = type_length(result_type);
    if ((code == kTypeWord || code == kTypeInt) && integer_width(length)) {
        const int64_t v = load_integer(code, length, operand);
        store_low_bytes(result, length,
                        static_cast<uint32_t>(static_cast<uint64_t>(v > 0   ? 1
                                                                    : v < 0 ? -1
                                                                            : 0)));
    } else if (code == kTypeReal && (length == 4 || length == 8)) {
        const double v = length == 4 ? load_value<float>(operand) : f64(operand);
        // NaN fails both comparisons and gives 0.
        const double s = v > 0 ? 1.0 : v < 0 ? -1.0 : 0.0;
        if (length == 4)
            store_value<float>(result, static_cast<float>(s));
        else
            store_value<double>(result, s);
    } else if (is_decimal(code)) {
        // The sign is tested first, so decimal_zero is asked just for values not marked negative.
        const int32_t s = (bytes(operand)[0] >> 4) == 9          ? -1
                          : decimal_zero(length, bytes(operand)) ? 0
                                                                 : 1;
        uint32_t out = length;
        // Converts the four-byte integer s, which has scale 0, to the result's scale, so a
        // positive value at scale 2 gives 1.00.
        calc_error =
            int_to_dec(&out, static_cast<int32_t>(type_scale(result_type)), result, 4, 0, &s);
    } else {
        calc_error = kIllegalTypeInCalculation;
    }
}

}  // namespace qx
