// The word forms of packed-decimal arithmetic against the byte algorithm they
// replaced, kept here as the reference: seeded random operands of every length,
// negatives, zeros, overflows, nibbles above 9 and divisions at assorted scales. Each
// case compares the result bytes, calc_error, cflag and mflag.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/base/result_code.h"
#include "values/engine_state.h"
#include "values/packed_decimal.h"

namespace qx {
namespace {

using Bytes = std::vector<uint8_t>;

// ---- The byte algorithm, two digits per step, with its own carries ----

struct Reference {
    // In valid digits cflag is a carry or borrow of 0 or 1. The flags outlive the call that set
    // them, because same_outcome compares what is left here with the engine's cflag, mflag and
    // calc_error.
    int cflag = 0;
    int mflag = 0;
    int16_t error = 0;

    // Nibbles are not checked: 0x2A reads as 2 * 10 + 10 = 30, and byte(30) writes it back as the
    // valid 0x30.
    static int value(uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }
    static uint8_t byte(int v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); }
    // The top digit is the sign: 0 for zero or positive, 9 for negative. Another digit there means
    // the value has outgrown its n bytes.
    static int sign(const uint8_t* v) { return v[0] >> 4; }

    // 0x75 + 0x48 with no carry is 123: 0x23 is returned and cflag becomes 1 for the byte to the
    // left.
    uint8_t add_bcd(uint8_t x, uint8_t y) {
        int v = value(x) + value(y) + cflag;
        cflag = v / 100;
        return byte(v % 100);
    }
    // 0x12 - 0x34 is -22, so 100 is borrowed: 0x78 is returned and cflag becomes 1.
    uint8_t sub_bcd(uint8_t x, uint8_t y) {
        int v = value(x) - value(y) - cflag;
        cflag = v < 0 ? 1 : 0;
        return byte(v < 0 ? v + 100 : v);
    }
    // For valid digits the carry always fits one byte: 99 * 99 + 98 = 9899 gives 0x99 and leaves
    // 98.
    uint8_t mul_bcd(uint8_t x, uint8_t y) {
        int a = value(x), b = value(y);
        if (a != 0 && b != 0) {
            int v = a * b + mflag;
            mflag = v / 100;
            return byte(v % 100);
        }
        // With valid digits this equals the general formula for a zero product. It differs once
        // mflag is 100 or more, which nibbles above 9 can cause: the flag is cleared instead of
        // keeping the excess.
        int carried = mflag;
        mflag = 0;
        return byte(carried);
    }
    // Works from the last byte to the first and returns the final borrow. r may be null when only
    // the borrow or the zero test is wanted, and may be a itself, since each byte is read before
    // it is written.
    int subtract(uint32_t n, uint8_t* r, const uint8_t* a, const uint8_t* b, bool* zero) {
        cflag = 0;
        bool z = true;
        for (uint32_t i = n; i-- > 0;) {
            uint8_t d = sub_bcd(a[i], b[i]);
            if (d != 0) z = false;
            if (r != nullptr) r[i] = d;
        }
        if (zero != nullptr) *zero = z;
        return cflag;
    }
    void add(uint32_t n, uint8_t* r, const uint8_t* a, const uint8_t* b) {
        if (n == 0) return;
        // Both signs are read before the loop because r may be one of the operands.
        int s1 = sign(a), s2 = sign(b);
        cflag = 0;
        for (uint32_t i = n; i-- > 0;) r[i] = add_bcd(a[i], b[i]);
        // Only operands of equal sign can overflow. 0x05 + 0x05 gives 0x10, whose sign digit 1 is
        // not 0. The carry out of the top byte is no overflow: 0x0001 + 0x9999 is 0x0000 with
        // cflag 1.
        if (s1 == s2 && sign(r) != s1) error = kSizeOverflow;
    }
    void sub(uint32_t n, uint8_t* r, const uint8_t* a, const uint8_t* b) {
        if (n == 0) return;
        bool same = sign(a) == sign(b);
        int borrow = subtract(n, r, a, b, nullptr);
        // Equal signs make the borrow mean a < b, so the difference is negative. With unequal
        // signs a borrow means a is the positive one, since its top digit is 0 against 9, so the
        // difference must be positive. 0x0999 - 0x9999 gives 0x1000 with a borrow: 0 is expected,
        // 1 is found, hence an overflow.
        int expected = same ? (borrow ? 9 : 0) : (borrow ? 0 : 9);
        if (sign(r) != expected) error = kSizeOverflow;
    }
    // Ten's complement is zero minus the value: 0x0125 becomes 0x9875 and cflag stays 1. Zero
    // stays zero and leaves cflag 0.
    void neg(uint32_t n, uint8_t* r, const uint8_t* s) {
        if (r != s) std::memmove(r, s, n);
        cflag = 0;
        for (uint32_t i = n; i-- > 0;) r[i] = sub_bcd(0, r[i]);
    }
    int cmp(uint32_t n, const uint8_t* a, const uint8_t* b) {
        if (n == 0) return 0;
        bool same = sign(a) == sign(b);
        bool zero = false;
        int borrow = subtract(n, nullptr, a, b, &zero);
        if (zero) return 0;
        // The borrow means "less" for equal signs and "greater" for unequal ones, as in sub.
        return (same ? 1 : 0) == borrow ? -1 : 1;
    }
    static bool is_zero(uint32_t n, const uint8_t* v) {
        for (uint32_t i = 0; i < n; ++i)
            if (v[i] != 0) return false;
        return true;
    }
    // Runs forward because each byte needs the still unshifted high digit of its right neighbour.
    // The top digit is lost and a zero enters at the bottom.
    static void shl(uint32_t n, uint8_t* v) {
        for (uint32_t i = 0; i < n; ++i)
            v[i] = static_cast<uint8_t>((v[i] << 4) | (i + 1 < n ? v[i + 1] >> 4 : 0));
    }
    // Runs backward for the same reason. A zero enters in the sign place, so this suits
    // magnitudes, not negative values.
    static void shr(uint32_t n, uint8_t* v) {
        for (uint32_t i = n; i-- > 0;)
            v[i] = static_cast<uint8_t>(((i > 0 ? v[i - 1] & 0x0F : 0) << 4) | (v[i] >> 4));
    }
    // Shifts left until the first byte is non-zero, which keeps the sign digit 0, and returns the
    // number of digits before the decimal point. 0x0005 at scale 0 takes two shifts to 0x0500 and
    // returns 4 - 2 - 0 - 1 = 1. The is_zero test keeps zero from looping forever.
    static int32_t norm(uint32_t n, uint32_t scale, uint8_t* v) {
        int32_t shifts = 0;
        while (n > 0 && v[0] == 0 && !is_zero(n, v)) {
            shl(n, v);
            ++shifts;
        }
        return static_cast<int32_t>(2 * n) - shifts - static_cast<int32_t>(scale) - 1;
    }
    void mul(uint32_t n, uint8_t* r, const uint8_t* first, const uint8_t* second) {
        uint32_t m = n / 2;
        if (m == 0) return;
        // The operands have n / 2 bytes each. Copies let r overlap them and keep the negations
        // below away from the caller's data.
        Bytes a(first, first + m), b(second, second + m);
        bool negative = (sign(a.data()) == 9) != (sign(b.data()) == 9);
        if (sign(a.data()) == 9) neg(m, a.data(), a.data());
        if (sign(b.data()) == 9) neg(m, b.data(), b.data());
        cflag = 0;
        mflag = 0;
        std::memset(r, 0, n);
        // Long multiplication by base-100 digits. For 0x0012 * 0x0999, 12 * 99 = 1188 puts 88 in
        // r[3] and carries 11, then 12 * 9 + 11 = 119 puts 19 in r[2] and carries 1 into r[1]:
        // 0x00011988. When n is odd the last byte of r is never a target and stays 0.
        for (uint32_t i = m; i-- > 0;) {
            mflag = 0;
            for (uint32_t j = m; j-- > 0;) r[i + j + 1] = add_bcd(r[i + j + 1], mul_bcd(a[i], b[j]));
            // cflag runs on from the inner loop, so this adds both the product carry and the
            // addition carry of the column before.
            r[i] = add_bcd(r[i], byte(mflag));
            mflag = 0;
            // Moves a remaining carry one byte further, so the next row starts with cflag clear.
            // The row for i = 0 has no byte to its left, so its carry stays for the overflow test
            // below.
            if (i > 0) r[i - 1] = add_bcd(r[i - 1], 0);
        }
        if (cflag == 1) error = kSizeOverflow;
        if (negative) neg(n, r, r);
    }
    void div(uint32_t n, uint32_t rs, uint8_t* result, uint32_t fs, const uint8_t* first,
             uint32_t ss, const uint8_t* second) {
        error = 0;
        if (n == 0) return;
        // A zero divisor leaves result untouched, while a zero dividend clears it.
        if (is_zero(n, second)) {
            error = kDivideByZero;
            return;
        }
        if (is_zero(n, first)) {
            std::memset(result, 0, n);
            return;
        }
        // The extra n zero bytes take the digits of y as it moves right. It moves at most 1 + (2n
        // - 2) digits, so none is lost.
        size_t w = 2 * size_t{n};
        Bytes x(w, 0), y(w, 0);
        std::memcpy(x.data(), first, n);
        std::memcpy(y.data(), second, n);
        bool negative = (sign(x.data()) == 9) != (sign(y.data()) == 9);
        if (sign(x.data()) == 9) neg(n, x.data(), x.data());
        if (sign(y.data()) == 9) neg(n, y.data(), y.data());
        // Both magnitudes now start at the same digit, and d is the difference of their integer
        // digit counts. If x is still the smaller, y moves one digit right so that the first
        // quotient digit is not 0. For 10 / 4, d is 2 - 1 = 1, then 0, and the quotient has d + 1
        // = 1 integer digit.
        int32_t d = norm(n, fs, x.data()) - norm(n, ss, y.data());
        if (cmp(n, x.data(), y.data()) < 0) {
            shr(static_cast<uint32_t>(w), y.data());
            d -= 1;
        }
        uint8_t* q = result;
        std::memset(q, 0, n);
        uint32_t places = 2 * n - 1;
        for (uint32_t i = 0;; ++i) {
            // Each subtraction that does not borrow counts one in the current quotient digit.
            while (subtract(static_cast<uint32_t>(w), x.data(), x.data(), y.data(), nullptr) == 0)
                q[n - 1] = static_cast<uint8_t>(q[n - 1] + 1);
            // The last subtraction went below zero, so y is added back. Its borrow has to be
            // cleared first or it would count as a carry.
            cflag = 0;
            for (size_t k = w; k-- > 0;) x[k] = add_bcd(x[k], y[k]);
            if (i + 1 >= places) break;
            shr(static_cast<uint32_t>(w), y.data());
            shl(n, q);
        }
        // q holds 2n - 1 digits, of which rs + d + 1 are wanted. For 10 / 4 with n = 4 and rs = 1,
        // q is 0x02500000 and c = 7 - 2 = 5, so five right shifts leave 25, which is 2.5. Dropping
        // digits of a magnitude truncates toward zero.
        int64_t c = int64_t{places} - (int64_t{rs} + d + 1);
        if (c > 0) {
            int64_t shifts = c > places ? places : c;
            for (int64_t k = 0; k < shifts; ++k) shr(n, q);
        } else {
            for (int64_t k = 0; k < -c; ++k) {
                // A digit that would be pushed into or past the sign place means the quotient does
                // not fit. result has been overwritten by then.
                if (q[0] != 0) {
                    error = kSizeOverflow;
                    return;
                }
                shl(n, q);
                if ((q[0] >> 4) != 0) {
                    error = kSizeOverflow;
                    return;
                }
            }
        }
        if (negative) neg(n, q, q);
    }
};

// ---- Operands ----

// An n-byte operand: a random count of leading zero digits (so small values come
// often), random digits, the ten's complement half of the time, and now and then all
// nines, all zeros or a nibble above 9.
Bytes operand(uint32_t n, std::mt19937& random) {
    Bytes v(n, 0);
    uint32_t digits = 2 * n - 1;
    uint32_t used = random() % (digits + 1);
    // Position 0 is the sign digit and is never reached, because used is at most 2n - 1.
    for (uint32_t k = 2 * n - used; k < 2 * n; ++k) {
        uint8_t d = static_cast<uint8_t>(random() % 10);
        v[k / 2] = static_cast<uint8_t>(k % 2 ? (v[k / 2] | d) : (d << 4));
    }
    switch (random() % 20) {
        case 0:
            std::memset(v.data(), 0, n);
            break;
        case 1:
            // All nines is the value -1.
            std::memset(v.data(), 0x99, n);
            break;
        case 2: {
            uint32_t k = random() % (2 * n);
            uint8_t d = static_cast<uint8_t>(10 + random() % 6);
            v[k / 2] = static_cast<uint8_t>(k % 2 ? ((v[k / 2] & 0xF0) | d) : ((v[k / 2] & 0x0F) | (d << 4)));
            // Returns before the negation, which would read a nibble such as 0xA as 10 and write
            // valid digits back. k may be 0, so the sign digit can be the bad one.
            return v;
        }
        default:
            break;
    }
    if (random() & 1) {
        Reference r;
        r.neg(n, v.data(), v.data());
    }
    return v;
}

std::string hex(const Bytes& v) {
    std::string s;
    char b[4];
    for (uint8_t x : v) {
        std::snprintf(b, sizeof b, "%02X", x);
        s += b;
    }
    return s;
}

// Runs ours and the reference from the same flags and compares everything they leave.
template <class Ours, class Ref>
void same_outcome(uint32_t result_bytes, Ours ours, Ref reference, std::mt19937& random,
                  const std::string& what) {
    // The fill makes bytes that are not written count too: a division by zero must leave all of
    // them at 0xEE on both sides.
    Bytes mine(result_bytes, 0xEE), theirs(result_bytes, 0xEE);
    Reference ref;
    // Random starting flags show whether an operation sets a flag or leaves it as it was.
    ref.cflag = cflag = static_cast<int>(random() % 2);
    ref.mflag = mflag = static_cast<int>(random() % 100);
    ref.error = calc_error = 0;
    ours(mine.data());
    reference(ref, theirs.data());
    // A failing ASSERT returns from this helper only, so the calling test goes on with its next
    // case.
    ASSERT_EQ(hex(mine), hex(theirs)) << what;
    ASSERT_EQ(calc_error, ref.error) << what;
    ASSERT_EQ(cflag, ref.cflag) << what;
    ASSERT_EQ(mflag, ref.mflag) << what;
}

TEST(PackedDecimalDifferential, add_sub_and_neg_match_the_byte_algorithm) {
    // A fixed seed repeats the same operands on each run. same_outcome draws its flags from the
    // same generator, so adding or moving a call changes all later operands.
    std::mt19937 random(1107);
    for (int round = 0; round < 40000; ++round) {
        uint32_t n = 1 + random() % 24;
        Bytes a = operand(n, random), b = operand(n, random);
        std::string what = std::to_string(n) + ": " + hex(a) + " " + hex(b);
        same_outcome(n, [&](uint8_t* r) { decimal_add(n, r, a.data(), b.data()); },
                     [&](Reference& ref, uint8_t* r) { ref.add(n, r, a.data(), b.data()); }, random,
                     "add " + what);
        same_outcome(n, [&](uint8_t* r) { decimal_sub(n, r, a.data(), b.data()); },
                     [&](Reference& ref, uint8_t* r) { ref.sub(n, r, a.data(), b.data()); }, random,
                     "sub " + what);
        same_outcome(n, [&](uint8_t* r) { decimal_neg(n, r, a.data()); },
                     [&](Reference& ref, uint8_t* r) { ref.neg(n, r, a.data()); }, random,
                     "neg " + what);
        // The result may be an operand.
        Bytes mine = a, theirs = a;
        Reference ref;
        calc_error = 0;
        decimal_add(n, mine.data(), mine.data(), b.data());
        ref.add(n, theirs.data(), theirs.data(), b.data());
        ASSERT_EQ(hex(mine), hex(theirs)) << "add in place " << what;
        ASSERT_EQ(calc_error, ref.error) << "add in place " << what;
    }
}

TEST(PackedDecimalDifferential, products_match_the_byte_algorithm_at_every_length) {
    std::mt19937 random(2107);
    for (int round = 0; round < 30000; ++round) {
        // Results of odd and even length; operands up to 20 bytes, a few past the
        // limb path's 64.
        uint32_t n = round % 50 == 0 ? 130 + random() % 12 : 2 + random() % 40;
        // The long results of 130 to 141 bytes take operands of 65 to 70 bytes.
        uint32_t m = n / 2;
        Bytes a = operand(m, random), b = operand(m, random);
        same_outcome(n, [&](uint8_t* r) { decimal_mul(n, r, a.data(), b.data()); },
                     [&](Reference& ref, uint8_t* r) { ref.mul(n, r, a.data(), b.data()); },
                     random, "mul " + std::to_string(n) + ": " + hex(a) + " " + hex(b));
    }
}

TEST(PackedDecimalDifferential, quotients_match_the_byte_algorithm) {
    std::mt19937 random(3107);
    for (int round = 0; round < 3000; ++round) {
        uint32_t n = 1 + random() % 12;
        Bytes a = operand(n, random), b = operand(n, random);
        // Scales run from 0 to 2n - 1 independently of the operands, so quotients get shifted both
        // ways and some overflow.
        uint32_t rs = random() % (2 * n), fs = random() % (2 * n), ss = random() % (2 * n);
        same_outcome(n,
                     [&](uint8_t* r) { decimal_div(n, rs, r, fs, a.data(), ss, b.data()); },
                     [&](Reference& ref, uint8_t* r) { ref.div(n, rs, r, fs, a.data(), ss, b.data()); },
                     random,
                     "div " + std::to_string(n) + " scales " + std::to_string(rs) + "," +
                         std::to_string(fs) + "," + std::to_string(ss) + ": " + hex(a) + " " + hex(b));
    }
}

}  // namespace
}  // namespace qx
