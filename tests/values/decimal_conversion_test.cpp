/*
 * Converts packed decimals to and from text, money, integers, reals and binary, and between
 * scales. Values are mostly built with `dec` and shown with `print`, which follows the decimal
 * format in `cc`, so expected text such as "1,234.0" reflects that format as well as the
 * conversion. The cells share one calling form: the length goes in as the room available and comes
 * out as the size used, and the return value is 0 or a code. Some codes, such as 12107, still
 * leave a usable value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/values/value_engine_fixture.h"
#include "values/packed_decimal.h"
#include "values/type_word.h"

namespace qx {
namespace {

using Bytes = std::vector<uint8_t>;

class DecimalConversion : public test::ValueEngineTest {
  protected:
    // Sizes `out` to `n` zero bytes and offers all of them to the cell. The final length is handed
    // back on request, since refused text must set it to 0.
    static int16_t parse(int16_t (*cell)(uint32_t*, int32_t, void*, uint32_t, int32_t, const void*),
                         const char* text, uint32_t n, int32_t scale, Bytes* out,
                         uint32_t* length = nullptr) {
        out->assign(n, 0);
        uint32_t len = n;
        const int16_t rc =
            cell(&len, scale, out->data(), static_cast<uint32_t>(std::strlen(text)), 0, text);
        if (length != nullptr) *length = len;
        return rc;
    }
    static std::string money(const Bytes& v, int32_t scale) {
        char buffer[64];
        uint32_t length = sizeof buffer;
        EXPECT_EQ(
            money_to_ascii(&length, 0, buffer, static_cast<uint32_t>(v.size()), scale, v.data()),
            0);
        return std::string(buffer, length);
    }
};

TEST_F(DecimalConversion, number_pictures_print_as_set) {
    // A plain .9 asks for at least one decimal but does not cut others: 5 prints "5.0" and 0.25
    // stays "0.25". Square brackets make a part optional, so 0.25 loses its leading zero and 5 its
    // fraction, yet zero still prints "0".
    struct Case {
        const char* picture;
        const char* value;
        int32_t scale;
        const char* text;
    } cases[] = {
        {"9,999.9", "1234.5", 2, "1,234.5"},   {"9,999.9", "5", 0, "5.0"},
        {"9,999.9", "0.25", 2, "0.25"},        {"9999.99", "1234.5", 2, "1234.50"},
        {"[9,999][.9]", "0.25", 2, ".25"},     {"[9,999][.9]", "5", 0, "5"},
        {"9,999.9", "-1234.5", 2, "-1,234.5"}, {"9,999.99", "-1234.5", 2, "-1,234.50"},
        {"[9,999][.9]", "0", 2, "0"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(set(dec_set_format, c.picture), 1) << c.picture;
        EXPECT_EQ(print(dec(c.value, 5, c.scale), c.scale), c.text) << c.picture << " " << c.value;
    }
}

TEST_F(DecimalConversion, money_placements_follow_the_picture) {
    struct Case {
        const char* picture;
        const char* text;
    } cases[] = {
        {"$-9,999.9", "$-1,234.5"},  {"($9,999.9)", "($1,234.5)"}, {"($(9,999.9)", "$(1,234.5)"},
        {"-9,999.9$", "-1,234.5$"},  {"(9,999.9)$", "(1,234.5)$"}, {"(9,999.9$)", "(1,234.5$)"},
        {"$ 9,999.9", "$ -1,234.5"},
    };
    // One negative value runs through all the pictures, so the differences come from where each
    // puts the sign, parentheses and currency.
    Bytes v = dec("-1234.5", 5, 1);
    for (const Case& c : cases) {
        ASSERT_EQ(set(money_set_format, c.picture), 1) << c.picture;
        EXPECT_EQ(money(v, 1), c.text) << c.picture;
    }
    ASSERT_EQ(set(money_set_format, "($9,999.9)"), 1);
    // Parentheses mark negative amounts, so a positive one prints without them.
    EXPECT_EQ(money(dec("12", 5, 1), 1), "$12.0");
}

TEST_F(DecimalConversion, decimal_text_is_parsed_under_the_format) {
    Bytes v;
    // The third decimal does not fit scale 2. It is cut, not rounded, and 12107 reports the loss
    // while 1,234.56 is still stored.
    EXPECT_EQ(parse(ascii_to_dec, "1,234.567", 5, 2, &v), 12107);
    EXPECT_EQ(print(v, 2), "1,234.56");
    EXPECT_EQ(parse(ascii_to_dec, "1234", 5, 0, &v), 0);
    EXPECT_EQ(print(v, 0), "1,234.0");
    EXPECT_EQ(parse(ascii_to_dec, "-  12.5", 5, 1, &v), 0);
    EXPECT_EQ(print(v, 1), "-12.5");
    uint32_t length = 99;
    const char* refused[] = {"12,34", "12.5 abc", "", "abc", "1,000,"};
    // `parse` offers 5 bytes each time, so a length of 0 proves that the cell itself cleared it.
    for (const char* text : refused) {
        EXPECT_EQ(parse(ascii_to_dec, text, 5, 2, &v, &length), -12139) << text;
        EXPECT_EQ(length, 0u) << text;
    }
    EXPECT_EQ(parse(ascii_to_money, "12.5 abc", 5, 2, &v), -12139);
}

TEST_F(DecimalConversion, money_text_is_parsed_with_currency_and_sign) {
    Bytes v;
    EXPECT_EQ(parse(ascii_to_money, "$-12.50", 5, 2, &v), 0);
    EXPECT_EQ(print(v, 2), "-12.5");
    // A parenthesis on one side alone is refused, whichever side it is.
    EXPECT_EQ(parse(ascii_to_money, "(12.50", 5, 2, &v), -12139);
    EXPECT_EQ(parse(ascii_to_money, "12.50)", 5, 2, &v), -12139);
    EXPECT_EQ(parse(ascii_to_money, "$ 7", 5, 2, &v), 0);
    EXPECT_EQ(print(v, 2), "7.0");
    ASSERT_EQ(set(money_set_format, "($9,999.9)"), 1);
    EXPECT_EQ(parse(ascii_to_money, "($12.50)", 5, 2, &v), 0);
    EXPECT_EQ(print(v, 2), "-12.5");
    EXPECT_EQ(money(v, 2), "($12.5)");
    ASSERT_EQ(set(money_set_format, "9,999.9 EUR"), 1);
    EXPECT_EQ(parse(ascii_to_money, "-3 EUR", 5, 2, &v), 0);
    EXPECT_EQ(money(v, 2), "-3.0 EUR");
}

TEST_F(DecimalConversion, integers_convert_both_ways) {
    Bytes v(4);
    uint32_t length = 4;
    const int32_t minus = -1234;
    EXPECT_EQ(int_to_dec(&length, 1, v.data(), 4, 0, &minus), 0);
    EXPECT_EQ(print(v, 1), "-1,234.0");
    // Two bytes are too few for 123456, which gives -413. The later call has room but passes a
    // 3-byte integer, which is refused by its size.
    length = 2;
    const int32_t big = 123456;
    EXPECT_EQ(int_to_dec(&length, 0, v.data(), 4, 0, &big), -413);
    EXPECT_EQ(length, 0u);
    length = 4;
    EXPECT_EQ(int_to_dec(&length, 0, v.data(), 3, 0, &big), -12130);

    Bytes d = dec("-2147483647.9", 8, 1);
    int32_t out = 0;
    length = 4;
    // The fraction is dropped toward zero, so -2147483647.9 fits. The next value down,
    // -2147483648, is refused.
    EXPECT_EQ(dec_to_int(&length, 0, &out, 8, 1, d.data()), 0);
    EXPECT_EQ(out, -2147483647);
    d = dec("-2147483648", 8, 0);
    EXPECT_EQ(dec_to_int(&length, 0, &out, 8, 0, d.data()), -413);
    d = dec("300", 8, 0);
    uint8_t small = 0;
    length = 1;
    // A one-byte destination keeps the low byte without an error: 300 - 256 = 44.
    EXPECT_EQ(dec_to_int(&length, 0, &small, 8, 0, d.data()), 0);
    EXPECT_EQ(small, 44);
}

TEST_F(DecimalConversion, reals_convert_with_rounding_and_range_checks) {
    Bytes v(5);
    uint32_t length = 5;
    const double tiny = 0.0015;
    EXPECT_EQ(real_to_dec(&length, 3, v.data(), 8, 0, &tiny), 0);
    EXPECT_EQ(print(v, 3), "0.002");
    const double huge = 1.0e30;
    EXPECT_EQ(real_to_dec(&length, 0, v.data(), 8, 0, &huge), -413);
    length = 5;
    // Rounding goes away from zero here: -2.75 becomes -2.8 at one decimal.
    const double negative = -2.75;
    EXPECT_EQ(real_to_dec(&length, 1, v.data(), 8, 0, &negative), 0);
    EXPECT_EQ(print(v, 1), "-2.8");
    const double inf = INFINITY;
    length = 5;
    EXPECT_EQ(real_to_dec(&length, 0, v.data(), 8, 0, &inf), -12133);

    Bytes d = dec("-1234.56", 5, 2);
    double r = 0;
    length = 8;
    EXPECT_EQ(dec_to_real(&length, 0, &r, 5, 2, d.data()), 0);
    EXPECT_DOUBLE_EQ(r, -1234.56);
    length = 6;
    EXPECT_EQ(dec_to_real(&length, 0, &r, 5, 2, d.data()), -12138);
}

TEST_F(DecimalConversion, binary_form_has_a_trailing_sign_nibble) {
    // The digits 12345 are followed by the sign nibble C and filled with zeros on the left; the
    // decimal point is not stored. On the way back D means minus, and the scale comes from the
    // caller.
    Bytes d = dec("123.45", 3, 2);
    Bytes b(4);
    uint32_t length = 4;
    EXPECT_EQ(dec_to_bin(&length, 0, b.data(), 3, 2, d.data()), 0);
    EXPECT_EQ(b, (Bytes{0x00, 0x12, 0x34, 0x5C}));
    const Bytes packed = {0x12, 0x34, 0x5D};
    Bytes back(4);
    length = 4;
    EXPECT_EQ(bin_to_dec(&length, 0, back.data(), 3, 0, packed.data()), 0);
    EXPECT_EQ(print(back, 0), "-12,345.0");
    length = 2;
    EXPECT_EQ(bin_to_dec(&length, 0, back.data(), 3, 0, packed.data()), -12135);
    // Here A stands where a digit belongs and 4 where the sign belongs.
    const Bytes bad = {0x1A, 0x34};
    length = 4;
    EXPECT_EQ(bin_to_dec(&length, 0, back.data(), 2, 0, bad.data()), -12123);

    // In raw mode the ten's complement bytes are copied without a sign nibble. Widening -1 from
    // two bytes to three fills with 0x99, which keeps it negative.
    cc.raw_decimal_binary = 1;
    Bytes n = dec("-1", 2, 0), raw(3);
    length = 3;
    EXPECT_EQ(dec_to_bin(&length, 0, raw.data(), 2, 0, n.data()), 0);
    EXPECT_EQ(raw, (Bytes{0x99, 0x99, 0x99}));
    Bytes vb(6);
    length = 6;
    EXPECT_EQ(dec_to_vbin(&length, 0, vb.data(), 2, 0, n.data()), 0);
    // The variable form takes two bytes more than the value, and converting it back must restore
    // the same bytes.
    EXPECT_EQ(length, 4u);
    uint32_t dl = 2;
    Bytes again(2);
    EXPECT_EQ(vbin_to_dec(&dl, 0, again.data(), 6, 0, vb.data()), 0);
    EXPECT_EQ(again, n);
}

TEST_F(DecimalConversion, rescaling_cuts_in_complement_form) {
    // Digits are cut from the ten's complement, so negatives round down. In four digits -1.25 is
    // 10000 - 125 = 9875; dropping the last leaves 987, which is 1000 - 13, or -1.3. Positive 1.25
    // simply becomes 1.2.
    struct Case {
        const char* value;
        int32_t ns, ss, nd, sd;
        const char* text;
        int16_t code;
    } cases[] = {
        {"-1.25", 2, 2, 2, 1, "-1.3", 0},
        {"1.25", 2, 2, 2, 1, "1.2", 0},
        {"-5", 2, 0, 4, 2, "-5.0", 0},
        {"123", 2, 0, 1, 0, "", -413},
    };
    for (const Case& c : cases) {
        Bytes s = dec(c.value, c.ns, c.ss), d(c.nd);
        uint32_t length = c.nd;
        EXPECT_EQ(dec_to_dec(&length, c.sd, d.data(), c.ns, c.ss, s.data()), c.code) << c.value;
        if (c.code == 0) {
            EXPECT_EQ(print(d, c.sd), c.text) << c.value;
        }
    }
}

TEST_F(DecimalConversion, open_decimal_types_take_the_source_size) {
    // A destination of length 0 gets its size from the source: an int needs 11 bytes, and 12 when
    // the destination asks for scale 2. A destination with its own length and scale is kept as it
    // is.
    const TypeWord open = make_type_word(kTypeDecimal, kScaleUnset, 0);
    struct Case {
        TypeWord dest;
        TypeWord source;
        uint32_t length, scale;
    } cases[] = {
        {open, make_type_word(kTypeReal, 0, 8), 24, 22},
        {open, make_type_word(kTypeInt, 0, 4), 11, 0},
        {make_type_word(kTypeDecimal, 2, 0), make_type_word(kTypeInt, 0, 4), 12, 2},
        {make_type_word(kTypeDecimal, 3, 5), make_type_word(kTypeInt, 0, 4), 5, 3},
    };
    for (const Case& c : cases) {
        const TypeWord t = to_dec_type(c.dest, c.source, nullptr);
        EXPECT_EQ(type_length(t), c.length);
        EXPECT_EQ(type_scale(t), c.scale);
    }
    const char text[] = "12.345";
    // For text the value itself is read: three digits after the point give scale 3.
    const TypeWord t = to_dec_type(open, make_type_word(kTypeCstring, 0, 7), text);
    EXPECT_EQ(type_scale(t), 3u);
    EXPECT_EQ(type_length(t), 4u);
}

}  // namespace
}  // namespace qx
