/*
 * Checks the character tables code by code and then the functions for changing case. The expected
 * classes and upper-case forms are written out here independently, so an accidental change to a
 * single table entry fails with its code in the message. Single characters are tried both as int
 * and as char, since bytes from 0x80 upwards are negative where char is signed.
 */
#include "common/text/char_classes.h"

#include <gtest/gtest.h>

#include <map>

namespace qx {
namespace {

TEST(CharClasses, every_code_carries_its_documented_class) {
    struct Range {
        int first;
        int last;
        uint8_t bits;
    };
    // The bits combine: A to F carry 0x60, which is the 0x40 of the other capitals plus 0x20, and
    // a to f carry 0xA0, which is 0x80 plus the same 0x20.
    const Range ranges[] = {
        {0x00, 0x08, 0x01}, {0x09, 0x0D, 0x02}, {0x0E, 0x1F, 0x01}, {0x20, 0x20, 0x04},
        {0x21, 0x2F, 0x08}, {0x30, 0x39, 0x10}, {0x3A, 0x40, 0x08}, {0x41, 0x46, 0x60},
        {0x47, 0x5A, 0x40}, {0x5B, 0x60, 0x08}, {0x61, 0x66, 0xA0}, {0x67, 0x7A, 0x80},
        {0x7B, 0x7E, 0x08}, {0x7F, 0x7F, 0x01}, {0x80, 0x81, 0x40}, {0x82, 0x82, 0x80},
        {0x83, 0x86, 0x40}, {0x87, 0x9F, 0x80}, {0xA0, 0xA6, 0x08}, {0xA7, 0xA7, 0x80},
        {0xA8, 0xAD, 0x08}, {0xAE, 0xAF, 0x40}, {0xB0, 0xBD, 0x08}, {0xBE, 0xBF, 0x80},
        {0xC0, 0xCA, 0x08}, {0xCB, 0xCE, 0x40}, {0xCF, 0xCF, 0x80}, {0xD0, 0xD7, 0x08},
        {0xD8, 0xD8, 0x80}, {0xD9, 0xFF, 0x00},
    };
    // The first code not yet covered. Each range has to start exactly here, so a gap or an overlap
    // in the list stops the test.
    int next = 0;
    for (const Range& r : ranges) {
        ASSERT_EQ(r.first, next) << "ranges must cover every code once";
        for (int c = r.first; c <= r.last; ++c) {
            EXPECT_EQ(ctype_sql[c], r.bits) << "code 0x" << std::hex << c;
        }
        next = r.last + 1;
    }
    EXPECT_EQ(next, 256);
}

TEST(CharClasses, upper_case_table_changes_only_a_to_z_and_eleven_accented_letters) {
    std::map<int, int> changed = {{0x88, 0xCB}, {0x8A, 0x80}, {0x8B, 0xCC}, {0x8C, 0x81},
                                  {0x8E, 0x83}, {0x96, 0x84}, {0x9A, 0x85}, {0x9B, 0xCD},
                                  {0x9F, 0x86}, {0xBE, 0xAE}, {0xBF, 0xAF}};
    // Adds the 26 plain letters to the accented pairs: 'a' is 0x61 and maps to 0x41.
    for (int c = 'a'; c <= 'z'; ++c) changed[c] = c - 0x20;
    for (int c = 0; c < 256; ++c) {
        auto it = changed.find(c);
        // A code missing from the map has to map to itself.
        EXPECT_EQ(cupper_sql[c], it == changed.end() ? c : it->second)
            << "code 0x" << std::hex << c;
    }
}

TEST(CharClasses, case_mapping_of_single_characters) {
    struct Case {
        int ch;
        int upper;
        int lower;
    };
    // 0x8A goes up to 0x80, but 0x80 does not come back down: accented capitals stay as they are
    // in lower case. For 0x141 just the low byte 0x41 counts, so it acts as 'A'.
    const Case cases[] = {
        {'a', 'A', 'a'},    {'A', 'A', 'a'},    {'Z', 'Z', 'z'},    {'@', '@', '@'},
        {'[', '[', '['},    {0x8A, 0x80, 0x8A}, {0x80, 0x80, 0x80}, {0x82, 0x82, 0x82},
        {0x8D, 0x8D, 0x8D}, {0xBF, 0xAF, 0xBF}, {0xFF, 0xFF, 0xFF}, {0x141, 'A', 'a'},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sql_toupper(c.ch), c.upper) << "code 0x" << std::hex << c.ch;
        EXPECT_EQ(sql_tolower(c.ch), c.lower) << "code 0x" << std::hex << c.ch;
        // Text arrives as signed char: bytes of 0x80 and above must answer the same.
        char as_char = static_cast<char>(c.ch);
        EXPECT_EQ(sql_toupper(as_char), c.upper) << "char 0x" << std::hex << c.ch;
        EXPECT_EQ(sql_tolower(as_char), c.lower) << "char 0x" << std::hex << c.ch;
    }
}

TEST(CharClasses, string_to_upper_works_in_place) {
    char text[] = "select \x8A\x88\x82 from t1";
    string_to_upper(text);
    EXPECT_STREQ(text, "SELECT \x80\xCB\x82 FROM T1");
    char empty[] = "";
    string_to_upper(empty);
    EXPECT_STREQ(empty, "");
}

}  // namespace
}  // namespace qx
