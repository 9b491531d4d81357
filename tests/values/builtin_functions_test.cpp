// The built-in functions of class 6.
#include <cstring>
#include <string>

#include "common/time/date_time.h"
#include "common/memory/server_memory.h"
#include "tests/values/unicode_fixture.h"
#include "values/blob_reference.h"
#include "values/builtin_functions.h"
#include "values/calc.h"
#include "values/unicode/collation.h"
#include "values/date_time_text.h"

namespace qx::test {
namespace {

constexpr TypeWord kInt4 = make_type_word(kTypeInt, 0, 4);

// Keeps one collation sequence that starts out empty and is opened only by a test that calls
// sequence(). Other tests pass a null sequence to the calls.
class BuiltinTest : public UnicodeTest {
  protected:
    void TearDown() override {
        // The collation pointer is null until the sequence has been opened, so it tells whether
        // there is anything to close. Closing comes before the base class teardown, in the reverse
        // order of setup.
        if (sequence_.collation != nullptr) Uni_CloseSequence(&sequence_);
        UnicodeTest::TearDown();
    }
    // Initialises before opening, as the two steps build on each other. The returned pointer
    // refers to the fixture's member and must not be used after the test ends.
    CollationSequence* sequence() {
        EXPECT_EQ(Uni_InitSequence(&sequence_, "", 0), 0);
        EXPECT_EQ(Uni_OpenSequence(&sequence_), 0);
        return &sequence_;
    }
    CollationSequence sequence_{};
};

// A VARCHAR value of the given capacity.
struct Varchar {
    std::vector<uint8_t> bytes;
    // Without a capacity the buffer fits the text exactly, so "ab" takes 4 bytes. An empty text
    // with capacity 10 takes 12 bytes and serves as a result buffer.
    explicit Varchar(const std::string& text, uint32_t capacity = 0)
        : bytes(2 + std::max<size_t>(capacity, text.size()), 0) {
        store_value<uint16_t>(bytes.data(), static_cast<uint16_t>(text.size()));
        std::memcpy(bytes.data() + 2, text.data(), text.size());
    }
    // The length in the type word includes the two count bytes, so the room for characters is
    // always two less.
    TypeWord type() const {
        return make_type_word(kTypeVarchar, 0, static_cast<uint32_t>(bytes.size()));
    }
    // Takes as many characters as the count says, which leaves out unused capacity behind them.
    std::string text() const {
        return std::string(reinterpret_cast<const char*>(bytes.data() + 2),
                           load_value<uint16_t>(bytes.data()));
    }
};

// Builds an operator word of the built-in class; the operand count must agree with the use of
// unary_calc or binary_calc.
OperatorWord bi(uint32_t opcode, uint32_t operands) {
    return make_operator(kClassBuiltin, opcode, operands);
}

TEST_F(BuiltinTest, concatenation_treats_null_as_empty) {
    // The null operand carries real text, so "zz" would appear in the result if its null flag were
    // ignored.
    const Varchar ab("ab"), null_text("zz");
    Varchar r("", 10);
    // Starts at a value that is neither null nor not null, which proves that the call sets the
    // flag itself.
    uint8_t result_null = 0xEE;
    EXPECT_EQ(binary_calc(bi(kBiConcat, 2), r.type(), &result_null, r.bytes.data(), ab.type(), 0,
                          ab.bytes.data(), null_text.type(), 1, null_text.bytes.data(), nullptr),
              0);
    EXPECT_EQ(result_null, 0);
    EXPECT_EQ(r.text(), "ab");
    // Two nulls still give an empty text that is not null. The flag 2 counts as null just as 1
    // does.
    EXPECT_EQ(
        binary_calc(bi(kBiConcat, 2), r.type(), &result_null, r.bytes.data(), null_text.type(), 1,
                    null_text.bytes.data(), null_text.type(), 2, null_text.bytes.data(), nullptr),
        0);
    EXPECT_EQ(result_null, 0);
    EXPECT_EQ(r.text(), "");
    EXPECT_EQ(null_text.text(), "zz");  // operands untouched
}

TEST_F(BuiltinTest, greatest_least_and_null_replacement) {
    struct Case {
        uint32_t opcode;
        int32_t a, b;
        uint8_t na, nb;
        uint8_t expected_null;
        int32_t expected;
    };
    // A null operand makes the greatest value null and leaves the result at -1. The replacement
    // function returns the second operand when the first is null, so null and 7 give 7. If both
    // are null, the second operand's flag is passed on: flags 1 and 2 give 2.
    const Case cases[] = {
        {kBiGreatest, 3, 3, 0, 0, 0, 3},  {kBiLeast, 2, 5, 0, 0, 0, 2},
        {kBiGreatest, 9, 4, 0, 0, 0, 9},  {kBiLeast, 9, 4, 0, 0, 0, 4},
        {kBiGreatest, 9, 4, 1, 0, 1, -1}, {kBiNvl, 0, 7, 1, 0, 0, 7},
        {kBiNvl, 5, 7, 0, 0, 0, 5},       {kBiNvl, 5, 7, 1, 2, 2, -1},
    };
    for (const Case& c : cases) {
        int32_t r = -1;
        uint8_t result_null = 0xEE;
        binary_calc(bi(c.opcode, 2), kInt4, &result_null, &r, kInt4, c.na, &c.a, kInt4, c.nb, &c.b,
                    nullptr);
        EXPECT_EQ(calc_error, 0);
        EXPECT_EQ(result_null, c.expected_null) << c.opcode << " " << c.a << " " << c.b;
        EXPECT_EQ(r, c.expected) << c.opcode << " " << c.a << " " << c.b;
    }
    // greatest(3, 3) takes the second operand: tell them apart by their bytes.
    const uint8_t x[4] = {'a', 'b', 0, 0}, y[2] = {'a', 'b'};
    uint8_t r[4];
    std::memset(r, 0xEE, sizeof r);
    uint8_t result_null = 0;
    binary_calc(bi(kBiGreatest, 2), make_type_word(kTypeChar, 0, 4), &result_null, r,
                make_type_word(kTypeChar, 0, 4), 0, x, make_type_word(kTypeChar, 0, 2), 0, y,
                nullptr);
    EXPECT_EQ(std::memcmp(r, "ab\0\0", 4), 0);  // the 2-byte second, zero-filled
}

// Strips characters from one end as long as they belong to the set, in whatever order they stand
// there.
TEST_F(BuiltinTest, trims) {
    struct Case {
        uint32_t opcode;
        std::string text, set;
        uint32_t capacity;
        std::string expected;
    };
    // Zero bytes and blanks are treated alike in the text and in the set: a blank in the set
    // removes trailing zeros, and a zero removes trailing blanks. In "abxy" with a zero behind it,
    // that zero goes first although the set does not name it, and then y and x follow. Literals
    // containing zeros need an explicit length, or the string would end at the first one.
    const Case cases[] = {
        {kBiLtrim, "xxab", "x", 10, "ab"},
        {kBiRtrim, std::string("ab\0\0", 4), std::string(" "), 10, "ab"},
        {kBiRtrim, "abyy", std::string("y\0", 2), 10, "ab"},  // zero set bytes read as blanks
        {kBiRtrim, "ab  ", std::string("\0", 1), 10, "ab"},
        {kBiLtrim, "xyxzab", "yx", 10, "zab"},  // any character of a longer set
        {kBiRtrim, std::string("abxy\0", 5), "yx", 10, "ab"},
        {kBiLtrim, "xxabcdef", "x", 3, "abc"},  // cut to the capacity
    };
    for (const Case& c : cases) {
        const Varchar text(c.text), set(c.set);
        Varchar r("", c.capacity);
        uint8_t result_null = 0xEE;
        // The return value is 0 even for the row that is cut to its capacity, so a shortened trim
        // result carries no warning.
        EXPECT_EQ(binary_calc(bi(c.opcode, 2), r.type(), &result_null, r.bytes.data(), text.type(),
                              0, text.bytes.data(), set.type(), 0, set.bytes.data(), nullptr),
                  0);
        EXPECT_EQ(result_null, 0);
        EXPECT_EQ(r.text(), c.expected) << c.text << " / " << c.set;
    }
}

TEST_F(BuiltinTest, case_functions_on_char_and_varchar) {
    struct Case {
        uint32_t opcode;
        const char* text;
        const char* expected;
    };
    // A letter is raised when it follows something that is not part of a word, so the hyphen
    // starts a new word in "World-Wide". A digit does belong to a word, which is why "1st" stays
    // as it is.
    const Case cases[] = {{kBiInitcap, "hello world-wide", "Hello World-Wide"},
                          {kBiInitcap, "1st", "1st"},
                          {kBiUpper, "MiXed 9", "MIXED 9"},
                          {kBiLower, "MiXed 9", "mixed 9"}};
    for (const Case& c : cases) {
        const uint32_t n = static_cast<uint32_t>(std::strlen(c.text));
        const TypeWord t = make_type_word(kTypeChar, 0, n);
        // CHAR has no count, so the result must be as long as the operand, and the question marks
        // have to be overwritten in full.
        std::string r(n, '?');
        uint8_t result_null;
        EXPECT_EQ(unary_calc(bi(c.opcode, 1), t, &result_null, r.data(), t, 0, c.text, nullptr), 0);
        EXPECT_EQ(r, c.expected);
    }
    const Varchar v("abc"), small("", 2);
    Varchar r = small;
    uint8_t result_null;
    EXPECT_EQ(unary_calc(bi(kBiUpper, 1), r.type(), &result_null, r.bytes.data(), v.type(), 0,
                         v.bytes.data(), nullptr),
              0);
    EXPECT_EQ(r.text(), "AB");  // the count cut to the result's capacity
    const int32_t i = 5;
    // Case functions apply to text; an integer is refused before any result is written.
    EXPECT_EQ(unary_calc(bi(kBiUpper, 1), kInt4, &result_null, &r, kInt4, 0, &i, nullptr),
              kCalcNotImplemented);
}

TEST_F(BuiltinTest, character_codes_and_lengths) {
    uint8_t result_null;
    const char text[6] = {'a', 'b', ' ', ' ', ' ', ' '};
    uint16_t code = 0;
    // Where char is signed this byte is negative, so widening it directly would give 0xFFE9. The
    // code must be the unsigned value 0xE9.
    const char high[1] = {static_cast<char>(0xE9)};
    unary_calc(bi(kBiAscii, 1), make_type_word(kTypeWord, 0, 2), &result_null, &code,
               make_type_word(kTypeChar, 0, 1), 0, high, nullptr);
    EXPECT_EQ(code, 0xE9);
    // Just the low byte of the number selects the character: 0x141 leaves 0x41, which is 'A'.
    const int32_t letter = 0x141;
    char chr = 0;
    unary_calc(bi(kBiChr, 1), make_type_word(kTypeChar, 0, 1), &result_null, &chr, kInt4, 0,
               &letter, nullptr);
    EXPECT_EQ(chr, 'A');

    // The stored length covers the header as well, so the length function must answer 1000 - 24 =
    // 976.
    BlobReference blob{};
    set_blob_ref_length(blob, 1000);
    set_blob_ref_header_size(blob, 24);
    const Varchar four("abcd");
    // The zero unit ends the text, so the length is 2 and the 'x' behind it is not counted.
    const uint16_t units[4] = {'h', 'i', 0, 'x'};
    const double real = 1;
    struct Case {
        TypeWord type;
        const void* value;
        int32_t expected;
    };
    // What counts as length depends on the type: CHAR ignores trailing blanks, VARCHAR uses its
    // count, Unicode counts units and not bytes, and a number gives the size of its type.
    const Case cases[] = {
        {make_type_word(kTypeChar, 0, 6), text, 2},
        {four.type(), four.bytes.data(), 4},
        {make_type_word(kTypeUnicode, 0, 8), units, 2},
        {make_type_word(kTypeLongchar, 0, 64), &blob, 976},
        {make_type_word(kTypeReal, 0, 8), &real, 8},
    };
    for (const Case& c : cases) {
        int32_t length = -1;
        EXPECT_EQ(
            unary_calc(bi(kBiLength, 1), kInt4, &result_null, &length, c.type, 0, c.value, nullptr),
            0);
        EXPECT_EQ(length, c.expected) << type_code(c.type);
    }
}

TEST_F(BuiltinTest, refused_opcodes) {
    const int32_t a = 1;
    int32_t r = 0;
    uint8_t result_null;
    // Each number is tried with one operand and with two, as the dispatchers for the two forms are
    // separate. Plain integers serve as operands, and the refusal arrives as the return value.
    for (uint32_t opcode : {1u, 2u, 3u, 4u, 8u, 9u, 10u, 18u, 20u, 21u, 23u, 27u, 30u}) {
        EXPECT_EQ(binary_calc(bi(opcode, 2), kInt4, &result_null, &r, kInt4, 0, &a, kInt4, 0, &a,
                              nullptr),
                  kCalcNotImplemented)
            << opcode;
        EXPECT_EQ(unary_calc(bi(opcode, 1), kInt4, &result_null, &r, kInt4, 0, &a, nullptr),
                  kCalcNotImplemented)
            << opcode;
    }
}

TEST_F(BuiltinTest, words_converts_through_the_matrix) {
    const int32_t v = -42;
    Varchar r("", 10);
    uint8_t result_null;
    EXPECT_EQ(
        unary_calc(bi(kBiWords, 1), r.type(), &result_null, r.bytes.data(), kInt4, 0, &v, nullptr),
        0);
    EXPECT_EQ(r.text(), "-42");
    // A boolean has no conversion to a date, and the conversion's own error code comes back
    // unchanged.
    const uint8_t b = 1;
    Date d{};
    EXPECT_EQ(unary_calc(bi(kBiWords, 1), make_type_word(kTypeDate, 0, 4), &result_null, &d,
                         make_type_word(kTypeBoolean, 0, 1), 0, &b, nullptr),
              -12131);
}

TEST_F(BuiltinTest, unicode_case_and_normalisation_use_the_sequence) {
    // A single precomposed letter, followed by the zero unit that ends the text.
    const uint16_t e_acute[2] = {0x00E9, 0};
    const TypeWord t2 = make_type_word(kTypeUnicode, 0, 4);
    uint16_t r[2] = {0xFFFF, 0xFFFF};
    uint8_t result_null;
    const int32_t form = 0;
    // Without a sequence there is no data for normalising or changing case, so both calls fail
    // with -16044, and the result keeps its fill.
    EXPECT_EQ(binary_calc(bi(kBiNormalize, 2), t2, &result_null, r, t2, 0, e_acute, kInt4, 0, &form,
                          nullptr),
              -16044);
    EXPECT_EQ(r[0], 0xFFFF);
    EXPECT_EQ(unary_calc(bi(kBiUpper, 1), t2, &result_null, r, t2, 0, e_acute, nullptr), -16044);

    CollationSequence* s = sequence();
    EXPECT_EQ(
        binary_calc(bi(kBiNormalize, 2), t2, &result_null, r, t2, 0, e_acute, kInt4, 0, &form, s),
        0);
    // Form 0 takes the letter apart into a plain e and the combining acute accent, so one unit
    // becomes two.
    EXPECT_EQ(r[0], 0x0065);
    EXPECT_EQ(r[1], 0x0301);
    // The decomposed letter needs two units and this buffer has one; the call must refuse and not
    // store half of the letter.
    uint16_t tiny[1];
    EXPECT_EQ(binary_calc(bi(kBiNormalize, 2), make_type_word(kTypeUnicode, 0, 2), &result_null,
                          tiny, t2, 0, e_acute, kInt4, 0, &form, s),
              kSizeOverflow);
    EXPECT_EQ(unary_calc(bi(kBiUpper, 1), t2, &result_null, r, t2, 0, e_acute, s), 0);
    EXPECT_EQ(r[0], 0x00C9);
    const uint16_t upper[2] = {0x00C9, 'E'};
    EXPECT_EQ(unary_calc(bi(kBiLower, 1), t2, &result_null, r, t2, 0, upper, s), 0);
    EXPECT_EQ(r[0], 0x00E9);
    EXPECT_EQ(r[1], 'e');
    // Two equal letters show that only the start of a word is raised.
    const uint16_t word[3] = {'e', 'e', 0};
    uint16_t title[3];
    const TypeWord t3 = make_type_word(kTypeUnicode, 0, 6);
    EXPECT_EQ(unary_calc(bi(kBiInitcap, 1), t3, &result_null, title, t3, 0, word, s), 0);
    EXPECT_EQ(title[0], 'E');
    EXPECT_EQ(title[1], 'e');
    const char c[1] = {'x'};
    // Normalising applies to Unicode text, so a CHAR operand is refused even though a sequence is
    // supplied.
    EXPECT_EQ(binary_calc(bi(kBiNormalize, 2), t2, &result_null, r, make_type_word(kTypeChar, 0, 1),
                          0, c, kInt4, 0, &form, s),
              kCalcNotImplemented);
}

TEST_F(BuiltinTest, to_char_formats_numbers_with_one_conversion) {
    struct Case {
        TypeWord type;
        // Holds the raw bytes of the operand for every type in the table. With the low byte first
        // in memory, a shorter integer reads its value from the start, so 0xFFFF as a 2-byte
        // integer is -1.
        int64_t bits;
        const char* format;
        uint32_t capacity;
        int16_t code;
        const char* expected;
    };
    const double pi = 3.14159;
    int64_t pi_bits;
    std::memcpy(&pi_bits, &pi, 8);
    // A format needs exactly one conversion that suits the operand: whole-number forms for
    // integers, %f forms for reals. A doubled percent sign is plain text and does not count.
    // Strings, %n, a width taken from an argument, length modifiers and very large widths are
    // refused with -12131, as is a format without a conversion. An 8-byte integer fails with the
    // separate code -12130.
    const Case cases[] = {
        {kInt4, 42, "%05d", 10, 0, "00042"},
        {make_type_word(kTypeInt, 0, 2), 0xFFFF, "[%d]", 10, 0, "[-1]"},
        {make_type_word(kTypeWord, 0, 1), 255, "%x%%", 10, 0, "ff%"},
        {make_type_word(kTypeReal, 0, 8), pi_bits, "pi=%.2f", 10, 0, "pi=3.14"},
        {kInt4, 123456, "%d", 3, 12106, "123"},
        {kInt4, 1, "%s", 10, -12131, ""},
        {kInt4, 1, "%n", 10, -12131, ""},
        {kInt4, 1, "%*d", 10, -12131, ""},
        {kInt4, 1, "%ld", 10, -12131, ""},
        {kInt4, 1, "%d %d", 10, -12131, ""},
        {kInt4, 1, "%f", 10, -12131, ""},
        {kInt4, 1, "plain", 10, -12131, ""},
        {kInt4, 1, "%99999d", 10, -12131, ""},
        {make_type_word(kTypeReal, 0, 8), pi_bits, "%d", 10, -12131, ""},
        {make_type_word(kTypeInt, 0, 8), 1, "%d", 10, -12130, ""},
    };
    for (const Case& c : cases) {
        const Varchar format(c.format);
        Varchar r("", c.capacity);
        uint8_t result_null;
        EXPECT_EQ(binary_calc(bi(kBiToChar, 2), r.type(), &result_null, r.bytes.data(), c.type, 0,
                              &c.bits, format.type(), 0, format.bytes.data(), nullptr),
                  c.code)
            << c.format;
        // Positive codes are warnings that come with a usable result, such as 12106 with the
        // shortened "123". After a negative code there is no text to compare.
        if (c.code >= 0) {
            EXPECT_EQ(r.text(), c.expected) << c.format;
        }
        EXPECT_EQ(r.bytes.size(), 2 + c.capacity);
    }
}

TEST_F(BuiltinTest, to_char_pictures_restore_the_session_formats) {
    auto value = dec("1234.5", 4, 2);
    const Varchar picture("9999.99");
    Varchar r("", 20);
    // A full copy of the format allows a byte-by-byte comparison afterwards, while for the date
    // picture it is enough to keep its address.
    const NumberFormat before = cc.decimal_format;
    char* const date_picture_before = cc.date_picture;
    uint8_t result_null;
    // The picture decides the number of decimals, so 1234.5 is printed with a second one as
    // 1234.50.
    EXPECT_EQ(binary_calc(bi(kBiToChar, 2), r.type(), &result_null, r.bytes.data(),
                          make_type_word(kTypeDecimal, 2, 4), 0, value.data(), picture.type(), 0,
                          picture.bytes.data(), nullptr),
              0);
    EXPECT_EQ(r.text(), "1234.50");
    EXPECT_EQ(std::memcmp(&cc.decimal_format, &before, sizeof before), 0);

    const Date d{2021, 7, 4};
    const Varchar year("YYYY");
    EXPECT_EQ(binary_calc(bi(kBiToChar, 2), r.type(), &result_null, r.bytes.data(),
                          make_type_word(kTypeDate, 0, 4), 0, &d, year.type(), 0, year.bytes.data(),
                          nullptr),
              0);
    EXPECT_EQ(r.text(), "2021");
    EXPECT_EQ(cc.date_picture, date_picture_before);

    // A picture that cannot be parsed takes the error path, which has to put the session's format
    // back just as a successful call does.
    const Varchar bad("x9");
    EXPECT_EQ(binary_calc(bi(kBiToChar, 2), r.type(), &result_null, r.bytes.data(),
                          make_type_word(kTypeDecimal, 2, 4), 0, value.data(), bad.type(), 0,
                          bad.bytes.data(), nullptr),
              -12131);
    EXPECT_EQ(std::memcmp(&cc.decimal_format, &before, sizeof before), 0);
    const uint8_t b = 1;
    // A boolean has no picture form, so the type is refused before the unusable picture matters.
    EXPECT_EQ(binary_calc(bi(kBiToChar, 2), r.type(), &result_null, r.bytes.data(),
                          make_type_word(kTypeBoolean, 0, 1), 0, &b, bad.type(), 0,
                          bad.bytes.data(), nullptr),
              kCalcNotImplemented);
}

TEST_F(BuiltinTest, to_char_pictures_of_times_stamps_and_money) {
    const Time t{13, 5, 9, 4};
    const DateTime stamp{{2003, 3, 7}, {13, 5, 9, 4}};
    const auto money = dec("-1234.5", 5, 1);
    struct Case {
        TypeWord type;
        const void* value;
        const char* picture;
        uint32_t capacity;
        int16_t code;
        const char* expected;
    };
    // A text that does not fit is an error here and is not cut: "13:05 03/07" has 11 characters
    // and fails with -413 in 8. A negative amount is shown by the parentheses, and the currency
    // sign appears on the side where the picture puts it. An AM marker in the picture switches to
    // the 12-hour clock, so 13:05 becomes 1:05 PM.
    const Case cases[] = {
        {make_type_word(kTypeTime, 0, 4), &t, "hh:mm", 20, 0, "13:05"},
        {make_type_word(kTypeTime, 0, 4), &t, "h:mm AM", 20, 0, "1:05 PM"},
        {make_type_word(kTypeDatetime, 0, 8), &stamp, "hh:mm MM/DD", 20, 0, "13:05 03/07"},
        {make_type_word(kTypeDatetime, 0, 8), &stamp, "hh:mm MM/DD", 8, -413, ""},
        {make_type_word(kTypeMoney, 1, 5), money.data(), "($9,999.9)", 20, 0, "($1,234.5)"},
        {make_type_word(kTypeMoney, 1, 5), money.data(), "(9,999.9$)", 20, 0, "(1,234.5$)"},
        {make_type_word(kTypeMoney, 1, 5), money.data(), "(9,999.9$)", 6, -413, ""},
        {make_type_word(kTypeMoney, 1, 5), money.data(), "$9,x", 20, -12131, ""},
    };
    // The session gets settings of its own first, so that a picture left behind by a call would
    // differ visibly from them.
    ASSERT_EQ(set(time_set_ampm, "AM+PM"), 1);
    ASSERT_EQ(set(time_set_format, "hh:mm:ss"), 1);
    ASSERT_EQ(set(datetime_set_format, "YYYY hh"), 1);
    // This copy shares the picture strings with cc, so the later checks compare addresses and
    // would notice a replacement even with equal text.
    const ConversionControl before = cc;
    for (const Case& c : cases) {
        const Varchar picture(c.picture);
        Varchar r("", c.capacity);
        uint8_t result_null;
        // Failing rows run through the same checks as the others, because the session must be
        // restored whichever way the call ends.
        EXPECT_EQ(binary_calc(bi(kBiToChar, 2), r.type(), &result_null, r.bytes.data(), c.type, 0,
                              c.value, picture.type(), 0, picture.bytes.data(), nullptr),
                  c.code)
            << c.picture << " in " << c.capacity;
        if (c.code == 0) {
            EXPECT_EQ(r.text(), c.expected) << c.picture;
        }
        // The session's formats are back as they were.
        EXPECT_EQ(cc.time_picture, before.time_picture) << c.picture;
        EXPECT_EQ(cc.datetime_picture, before.datetime_picture) << c.picture;
        EXPECT_EQ(cc.time_uses_ampm, before.time_uses_ampm) << c.picture;
        EXPECT_EQ(std::memcmp(&cc.money_format, &before.money_format, sizeof before.money_format),
                  0)
            << c.picture;
        EXPECT_EQ(std::memcmp(cc.currency, before.currency, sizeof before.currency), 0)
            << c.picture;
        EXPECT_EQ(cc.money_flags, before.money_flags) << c.picture;
    }
    // The session's own pictures were neither freed nor changed.
    EXPECT_STREQ(cc.time_picture, "hh:mm:ss");
    EXPECT_STREQ(cc.datetime_picture, "YYYY hh");
}

}  // namespace
}  // namespace qx::test
