/*
 * Adds, weights and divides values in place, choosing the arithmetic from the type word and
 * reporting failure by a result code. A running sum is built by sum_weighted, which repeats
 * Sum_Values on doubled copies, and is turned into an average by divide_average. For shorter
 * decimals the caller may widen each value first, sum in the wide type, divide there and narrow
 * the quotient last. The decimal routines report their errors through the shared calc_error.
 */
#include "query/group/aggregate_values.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "common/base/calc_error.h"
#include "common/base/codes.h"
#include "values/packed_decimal.h"

namespace qx {

namespace {

// The binary exponents a 4-byte float sum may have.
constexpr int kFloatExponentLow = -125;
// frexp gives a fraction from 0.5 up to 1, so the smallest normal float, 2^-126, has exponent -125
// and the largest, just below 2^128, has 128.
constexpr int kFloatExponentHigh = 128;

ResultCode sum_int4(uint8_t* accumulator, const uint8_t* value) {
    // Adding in 64 bits lets the range test see the true sum before anything is stored.
    const int64_t sum = int64_t{load_value<int32_t>(accumulator)} + load_value<int32_t>(value);
    if (sum < std::numeric_limits<int32_t>::min() || sum > std::numeric_limits<int32_t>::max())
        return kSizeOverflow;
    store_value(accumulator, static_cast<int32_t>(sum));
    return 0;
}

ResultCode sum_real4(uint8_t* accumulator, const uint8_t* value) {
    const long double sum =
        static_cast<long double>(load_value<float>(accumulator)) + load_value<float>(value);
    int exponent = 0;
    std::frexp(sum, &exponent);
    // The finite test is needed as well, because frexp leaves the exponent unspecified for
    // infinities and NaN. A zero sum has exponent 0 and passes.
    if (!std::isfinite(sum) || exponent < kFloatExponentLow || exponent > kFloatExponentHigh)
        return kSizeOverflow;
    store_value(accumulator, static_cast<float>(sum));
    return 0;
}

ResultCode sum_decimal(uint32_t length, uint8_t* accumulator, const uint8_t* value) {
    // Cleared first, so that an error left by an earlier calculation is not taken for one of this
    // addition.
    calc_error = 0;
    decimal_add(length, accumulator, accumulator, value);
    return calc_error < 0 ? calc_error : 0;
}

// sum /= counter worked in kWideSumLength bytes, the quotient kept at the column's
// scale; it fits back as no average exceeds the largest value added.
ResultCode divide_wide(uint32_t length, uint32_t scale, uint8_t* sum, int32_t counter) {
    uint8_t wide[kWideSumLength];
    widen_decimal(length, sum, wide);
    // The division works on the copy, and narrow_decimal writes only after its checks, so a
    // failure leaves `sum` as it was.
    const ResultCode code =
        divide_average(make_type_word(kTypeDecimal, scale, kWideSumLength), wide, counter);
    return code != 0 ? code : narrow_decimal(length, wide, sum);
}

}  // namespace

bool averages_wide(TypeWord type) {
    const uint32_t code = type_code(type);
    const uint32_t length = type_length(type);
    // 24 bytes have 48 half-bytes, one of them the sign, leaving 47 digits. Keeping 11 of them
    // before the decimal point admits scales up to 36.
    return (code == kTypeMoney || code == kTypeDecimal) && length > 0 && length < kWideSumLength &&
           type_scale(type) + 11 <= 2 * kWideSumLength - 1;
}

TypeWord wide_sum_type(TypeWord type) {
    return make_type_word(kTypeDecimal, type_scale(type), kWideSumLength);
}

void widen_decimal(uint32_t length, const uint8_t* value, uint8_t* wide) {
    const uint32_t pad = kWideSumLength - length;
    // A leading half-byte of 9 marks a negative value. Repeating 9s in front of it, or 0s in front
    // of a positive one, does not change the value. The length must not exceed kWideSumLength, or
    // `pad` wraps around.
    std::memset(wide, (value[0] >> 4) == 9 ? 0x99 : 0x00, pad);
    std::memcpy(wide + pad, value, length);
}

ResultCode narrow_decimal(uint32_t length, const uint8_t* wide, uint8_t* value) {
    const uint32_t pad = kWideSumLength - length;
    const uint8_t sign = (wide[0] >> 4) == 9 ? 0x99 : 0x00;
    for (uint32_t i = 0; i < pad; ++i)
        if (wide[i] != sign) return kSizeOverflow;
    // The first half-byte kept must still be the sign. With length 2, a wide value ending in 00 91
    // 23 has clean padding, but 91 23 alone would read as negative.
    if ((wide[pad] >> 4) != (sign >> 4)) return kSizeOverflow;
    std::memcpy(value, wide + pad, length);
    return 0;
}

ResultCode Sum_Values(TypeWord type, uint8_t* accumulator, int16_t, const uint8_t* value) {
    const uint32_t length = type_length(type);
    switch (type_code(type)) {
        case kTypeInt:
            return length == 4 ? sum_int4(accumulator, value) : kServerNotImplemented;
        case kTypeReal:
            if (length == 4) return sum_real4(accumulator, value);
            if (length != 8) return kServerNotImplemented;
            store_value(accumulator, load_value<double>(accumulator) + load_value<double>(value));
            return 0;
        case kTypeMoney:
        case kTypeDecimal:
            return length != 0 ? sum_decimal(length, accumulator, value) : kServerNotImplemented;
        default:
            return kServerNotImplemented;  // CHAR and VARCHAR included: texts are not added
    }
}

ResultCode sum_weighted(TypeWord type, uint8_t* accumulator, int16_t kind, const uint8_t* value,
                        int32_t weight, uint8_t* scratch) {
    // A weight of 0 or less also adds the value once.
    if (weight <= 1) return Sum_Values(type, accumulator, kind, value);
    // The doubling happens in `scratch`, so the caller's value stays unchanged.
    std::memcpy(scratch, value, type_length(type));
    auto rest = static_cast<uint32_t>(weight);
    for (;;) {
        // Each set bit of the weight adds the current doubling: weight 5 is binary 101, so value ×
        // 1 and value × 4 are added.
        if ((rest & 1) != 0) {
            const ResultCode code = Sum_Values(type, accumulator, kind, scratch);
            if (code != 0) return code;
        }
        rest >>= 1;
        // Leaving before the next doubling matters: 1,000,000,000 with weight 2 gives a fitting
        // 2,000,000,000, but one more doubling would overflow for nothing.
        if (rest == 0) return 0;
        const ResultCode code = Sum_Values(type, scratch, kind, scratch);  // value × 2^k
        if (code != 0) return code;
    }
}

ResultCode divide_average(TypeWord type, uint8_t* sum, int32_t counter) {
    const uint32_t length = type_length(type);
    switch (type_code(type)) {
        case kTypeReal:
            if (length == 4) {
                store_value(sum, static_cast<float>(load_value<float>(sum) / static_cast<float>(counter)));
                return 0;
            }
            if (length != 8) return kServerNotImplemented;
            store_value(sum, load_value<double>(sum) / counter);
            return 0;
        case kTypeMoney:
        case kTypeDecimal: {
            // The count as a decimal of the same length and scale.
            const uint32_t scale = type_scale(type);
            uint8_t divisor[256] = {};
            if (length == 0 || length > sizeof divisor) return kServerNotImplemented;
            uint32_t divisor_length = length;
            const int16_t code = int_to_dec(&divisor_length, static_cast<int32_t>(scale), divisor,
                                            sizeof counter, 0, &counter);
            if (code >= 0) {
                decimal_div(length, scale, sum, scale, sum, scale, divisor);
                return calc_error < 0 ? calc_error : 0;
            }
            // The wide call comes back here with length equal to kWideSumLength, so it returns the
            // error instead of widening again.
            return length < kWideSumLength ? divide_wide(length, scale, sum, counter) : code;
        }
        default:
            return kServerNotImplemented;  // an integer AVG included
    }
}

}  // namespace qx
