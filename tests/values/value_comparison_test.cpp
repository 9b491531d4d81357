/*
 * Checks the order and the error codes that comp_test and the single-type key comparators give for
 * pairs of values. The helpers build raw byte images of values, and T packs a type code and a
 * length into the word that tells comp_test how to read them. comp_test is first held against
 * expected signs and then serves as the reference for the key comparators. A refused comparison
 * shows in the process-wide calc_error and not in the result, so the loops over comp_test cases
 * clear it before they read it. Unicode order comes from a collation sequence, passed to comp_test
 * as its last argument but taken by unicode_cmp from the process-wide cc.
 */
#include "values/value_comparison.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "tests/values/unicode_fixture.h"
#include "values/unicode/collation.h"
#include "values/engine_state.h"

namespace qx {
namespace {

using Bytes = std::vector<uint8_t>;

// The middle argument of make_type_word stays 0 for the whole file, so the decimal cases differ in
// their bytes and lengths only.
constexpr TypeWord T(uint32_t code, uint32_t length) {
    return make_type_word(code, 0, length);
}
template <class V>
Bytes of(V v) {
    // Copies the object as it lies in memory, so numbers keep the machine's byte order and a NaN
    // keeps its bits.
    Bytes b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}
// N counts the literal's closing zero, which is dropped, while zeros written out stay:
// text("ab\0\0") is the four bytes a, b, 0, 0.
template <size_t N>
Bytes text(const char (&s)[N]) {
    return Bytes(s, s + N - 1);
}
// A 16-bit length in the machine's byte order, then the characters without a closing zero. On a
// little-endian machine varying("ab") is 02 00 61 62. The length wraps above 65535 characters.
Bytes varying(const std::string& s) {
    Bytes b = of(static_cast<uint16_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return b;
}
// The comparators may return a byte or length difference instead of -1 or 1; this keeps the
// direction alone, so 'c' becomes 1 and -3 becomes -1.
int sign(int32_t v) {
    return (v > 0) - (v < 0);
}

// A table giving a/A one weight and b/B another.
std::vector<uint8_t> folding_table() {
    // Starts as the identity, so a byte other than A and B weighs its own value.
    std::vector<uint8_t> t(256);
    for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
    t['A'] = 'a';
    t['B'] = 'b';
    return t;
}

class ValueComparison : public test::ValueEngineTest {};

// The expected signs fix the rules. A zero byte ends a char or cstring but counts in bin data, and
// blanks are not trimmed: "ab  " sorts after "ab" because a blank stands against the end. Integers
// are widened by their own signedness, so a 16-bit -1 equals a 32-bit -1, while the word 0xFFFF is
// below 0xFFFFFFFF. A NaN on either side gives -1, so swapping the operands does not flip that
// result. The decimal 99 99 sorts before 00 01, so its bytes are not ranked as plain unsigned
// ones.
TEST_F(ValueComparison, comp_test_signs) {
    const std::vector<uint8_t> fold = folding_table();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The byte vectors own the operands, so the pointers handed to comp_test stay valid for the
    // whole loop. A null collating means plain byte order for text.
    struct Case {
        const char* what;
        TypeWord first_type;
        Bytes first;
        TypeWord second_type;
        Bytes second;
        const void* collating;
        int expected;
    } cases[] = {
        {"char padded with zeros equals varchar", T(kTypeChar, 4), text("ab\0\0"),
         T(kTypeVarchar, 6), varying("ab"), nullptr, 0},
        {"char padded with blanks sorts after", T(kTypeChar, 4), text("ab  "), T(kTypeVarchar, 6),
         varying("ab"), nullptr, 1},
        {"varchar before a longer char", T(kTypeVarchar, 6), varying("ab"), T(kTypeChar, 3),
         text("abc"), nullptr, -1},
        {"no blank trimming", T(kTypeCstring, 4), text("abc\0"), T(kTypeCstring, 5), text("abc \0"),
         nullptr, -1},
        {"bytes are unsigned", T(kTypeChar, 1), text("\xE9"), T(kTypeChar, 1), text("z"), nullptr,
         1},
        {"folded case is equal", T(kTypeChar, 2), text("aB"), T(kTypeChar, 2), text("Ab"),
         fold.data(), 0},
        {"a zero byte ends the text", T(kTypeChar, 1), text("a"), T(kTypeChar, 2), text("a\0"),
         fold.data(), 0},
        {"unfolded case differs", T(kTypeChar, 2), text("aB"), T(kTypeChar, 2), text("Ab"), nullptr,
         1},
        {"cstring stops at its own length", T(kTypeCstring, 2), text("ab"), T(kTypeCstring, 3),
         text("ab\0"), nullptr, 0},
        {"cstring against a varchar prefix", T(kTypeCstring, 3), text("ab\0"), T(kTypeVarchar, 6),
         varying("abc"), nullptr, -1},
        {"cstring against a full char", T(kTypeCstring, 4), text("abc\0"), T(kTypeChar, 2),
         text("ab"), nullptr, 1},
        {"bin prefix sorts first", T(kTypeBin, 2), text("ab"), T(kTypeBin, 3), text("abc"), nullptr,
         -1},
        {"bin against varbin", T(kTypeBin, 3), text("abd"), T(kTypeVarbin, 5), varying("abc"),
         nullptr, 1},
        {"bin keeps zero bytes", T(kTypeVarbin, 4), (Bytes{2, 0, 'a', 0}), T(kTypeBin, 1),
         text("a"), nullptr, 1},
        {"year first", T(kTypeDate, 4), of(Date{2001, 12, 31}), T(kTypeDate, 4),
         of(Date{2002, 1, 1}), nullptr, -1},
        {"year as 16 bits", T(kTypeDate, 4), of(Date{300, 1, 1}), T(kTypeDate, 4),
         of(Date{2000, 1, 1}), nullptr, -1},
        {"time by hundredths", T(kTypeTime, 4), of(Time{1, 2, 3, 5}), T(kTypeTime, 4),
         of(Time{1, 2, 3, 4}), nullptr, 1},
        {"timestamp date then time", T(kTypeDatetime, 8), of(DateTime{{2002, 1, 2}, {0, 0, 0, 0}}),
         T(kTypeDatetime, 8), of(DateTime{{2002, 1, 1}, {23, 0, 0, 0}}), nullptr, 1},
        {"boolean bytes", T(kTypeBoolean, 1), Bytes{1}, T(kTypeBoolean, 1), Bytes{2}, nullptr, -1},
        {"signed widths", T(kTypeInt, 2), of(int16_t{-1}), T(kTypeInt, 4), of(int32_t{-1}), nullptr,
         0},
        {"signed order", T(kTypeInt, 1), of(int8_t{-1}), T(kTypeInt, 4), of(int32_t{1}), nullptr,
         -1},
        {"unsigned widths", T(kTypeWord, 2), of(uint16_t{0xFFFF}), T(kTypeWord, 4),
         of(uint32_t{0xFFFFFFFF}), nullptr, -1},
        {"unsigned order", T(kTypeWord, 4), of(uint32_t{0xFFFFFFFF}), T(kTypeWord, 1),
         of(uint8_t{1}), nullptr, 1},
        {"single against double", T(kTypeReal, 4), of(1.5f), T(kTypeReal, 8), of(1.5), nullptr, 0},
        {"real order", T(kTypeReal, 8), of(-2.0), T(kTypeReal, 8), of(1.0), nullptr, -1},
        {"NaN first", T(kTypeReal, 8), of(nan), T(kTypeReal, 8), of(1.0), nullptr, -1},
        {"NaN second", T(kTypeReal, 8), of(1.0), T(kTypeReal, 8), of(nan), nullptr, -1},
        {"decimals", T(kTypeDecimal, 2), Bytes{0x99, 0x99}, T(kTypeDecimal, 2), Bytes{0x00, 0x01},
         nullptr, -1},
    };
    for (const Case& c : cases) {
        // calc_error is process-wide; a code left by one case would otherwise be blamed on the
        // next.
        calc_error = 0;
        EXPECT_EQ(sign(comp_test(c.first_type, c.first.data(), c.second_type, c.second.data(),
                                 c.collating)),
                  c.expected)
            << c.what;
        // A refused comparison also returns 0, so for the cases that expect equality this check is
        // what tells the two apart.
        EXPECT_EQ(calc_error, 0) << c.what;
    }
}

// Refusal looks like equality in the return value, and calc_error holds the reason. The table
// gives -12120 for unicode without a sequence, -12459 for long types, unsupported widths and
// decimals of unequal length, and -10015 for type codes that cannot be compared at all.
TEST_F(ValueComparison, refused_comparisons_leave_their_code) {
    // Large enough for the longest length in the table, 64. Both operands point to it, so their
    // contents never differ.
    const Bytes value(64, 1);
    struct Case {
        TypeWord first_type;
        TypeWord second_type;
        int16_t code;
    } cases[] = {
        {T(kTypeUnicode, 4), T(kTypeUnicode, 4), -12120},
        {T(kTypeLongbin, 64), T(kTypeLongbin, 64), -12459},
        {T(kTypeLongchar, 64), T(kTypeLongchar, 64), -12459},
        {T(kTypeReal, 2), T(kTypeReal, 8), -12459},
        {T(kTypeInt, 3), T(kTypeInt, 4), -12459},
        {T(kTypeWord, 4), T(kTypeWord, 8), -12459},
        {T(kTypeDecimal, 4), T(kTypeDecimal, 2), -12459},
        {T(kTypeObjname, 4), T(kTypeObjname, 4), -10015},
        {T(17, 4), T(17, 4), -10015},
        {T(0, 4), T(0, 4), -10015},
        {T(kTypeCursor, 4), T(kTypeCursor, 4), -10015},
    };
    for (const Case& c : cases) {
        calc_error = 0;
        EXPECT_EQ(comp_test(c.first_type, value.data(), c.second_type, value.data(), nullptr), 0);
        EXPECT_EQ(calc_error, c.code) << type_code(c.first_type);
    }
}

// Pins exact results, not just signs. ascii_comp and collating_comp treat the end of the shorter
// text as a zero: "" against "b" gives 0 - 98, and "abc" against "ab" gives 99 - 0. Bytes are
// unsigned, so 0xFF against 0x01 gives 254.
TEST(ByteComparators, ends_lengths_and_weights) {
    EXPECT_EQ(binary_comp(2, "ab", 3, "abc"), -1);
    EXPECT_EQ(binary_comp(3, "abd", 3, "abc"), 1);
    EXPECT_EQ(binary_comp(1, "\xFF", 1, "\x01"), 0xFE);
    EXPECT_EQ(ascii_comp(0, "", 0, ""), 0);
    EXPECT_EQ(ascii_comp(0, "", 1, "b"), -'b');
    EXPECT_EQ(ascii_comp(3, "ab\0", 2, "ab"), 0);
    // The zero byte ends the second text, so the x behind it has no effect.
    EXPECT_EQ(ascii_comp(2, "ab", 4, "ab\0x"), 0);
    EXPECT_EQ(ascii_comp(3, "abc", 2, "ab"), 'c');
    const std::vector<uint8_t> fold = folding_table();
    EXPECT_EQ(collating_comp(2, "aB", 2, "Ab", fold.data()), 0);
    // The first two characters weigh the same after folding, then the end of the first text meets
    // the weight of c: 0 - 99.
    EXPECT_EQ(collating_comp(2, "Ab", 3, "abc", fold.data()), -'c');
    // strnncmp reads through zero bytes and gives the length difference.
    EXPECT_EQ(strnncmp(3, "a\0b", 3, "a\0c"), -1);
    // The first two bytes agree, so the result is the length difference, 2 - 5.
    EXPECT_EQ(strnncmp(2, "ab", 5, "ab\0\0\0"), -3);
    EXPECT_EQ(seq_strnncmp(2, "AB", 2, "ab", fold.data()), 0);
    // A and a share a weight; what remains is the length difference, 2 - 1.
    EXPECT_EQ(seq_strnncmp(2, "AB", 1, "a", fold.data()), 1);
}

// The cases carry no expected sign: a comparator passes when it orders a pair as comp_test does.
// NaN is left out of the table because the two disagree on it, comp_test giving -1 and the key
// comparators 0.
TEST(KeyComparators, agree_with_comp_test) {
    struct Case {
        KeyComparator cmp;
        TypeWord type;
        Bytes a;
        Bytes b;
    } cases[] = {
        {int1_cmp, T(kTypeInt, 1), of(int8_t{-5}), of(int8_t{3})},
        {int2_cmp, T(kTypeInt, 2), of(int16_t{-30000}), of(int16_t{30000})},
        {int4_cmp, T(kTypeInt, 4), of(int32_t{-2000000000}), of(int32_t{2000000000})},
        {word1_cmp, T(kTypeWord, 1), of(uint8_t{200}), of(uint8_t{3})},
        {word2_cmp, T(kTypeWord, 2), of(uint16_t{60000}), of(uint16_t{3})},
        {word4_cmp, T(kTypeWord, 4), of(uint32_t{4000000000u}), of(uint32_t{3})},
        {real4_cmp, T(kTypeReal, 4), of(-1.5f), of(2.5f)},
        {real8_cmp, T(kTypeReal, 8), of(2.5), of(2.5)},
        {decimal_pcmp, T(kTypeDecimal, 2), Bytes{0x00, 0x10}, Bytes{0x00, 0x09}},
        {char_cmp, T(kTypeChar, 3), text("ab\0"), text("ab ")},
        {bin_cmp, T(kTypeBin, 2), text("\x01\x02"), text("\x01\x01")},
        {date_pcmp, T(kTypeDate, 4), of(Date{2001, 12, 31}), of(Date{2002, 1, 1})},
        {time_pcmp, T(kTypeTime, 4), of(Time{0, 0, 1, 0}), of(Time{0, 0, 0, 99})},
        {datetime_pcmp, T(kTypeDatetime, 8), of(DateTime{{2002, 1, 1}, {1, 0, 0, 0}}),
         of(DateTime{{2002, 1, 1}, {0, 59, 0, 0}})},
    };
    for (const Case& c : cases) {
        const uint32_t n = type_length(c.type);
        // Runs each pair in both orders, so a comparator that gives the right sign one way round
        // only is caught.
        for (int flip = 0; flip < 2; ++flip) {
            const Bytes& x = flip ? c.b : c.a;
            const Bytes& y = flip ? c.a : c.b;
            EXPECT_EQ(sign(c.cmp(x.data(), y.data(), n)),
                      sign(comp_test(c.type, x.data(), c.type, y.data(), nullptr)))
                << type_code(c.type) << " width " << n;
        }
    }
    // Prefixed and mixed forms against comp_test of the same pairs.
    const Bytes v_ab = varying("ab");
    const Bytes v_abc = varying("abc");
    const Bytes c_ab0 = text("ab\0\0");
    const Bytes c_ab_ = text("ab  ");
    // The width 8 is more than the 4 and 5 bytes these vectors hold, so the length prefix must
    // bound what is read.
    EXPECT_EQ(sign(varchar_cmp(v_ab.data(), v_abc.data(), 8)), -1);
    EXPECT_EQ(sign(varbin_cmp(v_abc.data(), v_ab.data(), 8)), 1);
    // The zero-padded value equals the varchar "ab"; the blank-padded one does not. The mixed
    // comparators must tell them apart just as comp_test does.
    for (const Bytes* fixed : {&c_ab0, &c_ab_}) {
        const int want_vc = sign(
            comp_test(T(kTypeVarchar, 6), v_ab.data(), T(kTypeChar, 4), fixed->data(), nullptr));
        const int want_cv = sign(
            comp_test(T(kTypeChar, 4), fixed->data(), T(kTypeVarchar, 6), v_ab.data(), nullptr));
        // In both mixed calls the third argument is the length of the first operand: 6 for the
        // varchar, 4 for the char.
        EXPECT_EQ(sign(vchch_cmp(v_ab.data(), fixed->data(), 6)), want_vc);
        EXPECT_EQ(sign(chvch_cmp(fixed->data(), v_ab.data(), 4)), want_cv);
    }
    // Fixes the actual sign, since the loop above would also pass if both sides were wrong in the
    // same way.
    EXPECT_EQ(sign(chvch_cmp(c_ab_.data(), v_ab.data(), 4)), 1);
    // NaN is unordered for the key comparators.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const float nanf = std::numeric_limits<float>::quiet_NaN();
    const double one = 1.0;
    const float onef = 1.0f;
    EXPECT_EQ(real8_cmp(&nan, &one, 8), 0);
    EXPECT_EQ(real4_cmp(&onef, &nanf, 4), 0);
}

// The vectors are filled with 0xFF and 0x00, so bytes outside the number would always rank a above
// b. The result -1 for swapped operands and 0 for equal numbers shows that just the four
// big-endian bytes at offset 16 count.
TEST(KeyComparators, blob_references_order_by_their_file_number) {
    Bytes a(64, 0xFF);
    Bytes b(64, 0x00);
    store_be32(a.data() + 16, 0x00000100);
    store_be32(b.data() + 16, 0x000000FF);
    EXPECT_EQ(file_ref_cmp(a.data(), b.data(), 64), 1);
    EXPECT_EQ(file_ref_cmp(b.data(), a.data(), 64), -1);
    store_be32(b.data() + 16, 0x00000100);
    EXPECT_EQ(file_ref_cmp(a.data(), b.data(), 64), 0);
    // Read as signed, 0x80000000 would be negative and would sort before 0x00000100.
    store_be32(a.data() + 16, 0x80000000);  // unsigned
    EXPECT_EQ(file_ref_cmp(a.data(), b.data(), 64), 1);
}

class UnicodeComparison : public test::UnicodeTest {
  protected:
    // Runs even after a failed ASSERT, so both sequences are closed whether or not the test got as
    // far as opening them. They are closed before the base class tears down the engine state.
    void TearDown() override {
        Uni_CloseSequence(&plain_);
        Uni_CloseSequence(&no_case_);
        test::UnicodeTest::TearDown();
    }
    // The braces zero the members, so TearDown finds defined values in a sequence that was never
    // initialised.
    CollationSequence plain_{};
    CollationSequence no_case_{};
};

// The unicode lengths are in bytes: 4 covers two 16-bit units, and the one-letter texts fill the
// second unit with zero. Under plain_ a sorts before A; under no_case_ they are equal.
TEST_F(UnicodeComparison, under_a_sequence) {
    ASSERT_EQ(Uni_InitSequence(&plain_, "", 0), 0);
    ASSERT_EQ(Uni_OpenSequence(&plain_), 0);
    // 11 is the number of characters in the option text, without its closing zero.
    ASSERT_EQ(Uni_InitSequence(&no_case_, "IGNORE=CASE", 11), 0);
    ASSERT_EQ(Uni_OpenSequence(&no_case_), 0);
    const uint16_t a[2] = {'a', 0};
    const uint16_t upper_a[2] = {'A', 0};
    const uint16_t ab[2] = {'a', 'b'};
    EXPECT_EQ(sign(comp_test(T(kTypeUnicode, 4), a, T(kTypeUnicode, 4), upper_a, &plain_)), -1);
    EXPECT_EQ(comp_test(T(kTypeUnicode, 4), a, T(kTypeUnicode, 4), upper_a, &no_case_), 0);
    EXPECT_EQ(sign(comp_test(T(kTypeUnicode, 4), ab, T(kTypeUnicode, 4), a, &plain_)), 1);
    EXPECT_EQ(calc_error, 0);
    // unicode_cmp has no parameter for a sequence, so it must be set here before the call.
    cc.collation = &no_case_;
    EXPECT_EQ(unicode_cmp(upper_a, a, 4), 0);
    EXPECT_EQ(sign(unicode_cmp(ab, upper_a, 4)), 1);
    // Drops the pointer to the fixture's member before TearDown closes that sequence.
    cc.collation = nullptr;
}

}  // namespace
}  // namespace qx
