/*
 * Checks that the byte tables between two charsets, and from one charset to UTF-16, are shared and
 * counted. Each test opens its maps, asks for a table, probes single entries and releases it,
 * expecting the list head `tables` to be null again before the maps are closed.
 */
#include "values/unicode/conversion_table.h"

#include <gtest/gtest.h>

#include "tests/values/unicode_fixture.h"

namespace qx {
namespace {

class ConversionTables : public test::UnicodeTest {};

TEST_F(ConversionTables, one_pair_shares_one_counted_table) {
    CharsetMap* latin = open("8859-1.TXT");
    CharsetMap* roman = open("ROMAN.TXT");
    int16_t error = 0;
    char name[64] = "";
    ConversionTable* t = GetConversionTable(latin, roman, &error, name, sizeof name);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(GetConversionTable(latin, roman, &error, name, sizeof name), t);
    EXPECT_EQ(t->references, 2);
    EXPECT_EQ(t->maps.forward[0], 0);
    EXPECT_EQ(t->maps.forward[0xE9], 0x8E);
    EXPECT_EQ(t->maps.backward[0x8E], 0xE9);
    // 0xC9 comes out as '?' and so cannot be turned back; the return trip below covers just the
    // first two bytes.
    EXPECT_EQ(t->maps.forward[0xC9], '?');
    EXPECT_EQ(t->maps.forward['A'], 'A');
    uint8_t text[3] = {'A', 0xE9, 0xC9};
    ConvertTo(t, text, 3);
    EXPECT_EQ(text[1], 0x8E);
    ConvertFrom(t, text, 2);
    EXPECT_EQ(text[1], 0xE9);

    ConversionTable* reverse = GetConversionTable(roman, latin, &error, name, sizeof name);
    EXPECT_NE(reverse, t);
    ReleaseConversionTable(reverse);
    ReleaseConversionTable(t);
    // Two requests took two references, so the first release leaves the table listed and the
    // second removes it.
    EXPECT_EQ(tables, t);
    ReleaseConversionTable(t);
    EXPECT_EQ(tables, nullptr);
    Uni_Close_Charset(latin);
    Uni_Close_Charset(roman);
}

TEST_F(ConversionTables, tables_to_utf16_hold_each_byte_unit) {
    CharsetMap* roman = open("ROMAN.TXT");
    int16_t error = 0;
    char name[64] = "";
    ConversionTable* t = GetToUniConvTable(roman, &error, name, sizeof name);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(ConvertToUni(t, 0), 0);
    EXPECT_EQ(ConvertToUni(t, 'A'), 'A');
    EXPECT_EQ(ConvertToUni(t, 0x8E), 0x00E9);
    EXPECT_EQ(ConvertToUni(t, 0xA5), 0x2022);
    EXPECT_EQ(ConvertToUni(t, 0xF0), '?');
    ReleaseConversionTable(t);
    EXPECT_EQ(tables, nullptr);

    // A zeroed map that `open` did not return is refused with null and -12120.
    CharsetMap stranger{};
    EXPECT_EQ(GetToUniConvTable(&stranger, &error, name, sizeof name), nullptr);
    EXPECT_EQ(error, -12120);
    Uni_Close_Charset(roman);
}

}  // namespace
}  // namespace qx
