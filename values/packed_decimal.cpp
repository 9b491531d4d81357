// Arithmetic on packed decimals, two digits per step.
#include "values/packed_decimal.h"

#include <cstring>

#include "values/engine_state.h"
#include "values/work_buffer.h"

namespace qx {

int cflag = 0;
int mflag = 0;

namespace {

constexpr int16_t kSizeOverflow = -12126;
constexpr int16_t kDivideByZero = -12124;
constexpr int16_t kNotDecimal = -12123;

int bcd_value(uint8_t b) {
    return (b >> 4) * 10 + (b & 0x0F);
}
uint8_t bcd_byte(int v) {
    return static_cast<uint8_t>(((v / 10) << 4) | (v % 10));
}
int sign_digit(const uint8_t* v) {
    return v[0] >> 4;
}

// Subtracts `second` from `first` into `result` (may be null); returns the final borrow
// and whether every difference byte was 0.
int subtract(uint32_t n, uint8_t* result, const uint8_t* first, const uint8_t* second,
             bool* all_zero) {
    cflag = 0;
    bool zero = true;
    for (uint32_t i = n; i-- > 0;) {
        const uint8_t d = sub_bcd(first[i], second[i]);
        if (d != 0) zero = false;
        if (result != nullptr) result[i] = d;
    }
    if (all_zero != nullptr) *all_zero = zero;
    return cflag;
}

void add_in_place(uint32_t n, uint8_t* target, const uint8_t* addend) {
    cflag = 0;
    for (uint32_t i = n; i-- > 0;) target[i] = add_bcd(target[i], addend[i]);
}

}  // namespace

uint8_t add_bcd(uint8_t x, uint8_t y) {
    const int v = bcd_value(x) + bcd_value(y) + cflag;
    cflag = v / 100;
    return bcd_byte(v % 100);
}

uint8_t sub_bcd(uint8_t x, uint8_t y) {
    int v = bcd_value(x) - bcd_value(y) - cflag;
    if (v < 0) {
        cflag = 1;
        v += 100;
    } else {
        cflag = 0;
    }
    return bcd_byte(v);
}

uint8_t neg_bcd(uint8_t x) {
    return sub_bcd(0, x);
}

uint8_t mul_bcd(uint8_t x, uint8_t y) {
    const int a = bcd_value(x);
    const int b = bcd_value(y);
    if (a != 0 && b != 0) {
        const int v = a * b + mflag;
        mflag = v / 100;
        return bcd_byte(v % 100);
    }
    const int carried = mflag;
    mflag = 0;
    return bcd_byte(carried);
}

void decimal_add(uint32_t n, uint8_t* result, const uint8_t* first, const uint8_t* second) {
    if (n == 0) return;
    const int s1 = sign_digit(first);
    const int s2 = sign_digit(second);
    cflag = 0;
    for (uint32_t i = n; i-- > 0;) result[i] = add_bcd(first[i], second[i]);
    if (s1 == s2 && sign_digit(result) != s1) calc_error = kSizeOverflow;
}

void decimal_sub(uint32_t n, uint8_t* result, const uint8_t* first, const uint8_t* second) {
    if (n == 0) return;
    const bool same_sign = sign_digit(first) == sign_digit(second);
    const int borrow = subtract(n, result, first, second, nullptr);
    // The sign the true difference has; with different signs and no borrow the first
    // operand is the negative one.
    const int expected = same_sign ? (borrow ? 9 : 0) : (borrow ? 0 : 9);
    if (sign_digit(result) != expected) calc_error = kSizeOverflow;
}

void decimal_neg(uint32_t n, uint8_t* result, const uint8_t* source) {
    if (result != source) std::memmove(result, source, n);
    cflag = 0;
    for (uint32_t i = n; i-- > 0;) result[i] = neg_bcd(result[i]);
}

int decimal_cmp(uint32_t n, const uint8_t* first, const uint8_t* second) {
    if (n == 0) return 0;
    const bool same_sign = sign_digit(first) == sign_digit(second);
    bool zero = false;
    const int borrow = subtract(n, nullptr, first, second, &zero);
    if (zero) return 0;
    return (same_sign ? 1 : 0) == borrow ? -1 : 1;
}

int decimal_zero(uint32_t n, const uint8_t* value) {
    for (uint32_t i = 0; i < n; ++i)
        if (value[i] != 0) return 0;
    return 1;
}

int16_t decimal_check(uint32_t n, const uint8_t* value) {
    if (n == 0) return 0;
    const int sign = sign_digit(value);
    if (sign != 0 && sign != 9) return kNotDecimal;
    for (uint32_t i = 0; i < n; ++i)
        if ((value[i] >> 4) > 9 || (value[i] & 0x0F) > 9) return kNotDecimal;
    return 0;
}

void decimal_shl(uint32_t n, uint8_t* value) {
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t next = i + 1 < n ? static_cast<uint8_t>(value[i + 1] >> 4) : 0;
        value[i] = static_cast<uint8_t>((value[i] << 4) | next);
    }
}

void decimal_shr(uint32_t n, uint8_t* value) {
    for (uint32_t i = n; i-- > 0;) {
        const uint8_t prev = i > 0 ? static_cast<uint8_t>(value[i - 1] & 0x0F) : 0;
        value[i] = static_cast<uint8_t>((prev << 4) | (value[i] >> 4));
    }
}

int32_t decimal_norm(uint32_t n, uint32_t scale, uint8_t* value) {
    int32_t shifts = 0;
    while (n > 0 && value[0] == 0 && !decimal_zero(n, value)) {
        decimal_shl(n, value);
        ++shifts;
    }
    return static_cast<int32_t>(2 * n) - shifts - static_cast<int32_t>(scale) - 1;
}

void decimal_mul(uint32_t n, uint8_t* result, const uint8_t* first, const uint8_t* second) {
    const uint32_t m = n / 2;
    if (m == 0) return;
    WorkBuffer<514> work(2 * size_t{m});
    uint8_t* a = work.get();
    if (a == nullptr) {
        calc_error = kSizeOverflow;
        return;
    }
    uint8_t* b = a + m;
    std::memcpy(a, first, m);
    std::memcpy(b, second, m);
    const bool negative = (sign_digit(a) == 9) != (sign_digit(b) == 9);
    if (sign_digit(a) == 9) decimal_neg(m, a, a);
    if (sign_digit(b) == 9) decimal_neg(m, b, b);

    cflag = 0;
    mflag = 0;
    std::memset(result, 0, n);
    for (uint32_t i = m; i-- > 0;) {
        mflag = 0;
        for (uint32_t j = m; j-- > 0;)
            result[i + j + 1] = add_bcd(result[i + j + 1], mul_bcd(a[i], b[j]));
        result[i] = add_bcd(result[i], bcd_byte(mflag));
        mflag = 0;
        if (i > 0) result[i - 1] = add_bcd(result[i - 1], 0);
    }
    if (cflag == 1) calc_error = kSizeOverflow;
    if (negative) decimal_neg(n, result, result);
}

void decimal_div(uint32_t n, uint32_t result_scale, uint8_t* result, uint32_t first_scale,
                 const uint8_t* first, uint32_t second_scale, const uint8_t* second) {
    calc_error = 0;
    if (n == 0) return;
    if (decimal_zero(n, second)) {
        calc_error = kDivideByZero;
        return;
    }
    if (decimal_zero(n, first)) {
        std::memset(result, 0, n);
        return;
    }
    // Each work copy is 2n bytes: the magnitude in the first n, room for the divisor to
    // move right without losing digits in the rest.
    const size_t w = 2 * size_t{n};
    WorkBuffer<512> work(2 * w);
    uint8_t* x = work.get();
    if (x == nullptr) {
        calc_error = kSizeOverflow;
        return;
    }
    uint8_t* y = x + w;
    std::memset(x, 0, 2 * w);
    std::memcpy(x, first, n);
    std::memcpy(y, second, n);
    const bool negative = (sign_digit(x) == 9) != (sign_digit(y) == 9);
    if (sign_digit(x) == 9) decimal_neg(n, x, x);
    if (sign_digit(y) == 9) decimal_neg(n, y, y);

    int32_t d = decimal_norm(n, first_scale, x) - decimal_norm(n, second_scale, y);
    // With a smaller dividend mantissa the first quotient digit would be 0 and the last
    // place would be lost; move the divisor one digit right instead.
    if (decimal_cmp(n, x, y) < 0) {
        decimal_shr(static_cast<uint32_t>(w), y);
        d -= 1;
    }

    // Long division over the 2n - 1 digit places of the quotient.
    uint8_t* q = result;
    std::memset(q, 0, n);
    const uint32_t places = 2 * n - 1;
    for (uint32_t i = 0;; ++i) {
        while (subtract(static_cast<uint32_t>(w), x, x, y, nullptr) == 0) {
            // Digits never exceed 9 here: each place takes at most nine subtractions.
            q[n - 1] = static_cast<uint8_t>(q[n - 1] + 1);
        }
        add_in_place(static_cast<uint32_t>(w), x, y);
        if (i + 1 >= places) break;
        decimal_shr(static_cast<uint32_t>(w), y);
        decimal_shl(n, q);
    }

    // Align to the result scale; the quotient truncates toward zero.
    const int64_t c = int64_t{places} - (int64_t{result_scale} + d + 1);
    if (c > 0) {
        const int64_t shifts = c > places ? places : c;
        for (int64_t k = 0; k < shifts; ++k) decimal_shr(n, q);
    } else {
        for (int64_t k = 0; k < -c; ++k) {
            if ((q[0] & 0x0F) != 0 || (q[0] >> 4) != 0) {
                calc_error = kSizeOverflow;
                return;
            }
            decimal_shl(n, q);
            if ((q[0] >> 4) != 0) {
                calc_error = kSizeOverflow;
                return;
            }
        }
    }
    if (negative) decimal_neg(n, q, q);
}

}  // namespace qx
