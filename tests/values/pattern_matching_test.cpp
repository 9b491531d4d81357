#include "values/pattern_matching.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qx {
namespace {

struct LikeCase {
    const char* pattern;
    const char* text;
    char escape;
    int result;
};

int byte_match(const std::string& p, const std::string& t, char escape) {
    return esc_strnwcmp(static_cast<uint16_t>(p.size()), p.data(), static_cast<uint16_t>(t.size()),
                        t.data(), static_cast<uint8_t>(escape));
}

int unit_match(const std::string& p, const std::string& t, char escape) {
    std::vector<UniChar> pu, tu;
    for (unsigned char c : p) pu.push_back(c);
    for (unsigned char c : t) tu.push_back(c);
    return lstrnwcmp(static_cast<uint16_t>(pu.size()), pu.data(), static_cast<uint16_t>(tu.size()),
                     tu.data(), static_cast<uint8_t>(escape));
}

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
    EXPECT_EQ(strenwcmp(2, "b*", 1, "a", 0), int16_t{1});
}

TEST(PatternMatching, seq_like_compares_by_weight_everywhere) {
    uint8_t table[256];
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = static_cast<uint8_t>(c + 32);
    struct Case {
        const char* pattern;
        const char* text;
        int result;
    } cases[] = {
        {"A*", "abc", 0}, {"*B?", "xxbq", 0}, {"*ABC", "abcXaBc", 0},
        {"B", "a", 1},    {"a", "B", -1},     {"Ab", "aB", 0},
    };
    for (const auto& c : cases) {
        std::string p = c.pattern, t = c.text;
        EXPECT_EQ(seq_like(static_cast<uint16_t>(p.size()), p.data(),
                           static_cast<uint16_t>(t.size()), t.data(), table, 0),
                  c.result)
            << p << " ~ " << t;
    }
    EXPECT_NE(strwcmp("A*", "abc"), 0);
}

}  // namespace
}  // namespace qx
