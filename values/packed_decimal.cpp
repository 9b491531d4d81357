// Arithmetic on packed decimals. Operands whose nibbles are all digits take the word
// forms: addition, subtraction and negation sixteen digits at a time, multiplication
// through binary limbs of eight digits. Anything else (a nibble above 9) takes the
// byte algorithm, two digits per step, whose results the word forms repeat exactly,
// `cflag` and `mflag` included.
#include "values/packed_decimal.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "values/engine_state.h"
#include "values/packed_decimal_words.h"
#include "values/work_buffer.h"

namespace qx {

int cflag = 0;
int mflag = 0;

namespace {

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

namespace {

// ---- The byte algorithm, for operands with a nibble above 9 ----

void decimal_add_bytes(uint32_t n, uint8_t* result, const uint8_t* first, const uint8_t* second) {
    if (n == 0) return;
    const int s1 = sign_digit(first);
    const int s2 = sign_digit(second);
    cflag = 0;
    for (uint32_t i = n; i-- > 0;) result[i] = add_bcd(first[i], second[i]);
    if (s1 == s2 && sign_digit(result) != s1) calc_error = kSizeOverflow;
}

void decimal_sub_bytes(uint32_t n, uint8_t* result, const uint8_t* first, const uint8_t* second) {
    if (n == 0) return;
    const bool same_sign = sign_digit(first) == sign_digit(second);
    const int borrow = subtract(n, result, first, second, nullptr);
    // The sign the true difference has; with different signs and no borrow the first
    // operand is the negative one.
    const int expected = same_sign ? (borrow ? 9 : 0) : (borrow ? 0 : 9);
    if (sign_digit(result) != expected) calc_error = kSizeOverflow;
}

void decimal_neg_bytes(uint32_t n, uint8_t* result, const uint8_t* source) {
    if (result != source) std::memmove(result, source, n);
    cflag = 0;
    for (uint32_t i = n; i-- > 0;) result[i] = neg_bcd(result[i]);
}

void decimal_mul_bytes(uint32_t n, uint8_t* result, const uint8_t* first, const uint8_t* second) {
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
    if (sign_digit(a) == 9) decimal_neg_bytes(m, a, a);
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
    if (negative) decimal_neg_bytes(n, result, result);
}

// ---- Word forms ----

// Visits the groups of an n-byte decimal from the last (least significant) to the
// first: full 8-byte words, the first group possibly shorter.
template <class Visit>
inline void each_group(uint32_t n, Visit visit) {
    for (uint32_t end = n; end > 0;) {
        const uint32_t bytes = end >= 8 ? 8 : end;
        end -= bytes;
        visit(end, bytes);
    }
}

inline uint64_t load_group(const uint8_t* p, uint32_t bytes) {
    return bytes == 8 ? load_bcd_word(p) : load_bcd_group(p, bytes);
}
inline void store_group(uint8_t* p, uint32_t bytes, uint64_t w) {
    if (bytes == 8)
        store_bcd_word(p, w);
    else
        store_bcd_group(p, bytes, w);
}

bool all_digits(uint32_t n, const uint8_t* x) {
    bool valid = true;
    each_group(n, [&](uint32_t at, uint32_t bytes) {
        valid = valid && bcd_word_valid(load_group(x + at, bytes));
    });
    return valid;
}

// result = first + second (its nines' complement when `complement`) + carry, group by
// group (each group is read before it is written, so result may be an operand); the
// carry out of the first digit.
unsigned add_groups(uint32_t n, uint8_t* result, const uint8_t* first, const uint8_t* second,
                    bool complement, unsigned carry) {
    each_group(n, [&](uint32_t at, uint32_t bytes) {
        uint64_t b = load_group(second + at, bytes);
        if (complement) b = bcd_nines(b, bytes);
        store_group(result + at, bytes, bcd_add_word(load_group(first + at, bytes), b, bytes, &carry));
    });
    return carry;
}

// The ten's complement in place; the borrow of 0 - value (1 unless the value is 0).
int negate_groups(uint32_t n, uint8_t* value) {
    unsigned carry = 1;
    each_group(n, [&](uint32_t at, uint32_t bytes) {
        uint64_t w = bcd_nines(load_group(value + at, bytes), bytes);
        store_group(value + at, bytes, bcd_add_word(w, 0, bytes, &carry));
    });
    return 1 - static_cast<int>(carry);
}

constexpr uint32_t kLimbBase = 100000000;
// Operands up to this many bytes (128 digits) multiply through limbs on the stack.
constexpr uint32_t kMaxLimbBytes = 64;
constexpr uint32_t kMaxLimbs = kMaxLimbBytes / 4;

// The magnitude of an m-byte operand as limbs of eight digits, least significant
// first; the ten's complement of all 2m digits when the sign digit is 9. The count.
uint32_t to_limbs(uint32_t m, const uint8_t* x, uint32_t* limbs) {
    uint32_t count = 0;
    for (uint32_t end = m; end > 0; ++count) {
        const uint32_t bytes = end >= 4 ? 4 : end;
        end -= bytes;
        limbs[count] = bcd8_to_binary(static_cast<uint32_t>(load_bcd_group(x + end, bytes)));
    }
    if (sign_digit(x) == 9) {
        // 10^(2m) - x, the top limb holding only the digits of its bytes.
        uint32_t borrow = 0;
        for (uint32_t j = 0; j < count; ++j) {
            uint32_t top_bytes = m - 4 * j;
            uint32_t base = top_bytes >= 4 ? kLimbBase : 1;
            if (top_bytes < 4)
                for (uint32_t k = 0; k < top_bytes; ++k) base *= 100;
            int64_t v = -int64_t{limbs[j]} - borrow;
            borrow = v < 0 ? 1 : 0;
            limbs[j] = static_cast<uint32_t>(v < 0 ? v + base : v);
        }
    }
    return count;
}

// 100 to the power k, k = 0..8.
constexpr uint64_t kPowersOf100[9] = {1,           100,           10000,
                                      1000000,     100000000,     10000000000,
                                      1000000000000, 100000000000000, 10000000000000000};

// A magnitude below 10^16 as two limbs of eight digits, the high one first.
struct LimbPair {
    uint64_t high, low;
};

// 10^16 - v for 0 < v < 10^16 (or 10^16 itself for v = 0).
inline LimbPair complement16(LimbPair v) {
    const uint64_t borrow = v.low != 0;
    return {kLimbBase - v.high - borrow, borrow ? kLimbBase - v.low : 0};
}

// Both operands' sixteen digits (their words with the first digit most significant)
// as limbs of eight digits: hl[0], hl[1] the high and low limbs of the first, hl[2],
// hl[3] those of the second.
inline void bcd16x2_to_limbs(uint64_t x, uint64_t y, uint32_t hl[4]) {
#ifdef __SSE2__
    // Memory order: the most significant byte first in each 64-bit lane.
    __m128i v = _mm_set_epi64x(static_cast<int64_t>(__builtin_bswap64(y)),
                               static_cast<int64_t>(__builtin_bswap64(x)));
    const __m128i low_nibbles = _mm_set1_epi8(0x0F);
    // Bytes to 0..99: ten times the high nibble plus the low one.
    const __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), low_nibbles);
    v = _mm_add_epi16(_mm_and_si128(v, low_nibbles), _mm_mullo_epi16(high, _mm_set1_epi16(10)));
    // Byte pairs to 0..9999: the first byte is the more significant.
    v = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi16(0xFF)), _mm_set1_epi16(100)),
                      _mm_srli_epi16(v, 8));
    // Lane pairs to limbs of eight digits.
    v = _mm_madd_epi16(v, _mm_set1_epi32(1 << 16 | 10000));
    alignas(16) uint32_t out[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(out), v);
    hl[0] = out[0];
    hl[1] = out[1];
    hl[2] = out[2];
    hl[3] = out[3];
#else
    bcd16_to_binary(x, &hl[0], &hl[1]);
    bcd16_to_binary(y, &hl[2], &hl[3]);
#endif
}

// The magnitude of an operand of m <= 8 bytes as two limbs, from its limbs h, l: its
// value, or 10^(2m) minus it for a sign digit of 9.
inline LimbPair short_magnitude(uint32_t m, uint32_t h, uint32_t l, bool negative) {
    if (!negative) return {h, l};
    if (m < 4) return {0, kPowersOf100[m] - l};  // a value below 10^8, and not 0
    // 10^(2m) = 10^(2m - 8) limbs of 10^8.
    const uint64_t borrow = l != 0;
    return {kPowersOf100[m - 4] - h - borrow, borrow ? kLimbBase - l : 0};
}

// Four limbs of eight digits (the last the most significant) as 16 bytes of packed
// BCD, the first byte the most significant.
inline void limbs_to_bcd16(const uint32_t limbs[4], uint8_t* out) {
#ifdef __SSE2__
    // Eight lanes of four digits in memory order, then sixteen of two, then the
    // nibbles; each division by a constant is a multiply-high. First each limb to two
    // lanes: limb / 10^4 and limb % 10^4.
    const __m128i v = _mm_set_epi32(static_cast<int>(limbs[0]), static_cast<int>(limbs[1]),
                                    static_cast<int>(limbs[2]), static_cast<int>(limbs[3]));
    const __m128i magic = _mm_set1_epi32(static_cast<int>(0xD1B71759u));  // 2^45 / 10^4
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(v, magic), 45);
    const __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(v, 32), magic), 45);
    const __m128i quotient = _mm_or_si128(even, _mm_slli_epi64(odd, 32));
    const __m128i remainder = _mm_sub_epi32(v, _mm_madd_epi16(quotient, _mm_set1_epi32(10000)));
    const __m128i q = _mm_or_si128(quotient, _mm_slli_epi32(remainder, 16));
    const __m128i hundreds = _mm_srli_epi16(_mm_mulhi_epu16(q, _mm_set1_epi16(5243)), 3);
    const __m128i units = _mm_sub_epi16(q, _mm_mullo_epi16(hundreds, _mm_set1_epi16(100)));
    const __m128i first = _mm_unpacklo_epi16(hundreds, units);
    const __m128i second = _mm_unpackhi_epi16(hundreds, units);
    // v + 6 * (v / 10) is the BCD byte of v < 100.
    const __m128i tens_mul = _mm_set1_epi16(6554);
    const __m128i six = _mm_set1_epi16(6);
    const __m128i bcd_first =
        _mm_add_epi16(first, _mm_mullo_epi16(_mm_mulhi_epu16(first, tens_mul), six));
    const __m128i bcd_second =
        _mm_add_epi16(second, _mm_mullo_epi16(_mm_mulhi_epu16(second, tens_mul), six));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(bcd_first, bcd_second));
#else
    store_bcd_word(out, uint64_t{binary_to_bcd8(limbs[3])} << 32 | binary_to_bcd8(limbs[2]));
    store_bcd_word(out + 8, uint64_t{binary_to_bcd8(limbs[1])} << 32 | binary_to_bcd8(limbs[0]));
#endif
}

// Operands of up to 8 bytes (15 digits and the sign): two limbs each, four for the
// product. False when a nibble is not a digit.
bool decimal_mul_short(uint32_t m, uint32_t n, uint8_t* result, const uint8_t* first,
                       const uint8_t* second) {
    const uint64_t ra = load_group(first, m);
    const uint64_t rb = load_group(second, m);
    if (!bcd_word_valid(ra) || !bcd_word_valid(rb)) return false;
    const bool na = (ra >> (8 * m - 4)) == 9, nb = (rb >> (8 * m - 4)) == 9;
    uint32_t hl[4];
    bcd16x2_to_limbs(ra, rb, hl);
    const LimbPair a = short_magnitude(m, hl[0], hl[1], na);
    LimbPair b = short_magnitude(m, hl[2], hl[3], nb);
    const bool negative = na != nb;
    const bool zero = (a.high | a.low) == 0 || (b.high | b.low) == 0;
    // The product fills bytes 0 .. 2m - 1, the last holding the units; zeros follow.
    const uint32_t product_bytes = 2 * m;
    // When the product fills the result, a negative one is stored as 10^(4m) minus it:
    // what the byte algorithm's last negation leaves, with its borrow in cflag. The
    // last 4m digits of 10^32 - a b = a (10^16 - b) + (10^16 - a) 10^16 are those, so
    // the complement costs two more terms in the columns instead of a pass of its own.
    const bool complement = negative && !zero && n == product_bytes;
    LimbPair top = {0, 0};
    if (complement) {
        b = complement16(b);
        top = complement16(a);
    }
    // The four partial products split independently; only small sums carry.
    const uint64_t p00 = a.low * b.low, p01 = a.low * b.high;
    const uint64_t p10 = a.high * b.low, p11 = a.high * b.high;
    const uint64_t s1 = p00 / kLimbBase + p01 % kLimbBase + p10 % kLimbBase;  // < 3 x 10^8
    const uint64_t c1 = (s1 >= kLimbBase) + (s1 >= 2 * kLimbBase);
    const uint64_t s2 = c1 + p01 / kLimbBase + p10 / kLimbBase + p11 % kLimbBase + top.low;
    const uint64_t c2 = (s2 >= kLimbBase) + (s2 >= 2 * kLimbBase) + (s2 >= 3 * kLimbBase);
    const uint32_t limbs[4] = {static_cast<uint32_t>(p00 % kLimbBase),
                               static_cast<uint32_t>(s1 - c1 * kLimbBase),
                               static_cast<uint32_t>(s2 - c2 * kLimbBase),
                               static_cast<uint32_t>(c2 + p11 / kLimbBase + top.high)};
    if (product_bytes == 16) {
        limbs_to_bcd16(limbs, result);
    } else {
        uint8_t digits[16];
        limbs_to_bcd16(limbs, digits);
        std::memcpy(result, digits + 16 - product_bytes, product_bytes);
    }
    if (n > product_bytes) result[product_bytes] = 0;  // n is 2m or 2m + 1
    // The byte algorithm leaves no multiplication carry, and its last negation the
    // borrow of 0 - result.
    mflag = 0;
    cflag = complement;
    if (negative && !zero && !complement) cflag = negate_groups(n, result);
    return true;
}

}  // namespace

void decimal_add(uint32_t n, uint8_t* result, const uint8_t* first, const uint8_t* second) {
    if (n == 0) return;
    const int s1 = sign_digit(first);
    const int s2 = sign_digit(second);
    if (n <= 8) {
        // One group: DECIMAL up to 15 digits.
        const uint64_t a = load_group(first, n);
        const uint64_t b = load_group(second, n);
        if (bcd_word_valid(a) && bcd_word_valid(b)) {
            unsigned carry = 0;
            const uint64_t r = bcd_add_word(a, b, n, &carry);
            store_group(result, n, r);
            cflag = static_cast<int>(carry);
            if (s1 == s2 && static_cast<int>(r >> (8 * n - 4)) != s1) calc_error = kSizeOverflow;
            return;
        }
    }
    if (!all_digits(n, first) || !all_digits(n, second)) {
        decimal_add_bytes(n, result, first, second);
        return;
    }
    cflag = static_cast<int>(add_groups(n, result, first, second, false, 0));
    if (s1 == s2 && sign_digit(result) != s1) calc_error = kSizeOverflow;
}

void decimal_sub(uint32_t n, uint8_t* result, const uint8_t* first, const uint8_t* second) {
    if (n == 0) return;
    const bool same_sign = sign_digit(first) == sign_digit(second);
    // first - second = first + nines(second) + 1; no carry out is a borrow.
    int borrow;
    if (n <= 8 && bcd_word_valid(load_group(first, n)) && bcd_word_valid(load_group(second, n))) {
        unsigned carry = 1;
        store_group(result, n,
                    bcd_add_word(load_group(first, n), bcd_nines(load_group(second, n), n), n,
                                 &carry));
        borrow = 1 - static_cast<int>(carry);
    } else if (all_digits(n, first) && all_digits(n, second)) {
        borrow = 1 - static_cast<int>(add_groups(n, result, first, second, true, 1));
    } else {
        decimal_sub_bytes(n, result, first, second);
        return;
    }
    cflag = borrow;
    const int expected = same_sign ? (borrow ? 9 : 0) : (borrow ? 0 : 9);
    if (sign_digit(result) != expected) calc_error = kSizeOverflow;
}

void decimal_neg(uint32_t n, uint8_t* result, const uint8_t* source) {
    if (!all_digits(n, source)) {
        decimal_neg_bytes(n, result, source);
        return;
    }
    if (result != source) std::memmove(result, source, n);
    cflag = negate_groups(n, result);
}

namespace {

// Operands above 8 bytes, or with a nibble above 9: out of line, so that the short
// form sets up no frame for them.
[[gnu::noinline]] void decimal_mul_long(uint32_t n, uint8_t* result, const uint8_t* first,
                                        const uint8_t* second) {
    const uint32_t m = n / 2;
    if (m > kMaxLimbBytes || !all_digits(m, first) || !all_digits(m, second)) {
        decimal_mul_bytes(n, result, first, second);
        return;
    }
    const bool negative = (sign_digit(first) == 9) != (sign_digit(second) == 9);
    uint32_t a[kMaxLimbs], b[kMaxLimbs];
    const uint32_t la = to_limbs(m, first, a);
    const uint32_t lb = to_limbs(m, second, b);
    // Column sums stay below 16 x 10^16, far inside 64 bits.
    uint64_t columns[2 * kMaxLimbs] = {};
    for (uint32_t i = 0; i < la; ++i) {
        if (a[i] == 0) continue;
        for (uint32_t j = 0; j < lb; ++j) columns[i + j] += uint64_t{a[i]} * b[j];
    }
    // The product (below 10^(4m), so it fits bytes 0 .. 2m - 1, the last holding the
    // units, as the byte algorithm places it) and zeros after it.
    std::memset(result, 0, n);
    uint64_t carry = 0;
    bool nonzero = false;
    for (uint32_t k = 0; k < la + lb; ++k) {
        const uint64_t v = columns[k] + carry;
        const auto limb = static_cast<uint32_t>(v % kLimbBase);
        carry = v / kLimbBase;
        if (limb == 0) continue;
        nonzero = true;
        const uint32_t bcd = binary_to_bcd8(limb);
        const int64_t end = int64_t{2} * m - int64_t{4} * k;  // one past the limb's bytes
        for (int64_t byte = end - 1, shift = 0; byte >= 0 && byte >= end - 4; --byte, shift += 8)
            result[byte] = static_cast<uint8_t>(bcd >> shift);
    }
    // The byte algorithm leaves no multiplication carry, and its last negation the
    // borrow of 0 - result.
    mflag = 0;
    cflag = 0;
    if (negative && nonzero) cflag = negate_groups(n, result);
}

}  // namespace

void decimal_mul(uint32_t n, uint8_t* result, const uint8_t* first, const uint8_t* second) {
    const uint32_t m = n / 2;
    if (m == 0) return;
    if (m <= 8 && decimal_mul_short(m, n, result, first, second)) return;
    decimal_mul_long(n, result, first, second);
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

    // Valid operands keep valid digits throughout: the work copies then move in words.
    const bool words = all_digits(w, x) && all_digits(w, y);
    auto subtract_divisor = [&] {
        if (!words) return subtract(static_cast<uint32_t>(w), x, x, y, nullptr);
        cflag = 1 - static_cast<int>(add_groups(static_cast<uint32_t>(w), x, x, y, true, 1));
        return cflag;
    };
    auto add_divisor = [&] {
        if (words)
            cflag = static_cast<int>(add_groups(static_cast<uint32_t>(w), x, x, y, false, 0));
        else
            add_in_place(static_cast<uint32_t>(w), x, y);
    };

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
        while (subtract_divisor() == 0) {
            // Digits never exceed 9 here: each place takes at most nine subtractions.
            q[n - 1] = static_cast<uint8_t>(q[n - 1] + 1);
        }
        add_divisor();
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
