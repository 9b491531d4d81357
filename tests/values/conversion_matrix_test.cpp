/*
 * Tests the conversions between type codes, with chosen cases for single cells of the table and
 * with sweeps over the pairs of codes. Values travel as byte vectors: small helpers build them,
 * run() sends one through convert(), and check() compares code and bytes for a list of cases. A
 * result of 0 is a whole value, 12106 a cut one, and a negative code a failure. BlobConversions
 * adds an in-memory store for the long types, whose values are only references. The sweeps use
 * guard bytes or heap buffers of exact size, so that a write past the capacity is noticed.
 * Pictures, justification and hexadecimal mode live in cc and must be set before converting.
 */
#include "values/conversion_matrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/base/byte_order.h"
#include "common/time/date_time.h"
#include "tests/values/unicode_fixture.h"
#include "values/engine_state.h"

namespace qx {
namespace {

using Bytes = std::vector<uint8_t>;

// The length comes before the scale here, the other way round than in make_type_word, because most
// cases need no scale.
constexpr TypeWord T(uint32_t code, uint32_t length, uint32_t scale = 0) {
    return make_type_word(code, scale, length);
}

// Gives the bytes as they lie in memory, so integers and reals follow the byte order of the
// machine. The binaries in the cases are spelled out with the high byte first instead.
template <class V>
Bytes of(V v) {
    Bytes b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}
Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
// A literal with its embedded NULs (not the final one).
template <size_t N>
Bytes text(const char (&s)[N]) {
    // The array size keeps NULs inside the literal: "42\0" gives three bytes, where a std::string
    // made from it would stop after two. Only the NUL that the compiler adds is dropped.
    return Bytes(s, s + N - 1);
}
// A counted value is a 2-byte count in the machine's byte order followed by the bytes, with no
// terminator. The length in its type word includes the count, so "xy" needs 4.
Bytes varying(const std::string& s) {
    Bytes b = of(static_cast<uint16_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return b;
}
// No zero unit is added; a case that needs one lists it.
Bytes units(std::initializer_list<uint16_t> list) {
    Bytes b;
    for (uint16_t u : list) {
        const Bytes one = of(u);
        b.insert(b.end(), one.begin(), one.end());
    }
    return b;
}
std::string str(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// The value is the whole destination buffer, so bytes that the conversion left alone are compared
// as well.
struct Outcome {
    int32_t code;
    Bytes value;
};

class ConversionMatrix : public test::UnicodeTest {
  protected:
    // Converts into a destination of the type's length, pre-filled with `fill`.
    static Outcome run(TypeWord dest, TypeWord src, const Bytes& value, uint8_t fill = 0xEE) {
        Bytes out(type_length(dest), fill);
        // The indicator starts as neither 0 nor 1, so the check below shows that convert() itself
        // cleared it.
        uint8_t dest_null = 0x55;
        const uint8_t src_null = 0;
        const int32_t code = convert(dest, &dest_null, out.data(), src, &src_null, value.data());
        EXPECT_EQ(dest_null, 0);
        // The global error must agree with the returned code in each run, also for the cut warning
        // 12106 and for 0.
        EXPECT_EQ(calc_error, code);
        return {code, out};
    }
    void use_latin1() { ASSERT_EQ(set(charset_set_format, "8859-1.TXT"), 1); }
};

// Presence of a cell by source row, destination codes 1..20.
const char* const kPresence[20] = {
    "xxxxxxxxxxxxxxxx----", "xxxxxxxxxxxxxxxx----", "xxxxxxxxxxxxxxxx----", "xxxxxxxxxxxxxxxx----",
    "xxxxxxxxxxxxxxxx----", "xxxxxxxxxxxxxxxx----", "xxxxxxxxxxxxxxxx----", "xxxxxxxx-x-xxx------",
    "xxxxxxx-xx-xxx------", "xxxxxxxxxx-xxx------", "xxxxxxx---xxxx------", "xxxxxxxxxxxxxxxx----",
    "xxxxxxxxxxxxxxxx----", "xxxxxxxxxxxxxxxx----", "xxxxxxx---xxxxxx----", "xxxxxxx---xxxxxx----",
    "--------------------", "--------------------", "-xxxxxx-----------xx", "-xxxxxx-----------xx",
};

// Rows and columns stand for codes 1 to 20, hence the - 1 on both indexes. Rows and columns 17 and
// 18 are empty: these codes convert neither from nor to anything. The total is a second check on
// the drawing: ten full rows of 16 make 160, and the other rows add 12, 12, 13, 11, 13, 13, 8 and
// 8.
TEST(ConversionTable, holds_exactly_the_cells_of_the_presence_table) {
    int filled = 0;
    for (uint32_t s = 1; s <= 20; ++s)
        for (uint32_t d = 1; d <= 20; ++d) {
            const bool present = convfunc[convfunc_index(s, d)] != nullptr;
            EXPECT_EQ(present, kPresence[s - 1][d - 1] == 'x') << s << " -> " << d;
            filled += present;
        }
    EXPECT_EQ(filled, 250);
}

TEST_F(ConversionMatrix, null_and_missing_cells) {
    // A null source converts even where no cell exists, leaving the buffer alone.
    Bytes out(4, 0xEE);
    uint8_t dest_null = 0;
    const uint8_t src_null = 1;
    const Time t{1, 2, 3, 4};
    // Leftovers of an earlier conversion are planted to show that convert() resets both globals
    // even when the source is null.
    calc_warning = 12106;
    calc_error = -12131;
    EXPECT_EQ(convert(T(kTypeMoney, 4), &dest_null, out.data(), T(kTypeTime, 4), &src_null, &t), 0);
    EXPECT_EQ(dest_null, 1);
    EXPECT_EQ(out, Bytes(4, 0xEE));
    EXPECT_EQ(calc_warning, 0);
    EXPECT_EQ(calc_error, 0);

    // The same pair of types with a value present fails, because now a cell is needed. The calls
    // below do the same for the source codes 0 and CURSOR and for the destination GENERIC.
    EXPECT_EQ(run(T(kTypeMoney, 4), T(kTypeTime, 4), of(t)).code, -12131);
    EXPECT_EQ(run(T(kTypeInt, 4), T(0, 4), of(int32_t{1})).code, -12131);
    EXPECT_EQ(run(T(kTypeInt, 4), T(kTypeCursor, 4), of(int32_t{1})).code, -12131);
    EXPECT_EQ(run(T(kTypeGeneric, 4), T(kTypeInt, 4), of(int32_t{1})).code, -12131);
    int16_t error = 0;
    EXPECT_EQ(custom_convert(T(kTypeInt, 4), out.data(), T(kTypeInt, 4), out.data(), &error), 0);
}

struct Case {
    const char* what;
    TypeWord dest;
    TypeWord src;
    Bytes value;
    int32_t code;
    Bytes expected;  // empty: only the code is checked
};

// run is a protected member of the fixture, which a free function cannot name, so the test bodies
// pass it in. A function pointer carries no default arguments, hence the explicit fill below.
void check(const std::vector<Case>& cases,
           Outcome (*run)(TypeWord, TypeWord, const Bytes&, uint8_t)) {
    for (const Case& c : cases) {
        const Outcome o = run(c.dest, c.src, c.value, 0xEE);
        EXPECT_EQ(o.code, c.code) << c.what;
        // Cases with an empty expectation are those that fail, or whose bytes a test looks at
        // separately after the list.
        if (!c.expected.empty()) {
            EXPECT_EQ(o.value, c.expected) << c.what;
        }
    }
}

// Integers go into binaries with the high byte first: 258 is 00 00 01 02. A binary of 2 bytes
// keeps the front, 00 00, and warns; a longer one gets zeros behind. The other way the low end
// counts: 00 01 00 05 into a 2-byte integer gives 5 without a warning.
TEST_F(ConversionMatrix, integers_reals_and_binaries) {
    // NaN becomes 0 as an integer but true as a boolean, so the two destinations disagree about
    // it.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A binary of one byte reads as signed and one of two as unsigned: FF is -1, but FF FF is
    // 65535. Narrowing between signed integers is checked, so 40000 into 2 bytes gives -413, and a
    // single byte takes 255 but not -1. A WORD source is not checked: 65535 into 2 bytes becomes
    // -1. Sizes an integer cannot have give -12130 as source or destination, while a 3-byte binary
    // source gives -12135.
    check(
        {
            {"int to bin4", T(kTypeBin, 4), T(kTypeInt, 4), of(int32_t{258}), 0, {0, 0, 1, 2}},
            {"int to bin2 keeps the high bytes",
             T(kTypeBin, 2),
             T(kTypeInt, 4),
             of(int32_t{258}),
             12106,
             {0, 0}},
            {"int to bin6 zero-fills",
             T(kTypeBin, 6),
             T(kTypeInt, 2),
             of(int16_t{-2}),
             0,
             {0xFF, 0xFE, 0, 0, 0, 0}},
            {"int of size 3", T(kTypeBin, 4), T(kTypeInt, 3), Bytes(3), -12130, {}},
            {"bin FF FF is unsigned",
             T(kTypeInt, 4),
             T(kTypeBin, 2),
             {0xFF, 0xFF},
             0,
             of(int32_t{65535})},
            {"bin FF is signed", T(kTypeInt, 4), T(kTypeBin, 1), {0xFF}, 0, of(int32_t{-1})},
            {"bin of 3 bytes", T(kTypeInt, 4), T(kTypeBin, 3), {1, 2, 3}, -12135, {}},
            {"bin4 into 2 bytes keeps the low bytes",
             T(kTypeInt, 2),
             T(kTypeBin, 4),
             {0, 1, 0, 5},
             0,
             of(int16_t{5})},
            {"varbin to int",
             T(kTypeInt, 4),
             T(kTypeVarbin, 6),
             {4, 0, 0, 0, 1, 2},
             0,
             of(int32_t{258})},
            {"int to varbin",
             T(kTypeVarbin, 8),
             T(kTypeInt, 4),
             of(int32_t{258}),
             0,
             {4, 0, 0, 0, 1, 2, 0, 0}},
            {"smallint -1 into 1 byte", T(kTypeInt, 1), T(kTypeInt, 2), of(int16_t{-1}), -413, {}},
            {"smallint 255 into 1 byte",
             T(kTypeInt, 1),
             T(kTypeInt, 2),
             of(int16_t{255}),
             0,
             {0xFF}},
            {"int 300 into 2 bytes", T(kTypeInt, 2), T(kTypeInt, 4), of(int32_t{300}), 0,
             of(int16_t{300})},
            {"int 40000 into 2 bytes",
             T(kTypeInt, 2),
             T(kTypeInt, 4),
             of(int32_t{40000}),
             -413,
             {}},
            {"tinyint 255 into signed 1 byte", T(kTypeInt, 1), T(kTypeWord, 1), {0xFF}, 0, {0xFF}},
            {"widening is not checked", T(kTypeInt, 4), T(kTypeInt, 1), {0xFE}, 0, of(int32_t{-2})},
            {"int into 3 bytes", T(kTypeInt, 3), T(kTypeInt, 4), of(int32_t{1}), -12130, {}},
            {"double 1e300 into single", T(kTypeReal, 4), T(kTypeReal, 8), of(1.0e300), -413, {}},
            {"double 0 into single", T(kTypeReal, 4), T(kTypeReal, 8), of(0.0), 0, of(0.0f)},
            {"double 0.5 into single", T(kTypeReal, 4), T(kTypeReal, 8), of(0.5), 0, of(0.5f)},
            {"double to bin8",
             T(kTypeBin, 8),
             T(kTypeReal, 8),
             of(2.5),
             0,
             {0x40, 0x04, 0, 0, 0, 0, 0, 0}},
            {"bin4 to double", T(kTypeReal, 8), T(kTypeBin, 4), {0x3F, 0xC0, 0, 0}, 0, of(1.5)},
            {"bin2 to real", T(kTypeReal, 8), T(kTypeBin, 2), {0, 0}, -12135, {}},
            {"real truncates toward zero", T(kTypeInt, 4), T(kTypeReal, 8), of(-3.7), 0,
             of(int32_t{-3})},
            {"real beyond the range saturates", T(kTypeInt, 4), T(kTypeReal, 8), of(1.0e20), 0,
             of(std::numeric_limits<int32_t>::max())},
            {"NaN into an integer is 0", T(kTypeInt, 4), T(kTypeReal, 8), of(nan), 0,
             of(int32_t{0})},
            {"word 65535 into int2 unchecked", T(kTypeInt, 2), T(kTypeWord, 4), of(uint32_t{65535}),
             0, of(int16_t{-1})},
            {"word to real", T(kTypeReal, 8), T(kTypeWord, 4), of(uint32_t{4000000000u}), 0,
             of(4000000000.0)},
            {"boolean to int", T(kTypeInt, 2), T(kTypeBoolean, 1), {2}, 0, of(int16_t{2})},
            {"int to boolean", T(kTypeBoolean, 1), T(kTypeInt, 4), of(int32_t{-7}), 0, {1}},
            {"NaN is true", T(kTypeBoolean, 1), T(kTypeReal, 8), of(nan), 0, {1}},
            {"bin to boolean copies", T(kTypeBoolean, 1), T(kTypeBin, 1), {7}, 0, {7}},
            {"bin2 to boolean", T(kTypeBoolean, 1), T(kTypeBin, 2), {0, 1}, -12135, {}},
            {"boolean to bin", T(kTypeBin, 2), T(kTypeBoolean, 1), {1}, 0, {1, 0}},
        },
        run);
}

TEST_F(ConversionMatrix, dates_through_binaries) {
    const Date d{2002, 3, 4};
    const DateTime dt{{2002, 3, 4}, {5, 6, 7, 8}};
    const Outcome date_bin = run(T(kTypeBin, 4), T(kTypeDate, 4), of(d));
    EXPECT_EQ(date_bin.code, 0);
    // The year comes first with its high byte leading, 2002 being 07 D2, then month and day in one
    // byte each. The date and time form below continues with four single bytes.
    EXPECT_EQ(date_bin.value, (Bytes{0x07, 0xD2, 3, 4}));
    EXPECT_EQ(run(T(kTypeDate, 4), T(kTypeBin, 4), date_bin.value).value, of(d));

    const Outcome dt_bin = run(T(kTypeBin, 8), T(kTypeDatetime, 8), of(dt));
    EXPECT_EQ(dt_bin.value, (Bytes{0x07, 0xD2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(run(T(kTypeDatetime, 8), T(kTypeBin, 8), dt_bin.value).value, of(dt));

    // Ten bytes are the 2-byte count and the eight bytes of the value.
    const Outcome vbin = run(T(kTypeVarbin, 10), T(kTypeDatetime, 8), of(dt));
    EXPECT_EQ(Bytes(vbin.value.begin(), vbin.value.end()),
              (Bytes{8, 0, 0x07, 0xD2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(run(T(kTypeDatetime, 8), T(kTypeVarbin, 10), vbin.value).value, of(dt));

    EXPECT_EQ(run(T(kTypeTime, 8), T(kTypeTime, 4), of(Time{1, 2, 3, 4})).code, -12135);
    EXPECT_EQ(run(T(kTypeTime, 4), T(kTypeTime, 4), of(Time{1, 2, 3, 4})).value,
              of(Time{1, 2, 3, 4}));

    // A wrong size leaves the size that was required.
    Bytes out(4);
    const Bytes three{7, 0xD2, 3};
    uint32_t length = 4;
    // The cells are called directly here because they take the length by address and report
    // through it, which convert() does not show. A source of the wrong size gives -12135, a
    // destination of the wrong size -12130; in the second call the length goes in as 6 and comes
    // back as 8.
    EXPECT_EQ(bin_to_date(&length, 0, out.data(), 3, 0, three.data()), -12135);
    EXPECT_EQ(length, 4u);
    length = 6;
    EXPECT_EQ(bin_to_datetime(&length, 0, out.data(), 8, 0, dt_bin.value.data()), -12130);
    EXPECT_EQ(length, 8u);
}

TEST_F(ConversionMatrix, dates_through_text) {
    // One picture serves both directions: it lays out the text of a date and reads the text back.
    ASSERT_EQ(set(date_set_format, "YYYY-MM-DD"), 1);
    const Date d{2002, 3, 4};
    EXPECT_STREQ(reinterpret_cast<const char*>(
                     run(T(kTypeCstring, 12), T(kTypeDate, 4), of(d)).value.data()),
                 "2002-03-04");
    EXPECT_EQ(run(T(kTypeDate, 4), T(kTypeVarchar, 12), varying("2002-03-04")).value, of(d));
    EXPECT_EQ(run(T(kTypeDate, 4), T(kTypeChar, 10), text("2002-03-04")).value, of(d));
    // The text fits the picture, but there is no month 13, so the value is refused.
    EXPECT_EQ(run(T(kTypeDate, 4), T(kTypeCstring, 10), text("2002-13-04")).code, -10002);
    // Unsigned day numbers go through the signed cells.
    EXPECT_EQ(run(T(kTypeDate, 4), T(kTypeWord, 2), of(uint16_t{1})).value, of(Date{1, 1, 1}));
}

// A CHAR is padded with zero bytes. They turn into blanks on the way to a CSTRING, and trailing
// blanks of a CSTRING turn into zeros in a VARCHAR, whose count still includes them: "ab" with two
// blanks arrives with count 4. Between CHARs, losing nothing but padding still counts as a cut and
// gives 12106.
TEST_F(ConversionMatrix, text_cells) {
    // With 1 the text stands at the left and the padding follows; 0 puts the padding in front.
    cc.text_justification = 1;
    cc.date_justification = 1;
    // A CSTRING reserves its last byte for the NUL: "abcdef" into 4 bytes gives "abc". In the
    // roomy case the NUL ends the text at index 4 and stands in the last byte too, while the bytes
    // between keep their fill. Texts may be cut, but numbers may not: 123 into 2 characters is
    // refused with -413 and not shortened to 12.
    check(
        {
            {"char padding reappears as blanks", T(kTypeCstring, 10), T(kTypeChar, 4),
             text(std::string("ab\0\0", 4)), 0, text(std::string("ab  \0\xEE\xEE\xEE\xEE\0", 10))},
            {"cstring cut into char", T(kTypeChar, 4), T(kTypeCstring, 7), text("abcdef\0"), 12106,
             text("abcd")},
            {"char into a shorter char loses only padding", T(kTypeChar, 5), T(kTypeChar, 10),
             text(std::string("abc\0\0\0\0\0\0\0", 10)), 12106, text(std::string("abc\0\0", 5))},
            {"cstring into a shorter cstring", T(kTypeCstring, 4), T(kTypeCstring, 7),
             text("abcdef\0"), 12106, text(std::string("abc\0", 4))},
            {"integer into varchar", T(kTypeVarchar, 10), T(kTypeInt, 4), of(int32_t{42}), 0, {}},
            {"char into varchar keeps its zero bytes", T(kTypeVarchar, 8), T(kTypeChar, 4),
             text(std::string("ab\0\0", 4)), 0, text(std::string("\4\0ab\0\0\0\0", 8))},
            {"cstring blanks become zeros in varchar", T(kTypeVarchar, 6), T(kTypeCstring, 5),
             text(std::string("ab  \0", 5)), 0, text(std::string("\4\0ab\0\0", 6))},
            {"varchar cut", T(kTypeVarchar, 4), T(kTypeVarchar, 6), varying("abcd"), 12106,
             text(std::string("\2\0ab", 4))},
            {"integer left in char", T(kTypeChar, 5), T(kTypeInt, 2), of(int16_t{-42}), 0,
             text(std::string("-42\0\0", 5))},
            {"integer too long for char",
             T(kTypeChar, 2),
             T(kTypeInt, 4),
             of(int32_t{123}),
             -413,
             {}},
            {"bin copied into cstring",
             T(kTypeCstring, 4),
             T(kTypeBin, 2),
             {'A', 'B'},
             0,
             text(std::string("AB\0\0", 4))},
            {"varchar into cstring", T(kTypeCstring, 6), T(kTypeVarchar, 6), varying("xy"), 0, {}},
            {"boolean into cstring", T(kTypeCstring, 8), T(kTypeBoolean, 1), {1}, 0, {}},
            {"cstring into integer", T(kTypeInt, 4), T(kTypeCstring, 8), text(" 17 \0xyz"), 0,
             of(int32_t{17})},
            {"varchar into real", T(kTypeReal, 8), T(kTypeVarchar, 5), varying("2.5"), 0, of(2.5)},
            {"char into boolean", T(kTypeBoolean, 1), T(kTypeChar, 4), text("true"), 0, {1}},
        },
        run);
    // Only the count and the counted digits are compared, which leaves open what the bytes behind
    // them hold.
    const Outcome v = run(T(kTypeVarchar, 10), T(kTypeInt, 4), of(int32_t{42}));
    EXPECT_EQ(load_value<uint16_t>(v.value.data()), 2);
    EXPECT_EQ(str(Bytes(v.value.begin() + 2, v.value.begin() + 4)), "42");
    EXPECT_STREQ(reinterpret_cast<const char*>(
                     run(T(kTypeCstring, 6), T(kTypeVarchar, 6), varying("xy")).value.data()),
                 "xy");
}

TEST_F(ConversionMatrix, right_justification_pads_in_front) {
    cc.text_justification = 0;
    cc.pad_character = ' ';
    // "ab" in 4 bytes gets two blanks in front; with the other pad character, 42 in 5 bytes gets
    // three asterisks.
    EXPECT_EQ(run(T(kTypeChar, 4), T(kTypeCstring, 3), text("ab\0")).value, text("  ab"));
    cc.pad_character = '*';
    cc.date_justification = 0;
    EXPECT_EQ(run(T(kTypeChar, 5), T(kTypeInt, 4), of(int32_t{42})).value, text("***42"));
}

TEST_F(ConversionMatrix, hexadecimal_mode) {
    // In this mode a binary is written as two hexadecimal digits a byte, and a text going into a
    // binary is read as digits instead of being copied.
    cc.binary_as_hex = 1;
    cc.text_justification = 1;
    // An odd number of digits and a character that is no digit both give -12121. Lengths are
    // counted after decoding, so "0A0B" gives a VARBIN with count 2. Cuts fall between bytes:
    // three bytes need six digits, and a CSTRING of 6 has only five places beside its NUL, so it
    // holds "0102" and warns.
    check(
        {
            {"bin as digits", T(kTypeCstring, 10), T(kTypeBin, 2), {0x01, 0xAB}, 0, {}},
            {"odd digit count", T(kTypeBin, 2), T(kTypeCstring, 4), text("1ab\0"), -12121, {}},
            {"not a digit", T(kTypeBin, 2), T(kTypeCstring, 5), text("01ag\0"), -12121, {}},
            {"digits of either case",
             T(kTypeBin, 4),
             T(kTypeChar, 4),
             text("01aB"),
             0,
             {0x01, 0xAB, 0, 0}},
            {"decoded zero bytes stay",
             T(kTypeBin, 3),
             T(kTypeVarchar, 6),
             varying("0100"),
             0,
             {0x01, 0x00, 0x00}},
            {"digits cut", T(kTypeBin, 1), T(kTypeCstring, 5), text("0102\0"), 12106, {0x01}},
            {"count is the decoded length",
             T(kTypeVarbin, 6),
             T(kTypeChar, 4),
             text("0A0B"),
             0,
             {2, 0, 0x0A, 0x0B, 0, 0}},
            {"cstring keeps room for its NUL",
             T(kTypeCstring, 6),
             T(kTypeBin, 3),
             {1, 2, 3},
             12106,
             text(std::string("0102\0\0", 6))},
            {"bin as digits in char",
             T(kTypeChar, 6),
             T(kTypeBin, 2),
             {0xFE, 0x01},
             0,
             text(std::string("FE01\0\0", 6))},
            {"varbin as digits in varchar",
             T(kTypeVarchar, 8),
             T(kTypeVarbin, 4),
             {2, 0, 0xC, 0xD},
             0,
             text(std::string("\4\0"
                              "0C0D\0\xEE",
                              8))},
        },
        run);
    EXPECT_STREQ(reinterpret_cast<const char*>(
                     run(T(kTypeCstring, 10), T(kTypeBin, 2), {0x01, 0xAB}).value.data()),
                 "01AB");

    // Expansion in place works from the last byte backwards.
    Bytes buffer{0x12, 0xEF, 0x00, 0, 0, 0};
    uint32_t length = 6;
    // Source and destination are the same buffer. Byte i becomes the digits at 2i and 2i + 1, so
    // starting at the front would write the digits of 12 over EF before EF was read.
    EXPECT_EQ(bin_to_hex(&length, 0, buffer.data(), 3, 0, buffer.data()), 0);
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(str(buffer), "12EF00");
    // Five places hold two whole pairs; the third byte is left out altogether and does not leave a
    // single digit.
    length = 5;
    EXPECT_EQ(bin_to_hex(&length, 0, buffer.data(), 3, 0, Bytes{1, 2, 3}.data()), 12106);
    EXPECT_EQ(str(Bytes(buffer.begin(), buffer.begin() + 4)), "0102");
}

TEST_F(ConversionMatrix, unicode_through_the_character_set) {
    // Texts of single bytes reach Unicode through the character set, so it has to be loaded before
    // a byte such as E9 can be mapped.
    use_latin1();
    // The four characters and the zero unit fill the 10 bytes exactly.
    const Outcome u = run(T(kTypeUnicode, 10), T(kTypeChar, 4), text("caf\xE9"));
    EXPECT_EQ(u.code, 0);
    EXPECT_EQ(u.value, units({0x63, 0x61, 0x66, 0xE9, 0}));
    // This character is not in the set, so it is spelled as an escape of six characters instead of
    // being refused.
    EXPECT_STREQ(reinterpret_cast<const char*>(
                     run(T(kTypeCstring, 10), T(kTypeUnicode, 4), units({0x4E2D, 0})).value.data()),
                 "\\u4E2D");
    // The escape takes places 0 to 5 and the A place 6. The zero unit ends the text there, so
    // place 7 is the NUL and the B behind it is not converted.
    EXPECT_EQ(run(T(kTypeCstring, 10), T(kTypeUnicode, 8), units({0x4E2D, 0x41, 0, 0x42})).value[7],
              0);

    // Through the 256-byte text buffer.
    EXPECT_EQ(run(T(kTypeInt, 4), T(kTypeUnicode, 6), units({'4', '2', 0})).value, of(int32_t{42}));
    const Bytes wide(400, 0x4E);  // 200 units U+4E4E, 6 bytes each as text
    // Spelled as escapes, the units would need 1200 bytes, far beyond the text buffer. The result
    // is the refusal -413 with the destination untouched, not a number read from a cut text.
    const Outcome big = run(T(kTypeInt, 4), T(kTypeUnicode, 400), wide);
    EXPECT_EQ(big.code, -413);
    EXPECT_EQ(big.value, Bytes(4, 0xEE));
    // The number passes through text, and the units behind its two characters are filled with
    // zeros.
    const Outcome back = run(T(kTypeUnicode, 8), T(kTypeInt, 4), of(int32_t{-7}));
    EXPECT_EQ(back.code, 0);
    EXPECT_EQ(back.value, units({'-', '7', 0, 0}));

    // Between Unicode and binaries the units are written with the high byte first, whatever the
    // machine uses, and without the character set. An odd last byte makes no unit: 4E 2D 00 41 09
    // gives two units and the 09 is dropped. The byte FF has no mapping in the set loaded here,
    // which is an error and not a substitution.
    check(
        {
            {"unicode to bin is big-endian and zero-filled",
             T(kTypeBin, 6),
             T(kTypeUnicode, 6),
             units({0x4E2D, 0x41, 0}),
             0,
             {0x4E, 0x2D, 0, 0x41, 0, 0}},
            {"unicode to bin cut",
             T(kTypeBin, 3),
             T(kTypeUnicode, 4),
             units({0x4E2D, 0x41}),
             12106,
             {0x4E, 0x2D, 0}},
            {"bin to unicode",
             T(kTypeUnicode, 6),
             T(kTypeBin, 5),
             {0x4E, 0x2D, 0, 0x41, 9},
             0,
             units({0x4E2D, 0x41, 0})},
            {"unicode cut", T(kTypeUnicode, 4), T(kTypeUnicode, 6), units({1, 2, 3}), 12106,
             units({1, 2})},
            {"unmapped byte", T(kTypeUnicode, 8), T(kTypeCstring, 2), text("\xFF\0"), -12117, {}},
            {"unicode into char", T(kTypeChar, 6), T(kTypeUnicode, 6), units({0xE9, 'x', 0}), 0,
             text(std::string("\xE9x\0\0\0\0", 6))},
            {"unicode into varchar", T(kTypeVarchar, 6), T(kTypeUnicode, 6), units({'a', ' ', 0}),
             0, text(std::string("\2\0a\0\0\xEE", 6))},
            {"unicode into varbin",
             T(kTypeVarbin, 6),
             T(kTypeUnicode, 4),
             units({0x4E2D, 0x41}),
             0,
             {4, 0, 0x4E, 0x2D, 0, 0x41}},
        },
        run);
}

// A fake blob store: the reference's bytes 4-7 hold an index into `blobs`.
std::vector<std::string>& blobs() {
    // The reader is a plain function without any context argument, so the store has to be
    // reachable globally; being static, it also outlives a test.
    static std::vector<std::string> b;
    return b;
}
// On entry the length is the room at dest, on return the bytes left in the blob from offset on,
// even if fewer were copied. Reading "hello world" into 5 bytes copies "hello", sets the length to
// 11 and returns 12106. The offset must not exceed the size of the blob, or the unsigned
// difference wraps.
int16_t read_blob(const void* reference, uint32_t offset, void* dest, uint32_t* length) {
    const std::string& blob = blobs().at(load_be32(static_cast<const uint8_t*>(reference) + 4));
    const uint32_t rest = static_cast<uint32_t>(blob.size()) - offset;
    const uint32_t n = std::min(rest, *length);
    std::memcpy(dest, blob.data() + offset, n);
    // This must be worked out before the length is overwritten with the rest, because afterwards
    // the two would be equal.
    const bool cut = rest > *length;
    *length = rest;
    return cut ? 12106 : 0;
}
// Each byte first holds its own position, so a copy that is shifted or too short shows. The first
// field is a length with its high byte first; 62 is the 64 bytes without the field itself.
Bytes reference(uint32_t index, uint16_t field = 62) {
    Bytes r(64);
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(i);
    store_be16(r.data(), field);
    store_be32(r.data() + 4, index);
    return r;
}

class BlobConversions : public ConversionMatrix {
  protected:
    void SetUp() override {
        ConversionMatrix::SetUp();
        // Index 0 is a text, index 1 two bytes that are no readable text.
        blobs() = {"hello world", std::string("\x01\xAB", 2)};
        cc.blob_reader = read_blob;
    }
    void TearDown() override {
        // The store is static, so it is emptied here to keep one test's blobs from reaching the
        // next.
        blobs().clear();
        ConversionMatrix::TearDown();
    }
};

TEST_F(BlobConversions, references_copy_within_their_own_length) {
    const Outcome whole = run(T(kTypeLongchar, 64), T(kTypeLongbin, 64), reference(0));
    EXPECT_EQ(whole.code, 0);
    EXPECT_EQ(whole.value, reference(0));
    // A corrupt length field never reads past the 64 bytes.
    const Outcome corrupt = run(T(kTypeLongbin, 80), T(kTypeLongchar, 64), reference(0, 0xFFFF));
    EXPECT_EQ(corrupt.code, 0);
    // The field claims 65535 bytes, yet only the 64 of the reference are copied, and the 16 bytes
    // behind them keep their fill.
    EXPECT_EQ(Bytes(corrupt.value.begin(), corrupt.value.begin() + 64), reference(0, 0xFFFF));
    EXPECT_EQ(Bytes(corrupt.value.begin() + 64, corrupt.value.end()), Bytes(16, 0xEE));
    EXPECT_EQ(run(T(kTypeLongbin, 10), T(kTypeLongchar, 64), reference(0)).code, 12106);
}

TEST_F(BlobConversions, blob_text_cells) {
    // The eleven characters are cut to what each type can hold: 5 in a CHAR of 5, 5 and the NUL in
    // a CSTRING of 6, 5 behind the count in a VARCHAR of 7. A LONGBIN leaves the rest of its
    // destination as it was, while a LONGCHAR into a BIN fills up with zeros.
    check(
        {
            {"longchar into char cut", T(kTypeChar, 5), T(kTypeLongchar, 64), reference(0), 12106,
             text("hello")},
            {"longchar into cstring", T(kTypeCstring, 6), T(kTypeLongchar, 64), reference(0), 12106,
             text(std::string("hello\0", 6))},
            {"longchar into a roomy cstring",
             T(kTypeCstring, 14),
             T(kTypeLongchar, 64),
             reference(0),
             0,
             {}},
            {"longchar into varchar", T(kTypeVarchar, 7), T(kTypeLongchar, 64), reference(0), 12106,
             text(std::string("\5\0hello", 7))},
            {"longbin into bin",
             T(kTypeBin, 4),
             T(kTypeLongbin, 64),
             reference(1),
             0,
             {0x01, 0xAB, 0xEE, 0xEE}},
            {"longbin into varbin",
             T(kTypeVarbin, 6),
             T(kTypeLongbin, 64),
             reference(1),
             0,
             {2, 0, 0x01, 0xAB, 0xEE, 0xEE}},
            {"longchar into bin", T(kTypeBin, 13), T(kTypeLongchar, 64), reference(0), 0,
             text(std::string("hello world\0\0", 13))},
        },
        run);
    EXPECT_STREQ(reinterpret_cast<const char*>(
                     run(T(kTypeCstring, 14), T(kTypeLongchar, 64), reference(0)).value.data()),
                 "hello world");
    cc.binary_as_hex = 1;
    EXPECT_STREQ(reinterpret_cast<const char*>(
                     run(T(kTypeCstring, 8), T(kTypeLongbin, 64), reference(1)).value.data()),
                 "01AB");
    // Digits from a blob are followed by one NUL that the count leaves out; the byte after it is
    // untouched.
    EXPECT_EQ(run(T(kTypeVarchar, 8), T(kTypeLongbin, 64), reference(1)).value,
              text(std::string("\4\0"
                               "01AB\0\xEE",
                               8)));
    blobs()[0] = "0A0B";
    EXPECT_EQ(run(T(kTypeVarbin, 6), T(kTypeLongchar, 64), reference(0)).value,
              (Bytes{2, 0, 0x0A, 0x0B, 0, 0}));
    // A cut text of digits decodes in whole pairs.
    blobs()[0] = "0A0B0C";
    // A BIN of 3 bytes has room for the three characters "0A0". They make one whole pair, so the
    // result is 0A with zeros behind it, and the odd digit does not cause the error for bad
    // digits.
    const Outcome cut = run(T(kTypeBin, 3), T(kTypeLongchar, 64), reference(0));
    EXPECT_EQ(cut.code, 12106);
    EXPECT_EQ(cut.value, (Bytes{0x0A, 0, 0}));
    // Without a reader there is no way to the blob, and the cell reports that with a code of its
    // own instead of an empty value.
    cc.blob_reader = nullptr;
    EXPECT_EQ(run(T(kTypeChar, 5), T(kTypeLongchar, 64), reference(0)).code, -10015);
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

// A valid value of each source code (index = code).
Bytes sample(uint32_t code) {
    // The four bytes of the binaries form a valid date and can equally be read as an integer or a
    // single real, so one sample suits destinations of that size. The decimal types hold their
    // digits two to a byte: 04 20 with scale 1 is 42.0.
    switch (code) {
        case kTypeUnicode:
            return units({'4', '2', 0});
        case kTypeBin:
            return {0x07, 0xD2, 3, 4};
        case kTypeVarbin:
            return {4, 0, 0x07, 0xD2, 3, 4};
        case kTypeObjname:
        case kTypeCstring:
            return text("42\0");
        case kTypeChar:
            return text("42\0\0");
        case kTypeVarchar:
            return varying("42");
        case kTypeTime:
            return of(Time{1, 2, 3, 4});
        case kTypeDate:
            return of(Date{2002, 3, 4});
        case kTypeDatetime:
            return of(DateTime{{2002, 3, 4}, {5, 6, 7, 8}});
        case kTypeBoolean:
            return {1};
        case kTypeWord:
            return of(uint32_t{42});
        case kTypeInt:
            return of(int32_t{42});
        case kTypeReal:
            return of(42.0);
        case kTypeMoney:
        case kTypeDecimal:
            return {0x00, 0x00, 0x04, 0x20};
        default:
            return reference(0);
    }
}

// Only the bytes behind the capacity are checked. Many of these sizes are refused or cut the
// value, and either is fine here as long as nothing is written outside. Both settings of the
// hexadecimal mode are run because they give the text and binary cells different lengths to write.
TEST_F(BlobConversions, no_cell_writes_beyond_its_capacity) {
    use_latin1();
    ASSERT_EQ(set(date_set_format, "YYYY-MM-DD"), 1);
    blobs()[0] = "42";
    for (int hex = 0; hex < 2; ++hex) {
        cc.binary_as_hex = static_cast<uint8_t>(hex);
        for (uint32_t s = 1; s <= 20; ++s)
            for (uint32_t d = 1; d <= 20; ++d) {
                const ConversionCell cell = convfunc[convfunc_index(s, d)];
                if (cell == nullptr) continue;
                const Bytes value = sample(s);
                const int32_t scale = (s == kTypeMoney || s == kTypeDecimal) ? 1 : 0;
                // Texts and binaries at every small capacity; fixed types at their sizes.
                std::vector<uint32_t> capacities;
                // This relies on the codes of the texts and binaries being the lowest ones, up to
                // VARCHAR. Their sizes start at 0, where not even a NUL or a count fits.
                if (d <= kTypeVarchar)
                    for (uint32_t c = 0; c <= 24; ++c) capacities.push_back(c);
                else if (d == kTypeTime || d == kTypeDate)
                    capacities = {4};
                else if (d == kTypeDatetime)
                    capacities = {8};
                else if (d == kTypeBoolean)
                    capacities = {1};
                else if (d == kTypeWord || d == kTypeInt)
                    capacities = {1, 2, 4};
                else if (d == kTypeReal)
                    capacities = {4, 8};
                else if (d == kTypeMoney || d == kTypeDecimal)
                    capacities = {2, 4, 8};
                else
                    capacities = {8, 64};
                for (uint32_t capacity : capacities) {
                    // Sixteen guard bytes follow the capacity and must still hold A5 afterwards.
                    // They also give the cell a valid address when the capacity is 0.
                    Bytes out(capacity + 16, 0xA5);
                    // The cell may change the length, so it gets a variable of its own and the
                    // check goes on using capacity.
                    uint32_t length = capacity;
                    cell(&length, 0, out.data(), static_cast<uint32_t>(value.size()), scale,
                         value.data());
                    EXPECT_EQ(Bytes(out.begin() + capacity, out.end()), Bytes(16, 0xA5))
                        << s << " -> " << d << " capacity " << capacity << " hex " << hex;
                }
            }
    }
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

// A value of exactly its length on the heap, so that the sanitizer sees any byte
// written or read past it.
struct ExactBuffer {
    explicit ExactBuffer(const Bytes& value) : size(value.size()), bytes(new uint8_t[size]) {
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // 0 bytes.
        if (size > 0) std::memcpy(bytes.get(), value.data(), size);
    }
    Bytes value() const { return Bytes(bytes.get(), bytes.get() + size); }
    // The size has to stay declared before the buffer: members are initialised in this order, and
    // the allocation uses it.
    size_t size;
    std::unique_ptr<uint8_t[]> bytes;
};

// The decimal samples are written with one place after the point, so their type words must say so
// on both sides: 00 00 00 42 means 4.2.
int32_t scale_of(uint32_t code) {
    return code == kTypeMoney || code == kTypeDecimal ? 1 : 0;
}

struct Converted {
    int32_t code;
    Bytes value;
};

// Converts a source of exactly its length into a destination of exactly `capacity`.
Converted convert_exact(uint32_t dest, uint32_t capacity, uint32_t source, const Bytes& value) {
    // Both buffers are on the heap without spare bytes. Unlike run(), this checks neither the null
    // indicator nor the global error, so a sweep can look at refusals freely.
    ExactBuffer in(value);
    ExactBuffer out(Bytes(capacity, 0));  // blob cells leave the rest as it was
    uint8_t dest_null = 0;
    const uint8_t src_null = 0;
    const int32_t code =
        convert(make_type_word(dest, scale_of(dest), capacity), &dest_null, out.bytes.get(),
                make_type_word(source, scale_of(source), in.size), &src_null, in.bytes.get());
    return {code, out.value()};
}

// The text and the binary form of a value of each destination code, under the pictures
// the test sets: text sources spell it, binary sources hold it.
std::string text_of(uint32_t dest) {
    // The date and time texts suit the pictures that the sweep sets; with other pictures they
    // would be refused.
    switch (dest) {
        case kTypeTime:
            return "01:02:03";
        case kTypeDate:
            return "2002-03-04";
        case kTypeDatetime:
            return "2002-03-04 05:06:07";
        case kTypeBoolean:
            return "true";
        case kTypeMoney:
        case kTypeDecimal:
            return "4.2";
        default:
            return "42";
    }
}
Bytes binary_of(uint32_t dest) {
    switch (dest) {
        case kTypeTime:
            return {1, 2, 3, 4};
        case kTypeDatetime:
            return {0x07, 0xD2, 3, 4, 5, 6, 7, 8};
        case kTypeBoolean:
            return {1};
        case kTypeWord:
        case kTypeInt:
            return {0, 0, 0, 42};
        case kTypeReal:
            // This is 42.0 as a double with the high byte first, matching the 42 in the texts and
            // integers.
            return {0x40, 0x45, 0, 0, 0, 0, 0, 0};
        case kTypeMoney:
        case kTypeDecimal:
            // The last two digits with scale 1 read 4.2, the same value that text_of() spells for
            // these types.
            return {0x00, 0x00, 0x00, 0x42};
        default:
            return {0x07, 0xD2, 3, 4};
    }
}

// A value of the source code that converts into the destination code.
Bytes source_for(uint32_t source, uint32_t dest) {
    const std::string t = text_of(dest);
    switch (source) {
        // No zero unit is added, so the cells have to stop at the length of the source.
        case kTypeUnicode: {
            Bytes u;
            for (char c : t) {
                const Bytes one = of(static_cast<uint16_t>(static_cast<unsigned char>(c)));
                u.insert(u.end(), one.begin(), one.end());
            }
            return u;
        }
        case kTypeBin:
            return binary_of(dest);
        case kTypeVarbin: {
            const Bytes b = binary_of(dest);
            Bytes v = of(static_cast<uint16_t>(b.size()));
            v.insert(v.end(), b.begin(), b.end());
            return v;
        }
        case kTypeObjname:
        case kTypeCstring:
            // The NUL is appended as a character of the string, so it counts in the length of the
            // value.
            return text(t + std::string(1, '\0'));
        case kTypeChar:
            return text(t);
        case kTypeVarchar:
            return varying(t);
        case kTypeReal:  // seconds from day 0 for a TIMESTAMP
            // 86400 seconds a day times 731000 days lies in the year 2002, well within the range
            // of dates; 42 seconds would still be on day 0.
            return of(dest == kTypeDatetime ? 86400.0 * 731000 : 42.0);
        default:
            return sample(source);
    }
}

// The size of a whole value of the fixed types; 0 for texts and binaries, whose values
// have the size of the smallest destination that takes them.
uint32_t fixed_size(uint32_t dest) {
    switch (dest) {
        case kTypeBoolean:
            return 1;
        case kTypeTime:
        case kTypeDate:
        case kTypeWord:
        case kTypeInt:
            return 4;
        case kTypeDatetime:
        // Reals and decimals can be smaller too; taking 8 here makes the size one byte short 7,
        // which no real has.
        case kTypeReal:
        case kTypeMoney:
        case kTypeDecimal:
            return 8;
        case kTypeLongbin:
        case kTypeLongchar:
            return 64;
        default:
            return 0;
    }
}

// Only zeros at the end go, from a copy; zeros inside the value stay.
Bytes trimmed(Bytes b) {
    while (!b.empty() && b.back() == 0) b.pop_back();
    return b;
}

// What a value of the destination code holds, to compare values of two sizes: a text
// without its NUL end or NUL padding, a counted value by its count, a binary without
// zero bytes around it, any other value as printed into a CSTRING.
Bytes content(uint32_t dest, const Bytes& v) {
    const size_t n = v.size();
    switch (dest) {
        case kTypeUnicode: {
            // Halving the size leaves out an odd last byte, so a destination cut in the middle of
            // a unit is not read past its end.
            size_t units = 0;
            while (units < n / 2 && load_value<uint16_t>(v.data() + 2 * units) != 0) ++units;
            return Bytes(v.begin(), v.begin() + 2 * units);
        }
        case kTypeBin: {
            // Decimals stand at the end of a binary, everything else at its start.
            const Bytes b = trimmed(v);
            // Zeros are taken off both ends, so 00 00 42 and 42 00 00 compare as equal. Without
            // this, one value in a small and in a large binary would look like two.
            return Bytes(std::find_if(b.begin(), b.end(), [](uint8_t c) { return c != 0; }),
                         b.end());
        }
        case kTypeChar:
            return trimmed(v);
        case kTypeObjname:
        case kTypeCstring:
            return Bytes(v.begin(), std::find(v.begin(), v.end(), uint8_t{0}));
        case kTypeVarbin:
        case kTypeVarchar: {
            // With fewer than two bytes there is not even a count to read.
            if (n < 2) return {};
            // The count is limited to the bytes present, so a wrong one shows up as a failed
            // comparison and not as a read past the buffer.
            const size_t count = std::min<size_t>(load_value<uint16_t>(v.data()), n - 2);
            const Bytes body(v.begin() + 2, v.begin() + 2 + count);
            // Zeros at the end of a VARCHAR are padding, those of a VARBIN belong to the value.
            return dest == kTypeVarchar ? trimmed(body) : body;
        }
        case kTypeLongbin:
        case kTypeLongchar:
            return v;
        default: {
            // An empty fixed value gets a text of its own, so it cannot pass for a printed value.
            if (n == 0) return text("no value");
            char printed[128] = {};
            uint8_t dest_null = 0;
            const uint8_t src_null = 0;
            const int32_t code =
                convert(make_type_word(kTypeCstring, 0, sizeof printed), &dest_null, printed,
                        make_type_word(dest, scale_of(dest), static_cast<uint32_t>(n)), &src_null,
                        v.data());
            // A value that cannot be printed turns into its code as text: the comparison then
            // fails with a readable reason, or matches if both sizes fail alike.
            return code == 0 ? text(std::string(printed)) : text("code " + std::to_string(code));
        }
    }
}

// A cut value holds the front of the whole one; decimals cut into binaries keep their
// low-order digits, the back.
bool is_part_of(uint32_t dest, const Bytes& cut, const Bytes& whole) {
    // This has to come first, because std::equal reads as many bytes of whole as cut has.
    if (cut.size() > whole.size()) return false;
    const bool front = std::equal(cut.begin(), cut.end(), whole.begin());
    const bool back = std::equal(cut.rbegin(), cut.rend(), whole.rbegin());
    // For the whole value 01 02 03, a cut 01 02 passes for any type, but 02 03 only for the
    // binaries. An empty cut passes as the front of anything.
    return front || ((dest == kTypeBin || dest == kTypeVarbin) && back);
}

// Refusals of a destination that is too short: -413, or for a size the fixed type does
// not have at all (an integer of 3 bytes, a real of 7) the cell's documented size code.
bool is_refusal(uint32_t dest, int32_t code) {
    if (code == -413) return true;
    // For texts and binaries these size codes do not count as refusals, since any length is a
    // possible size for them.
    return fixed_size(dest) != 0 && (code == -12130 || code == -12135 || code == -12138);
}

std::string dump(const Bytes& b) {
    std::string out;
    // Two digits, the blank and the NUL fill the four bytes.
    char x[4];
    for (uint8_t c : b) {
        std::snprintf(x, sizeof x, "%02X ", c);
        out += x;
    }
    return out;
}

// For each cell the sweep finds a size that takes the value whole, converts once more with ample
// room to confirm it, and then takes one byte away. The short destination may warn and hold a part
// of the value, report 0 if it still holds all of it, or refuse.
TEST_F(BlobConversions, a_destination_one_byte_short_refuses_or_holds_a_shorter_value) {
    use_latin1();
    ASSERT_EQ(set(date_set_format, "YYYY-MM-DD"), 1);
    ASSERT_EQ(set(time_set_format, "hh:mm:ss"), 1);
    for (int hex = 0; hex < 2; ++hex) {
        cc.binary_as_hex = static_cast<uint8_t>(hex);
        for (uint32_t s = 1; s <= kConversionCodes; ++s)
            for (uint32_t d = 1; d <= kConversionCodes; ++d) {
                if (convfunc[convfunc_index(s, d)] == nullptr) continue;
                // The long types only carry a reference, so the text that suits the destination
                // has to be put into the store before the source is used.
                blobs()[0] = text_of(d);
                const std::string what =
                    std::to_string(s) + " -> " + std::to_string(d) + (hex ? " hex" : "");
                const Bytes value = source_for(s, d);
                // Every smaller destination of a text or binary is tried on the way.
                uint32_t size = fixed_size(d);
                // The first size that gives 0 ends the search; a cut with 12106 does not. A size
                // of 0 cannot end it, because size would stay 0, so the sizes found are at least
                // 1.
                for (uint32_t c = 0; size == 0 && c <= 256; ++c)
                    if (convert_exact(d, c, s, value).code == 0) size = c;
                // For texts and binaries 256 bytes leave plenty of room. If the smaller size had
                // silently lost something, its content would differ from this one.
                const Converted roomy = convert_exact(d, fixed_size(d) != 0 ? size : 256, s, value);
                const Converted whole = convert_exact(d, size, s, value);
                if (whole.code != 0 || roomy.code != 0) {
                    ADD_FAILURE() << what << ": the value gives " << whole.code << " in " << size
                                  << " bytes";
                    // Without a whole value there is nothing to compare with, and size may still
                    // be 0, from which size - 1 would wrap.
                    continue;
                }
                const Bytes expected = content(d, whole.value);
                EXPECT_EQ(expected, content(d, roomy.value)) << what << ": a cut taken as whole";

                const Converted cut = convert_exact(d, size - 1, s, value);
                if (cut.code == 12106) {
                    const Bytes got = content(d, cut.value);
                    EXPECT_TRUE(is_part_of(d, got, expected))
                        << what << " cut " << dump(got) << " whole " << dump(expected);
                } else if (cut.code == 0) {
                    // A short destination may claim full success only if its content equals the
                    // whole value, as with a fixed type whose value also fits into fewer bytes.
                    EXPECT_EQ(content(d, cut.value), expected) << what;
                } else {
                    EXPECT_TRUE(is_refusal(d, cut.code)) << what << ": " << cut.code;
                }
            }
    }
}

// The text cells into dates refused nothing and stored the whole value.
TEST_F(ConversionMatrix, text_into_a_short_date_or_time_is_refused) {
    use_latin1();
    ASSERT_EQ(set(date_set_format, "MM/DD/YYYY"), 1);
    ASSERT_EQ(set(time_set_format, "hh:mm"), 1);
    // Each capacity is below the size of its type, with one case for each kind of text source.
    const struct {
        uint32_t dest;
        uint32_t capacity;
        uint32_t source;
        Bytes value;
    } cases[] = {
        {kTypeTime, 3, kTypeCstring, text("12:00\0")},
        {kTypeDate, 2, kTypeChar, text("03/07/2003")},
        {kTypeDatetime, 7, kTypeVarchar, varying("03/07/2003 12:00")},
        {kTypeTime, 3, kTypeUnicode, units({'1', '2', ':', '0', '0'})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(convert_exact(c.dest, c.capacity, c.source, c.value).code, -413)
            << c.source << " -> " << c.dest;
        // The same text into the full size succeeds, which shows that the refusal came from the
        // size and not from the text or the picture.
        EXPECT_EQ(convert_exact(c.dest, fixed_size(c.dest), c.source, c.value).code, 0)
            << c.source << " -> " << c.dest;
    }
}

// The cells of these sources read their fixed size whatever the length says.
TEST_F(BlobConversions, a_source_shorter_than_its_fixed_size_is_refused) {
    ASSERT_EQ(set(date_set_format, "YYYY-MM-DD"), 1);
    // The lengths are below the fixed size of the source, down to empty values. With exact heap
    // buffers, a cell that read its full size anyway would be caught by the sanitizer.
    const struct {
        uint32_t source;
        Bytes value;
        uint32_t dest;
        uint32_t capacity;
    } cases[] = {
        {kTypeTime, {1, 2, 3}, kTypeChar, 16},
        {kTypeDate, {}, kTypeCstring, 16},
        {kTypeDatetime, Bytes(7, 1), kTypeInt, 4},
        {kTypeBoolean, {}, kTypeInt, 4},
        {kTypeLongchar, Bytes(63, 0), kTypeChar, 16},
        {kTypeLongbin, Bytes(2, 0), kTypeLongchar, 64},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(convert_exact(c.dest, c.capacity, c.source, c.value).code, -12130)
            << c.source << " -> " << c.dest;
        // The value is filled up with zeros to the full size. It need not be a valid date or blob
        // reference then, so any result is accepted except the code for a wrong size.
        Bytes whole = c.value;
        whole.resize(fixed_size(c.source), 0);
        EXPECT_NE(convert_exact(c.dest, c.capacity, c.source, whole).code, -12130)
            << c.source << " -> " << c.dest;
    }
}

}  // namespace
}  // namespace qx
