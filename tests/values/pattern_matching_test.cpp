/*
 * Checks wildcard matching at two levels. The first tests drive the matchers directly: they return
 * 0 for a match and otherwise 1 or -1, and one table of cases runs over both bytes and
 * 16-bit-style units so that the two cannot drift apart. The later tests go through like_test,
 * which takes typed values, works out their text lengths and answers the other way round, with 1
 * for a match and 0 for none. Values that are not text set the shared calc_error, which the test
 * clears around its use.
 */
#include "values/pattern_matching.h"

#include "common/base/calc_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qx {
namespace {

// An escape of 0 means that the pattern has no escape character. result is the matcher's exact
// return value, sign included.
struct LikeCase {
    const char* pattern;
    const char* text;
    char escape;
    int result;
};

// The cast through uint8_t keeps an escape such as 0xA7 at 167. Where char is signed it would
// otherwise widen to a negative number.
int byte_match(const std::string& p, const std::string& t, char escape) {
    return esc_strnwcmp(static_cast<uint16_t>(p.size()), p.data(), static_cast<uint16_t>(t.size()),
                        t.data(), static_cast<uint8_t>(escape));
}

// Widens through unsigned char, so 0xE9 becomes the unit 0x00E9 instead of being sign-extended,
// and the byte cases hold unchanged for units.
int unit_match(const std::string& p, const std::string& t, char escape) {
    std::vector<UniChar> pu, tu;
    for (unsigned char c : p) pu.push_back(c);
    for (unsigned char c : t) tu.push_back(c);
    return lstrnwcmp(static_cast<uint16_t>(pu.size()), pu.data(), static_cast<uint16_t>(tu.size()),
                     tu.data(), static_cast<uint8_t>(escape));
}

// Several cases need a second try after a '*': in "*abc" against "abcXabc" the first "abc" leaves
// text over, so the matcher must move on to the later one. The last case has many stars and no 'b'
// in the text. A matcher that retried every earlier star would need an exploding number of steps
// there, so it guards running time as well as the result.
const LikeCase kCases[] = {
    {"a*", "a", 0, 0},
    {"a*", "abc", 0, 0},
    {"*", "", 0, 0},
    {"", "", 0, 0},
    {"", "a", 0, -1},
    {"a?", "a", 0, 1},   // pattern left over
    {"a", "ab", 0, -1},  // text left over
    {"b", "a", 0, 1},    // sign of pattern against text before any '*'
    {"a", "b", 0, -1},
    {"*abc", "abcXabc", 0, 0},
    {"*a?c", "aXYabc", 0, 0},
    {"a*?c", "ac", 0, -1},
    {"a*?c", "abc", 0, 0},
    {"a**", "a", 0, 0},
    {"a**", "abc", 0, 0},
    {"a*?", "ab", 0, 0},
    {"a*?", "a", 0, -1},
    {"*b", "a", 0, -1},  // after a '*' every failure is -1
    {"*a", "b", 0, -1},
    {"a*b*c", "aXbYbZc", 0, 0},
    {"a*b*c", "aXbYbZ", 0, -1},
    {"?*?", "ab", 0, 0},
    {"?*?", "a", 0, -1},
    {"a!*", "a*", '!', 0},
    {"a!*", "ab", '!', -1},
    {"a!*", "a", '!', 1},
    {"a!?", "a?", '!', 0},
    {"a!?", "ab", '!', -1},
    {"ab*!", "ab", '!', 0},
    {"ab*!", "abxyz", '!', 0},
    {"ab*!", "ac", '!', -1},
    {"ab!", "ab", '!', 1},
    {"ab!", "abc", '!', -1},
    {"*!*", "x*", '!', 0},  // an escape right after '*' stays an escape
    {"*!*", "xy", '!', -1},
    {"*!!", "x!", '!', 0},
    {"\xE9*", "\xE9t\xE9", 0, 0},
    {"a\xA7*", "a*", '\xA7', 0},  // escapes 128-255 take effect
    {"a\xA7*", "ab", '\xA7', -1},
    {"*a*a*a*a*a*a*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     0, -1},
};

TEST(PatternMatching, byte_and_unit_matchers_follow_the_wildcard_rules) {
    for (const auto& c : kCases) {
        EXPECT_EQ(byte_match(c.pattern, c.text, c.escape), c.result)
            << c.pattern << " ~ " << c.text;
        EXPECT_EQ(unit_match(c.pattern, c.text, c.escape), c.result)
            << c.pattern << " ~ " << c.text;
    }
    EXPECT_EQ(strwcmp("a*c", "abc"), 0);
    EXPECT_EQ(strewcmp("a!*", "a*", '!'), 0);
    // The counted form takes the pattern length and the text length ahead of each string. 'b' is
    // above 'a' and no '*' has been passed, so the result is 1.
    EXPECT_EQ(strenwcmp(2, "b*", 1, "a", 0), int16_t{1});
}

TEST(PatternMatching, seq_like_compares_by_weight_everywhere) {
    uint8_t table[256];
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
    // Gives capitals the weight of their small letters, 'A' 65 becoming 97. '*' and '?' keep their
    // own values.
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = static_cast<uint8_t>(c + 32);
    struct Case {
        const char* pattern;
        const char* text;
        int result;
    } cases[] = {
        {"A*", "abc", 0}, {"*B?", "xxbq", 0}, {"*ABC", "abcXaBc", 0},
        {"B", "a", 1},    {"a", "B", -1},     {"Ab", "aB", 0},
    };
    // "B" against "a" shows that weights decide the sign too: 98 is above 97, so the result is 1,
    // although the byte 66 is below 97.
    for (const auto& c : cases) {
        std::string p = c.pattern, t = c.text;
        EXPECT_EQ(seq_like(static_cast<uint16_t>(p.size()), p.data(),
                           static_cast<uint16_t>(t.size()), t.data(), table, 0),
                  c.result)
            << p << " ~ " << t;
    }
    EXPECT_NE(strwcmp("A*", "abc"), 0);
    EXPECT_EQ(byte_match("A*", "abc", 0), -1);  // bytes, not weights
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

TypeWord word(uint32_t code, uint32_t length) {
    return make_type_word(code, kScaleUnset, length);
}

// The value type decides where the text ends. Zero padding of a CHAR does not count but blank
// padding does, so "ab" matches only the zero-padded value. A VARCHAR has the length in its
// prefix, so "xyz" is ignored, and a C string stops at its zero byte.
TEST(LikeTest, typed_values_choose_their_lengths_and_matchers) {
    const char zero_padded[6] = {'a', 'b', 0, 0, 0, 0};
    const char blank_padded[6] = {'a', 'b', ' ', ' ', ' ', ' '};
    // The two prefix bytes read as 3 only on a little-endian host.
    const char varchar[8] = {3, 0, 'a', 'b', 'c', 'x', 'y', 'z'};  // prefix 3 in host order
    const char nul_text[3] = {'a', 'b', 0};
    uint8_t fold[256];
    for (int i = 0; i < 256; ++i) fold[i] = static_cast<uint8_t>(i >= 'A' && i <= 'Z' ? i + 32 : i);
    struct Case {
        TypeWord value_type;
        const void* value;
        const char* pattern;
        const void* collating;
        int result;
    } cases[] = {
        {word(kTypeChar, 6), zero_padded, "ab", nullptr, 1},
        {word(kTypeChar, 6), blank_padded, "ab", nullptr, 0},
        {word(kTypeChar, 6), blank_padded, "ab*", nullptr, 1},
        {word(kTypeVarchar, 8), varchar, "abc", nullptr, 1},
        {word(kTypeVarchar, 8), varchar, "abc?", nullptr, 0},
        {word(kTypeLongchar, 3), "abc", "A*", fold, 1},
        {word(kTypeLongchar, 3), "abc", "A*", nullptr, 0},
        {word(kTypeCstring, 3), nul_text, "a?", nullptr, 1},
        {word(kTypeCstring, 3), nul_text, "a", nullptr, 0},
    };
    for (const auto& c : cases) {
        std::string p = c.pattern;
        // The C string pattern is passed with its terminator counted in the type length, which
        // must not become part of the pattern.
        EXPECT_EQ(like_test(c.value_type, c.value,
                            word(kTypeCstring, static_cast<uint32_t>(p.size() + 1)), p.c_str(),
                            c.collating, 0),
                  c.result)
            << &c - cases;
    }
    // A VARCHAR pattern is taken from its prefix.
    const char pattern[6] = {2, 0, 'a', '*', 'q', 'q'};
    EXPECT_EQ(
        like_test(word(kTypeChar, 6), zero_padded, word(kTypeVarchar, 6), pattern, nullptr, 0), 1);
    EXPECT_EQ(text_len("ab\0\0", 4, word(24, 6)), 2u);
    EXPECT_EQ(text_len("abcd", 4, word(24, 4)), 2u);

    const UniChar ab[4] = {'a', 'b', 0, 'z'};
    const UniChar a_star[2] = {'a', '*'};
    // Lengths of Unicode types count bytes: 8 covers the four units of ab.
    EXPECT_EQ(like_test(word(kTypeUnicode, 8), ab, word(kTypeUnicode, 4), a_star, nullptr, 0), 1);
    // A length of 2 leaves one unit on each side, so this compares 'a' with 'a' and the '*' is not
    // seen.
    EXPECT_EQ(like_test(word(kTypeUnicode, 2), ab, word(kTypeUnicode, 2), a_star, nullptr, 0), 1);
}

TEST(LikeTest, dates_and_times_compare_for_equality_and_other_types_fail) {
    Date d1{2002, 3, 4}, d2{2002, 3, 4}, d3{2002, 3, 5};
    Time t1{5, 6, 7, 8}, t2{5, 6, 7, 9};
    EXPECT_EQ(like_test(word(kTypeDate, 4), &d1, word(kTypeDate, 4), &d2, nullptr, 0), 1);
    EXPECT_EQ(like_test(word(kTypeDate, 4), &d1, word(kTypeDate, 4), &d3, nullptr, 0), 0);
    EXPECT_EQ(like_test(word(kTypeTime, 4), &t1, word(kTypeTime, 4), &t1, nullptr, 0), 1);
    EXPECT_EQ(like_test(word(kTypeTime, 4), &t1, word(kTypeTime, 4), &t2, nullptr, 0), 0);
    // s2 differs from s1 in the time alone and s3 in the date alone, so both halves must take part
    // in the comparison.
    DateTime s1{d1, t1}, s2{d1, t2}, s3{d3, t1};
    EXPECT_EQ(like_test(word(kTypeDatetime, 8), &s1, word(kTypeDatetime, 8), &s1, nullptr, 0), 1);
    EXPECT_EQ(like_test(word(kTypeDatetime, 8), &s1, word(kTypeDatetime, 8), &s2, nullptr, 0), 0);
    EXPECT_EQ(like_test(word(kTypeDatetime, 8), &s1, word(kTypeDatetime, 8), &s3, nullptr, 0), 0);
    // Even an integer compared with itself gives 0, so the error code is what tells an unsupported
    // type from a mismatch. calc_error is shared, hence the reset before and after.
    calc_error = 0;
    int32_t n = 5;
    EXPECT_EQ(like_test(word(kTypeInt, 4), &n, word(kTypeInt, 4), &n, nullptr, 0), 0);
    EXPECT_EQ(calc_error, -12459);
    calc_error = 0;
}

}  // namespace
}  // namespace qx
