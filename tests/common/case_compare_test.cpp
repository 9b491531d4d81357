/*
 * Pins down how names and strings are compared and searched without regard to letter case. The
 * tests fix the returned numbers, which are differences of upper-case forms taken as unsigned
 * bytes, and the point where a comparison stops: at a NUL, at a character limit or at the end of
 * either side. Heap copies without a terminating NUL turn a read too far into a sanitizer report.
 */
#include "common/text/case_compare.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace qx {
namespace {

// A heap copy of exactly the first `size` bytes of text, without a NUL unless text
// has one there: the sanitizer reports any read past it.
std::unique_ptr<char[]> exact(const char* text, size_t size) {
    auto p = std::make_unique<char[]>(size);
    std::memcpy(p.get(), text, size);
    return p;
}

TEST(CaseCompare, strcicmp_returns_difference_of_upper_case_forms) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // 0x8A has the upper-case form 0x80, so that pair is equal, while 0x87 has none and is
    // subtracted as it stands. When one string ends first, its NUL counts as 0: "ab" against "abc"
    // gives 0 - 'C'.
    const Case cases[] = {
        {"abc", "ABC", 0}, {"\x8A", "\x80", 0},       {"\x87", "\xE7", 0x87 - 0xE7},
        {"abd", "ABC", 1}, {"ab", "abc", -'C'},       {"abc", "ab", 'C'},
        {"", "", 0},       {"a", "\xE0", 'A' - 0xE0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(strcicmp(c.a, c.b), c.expected) << c.a << " / " << c.b;
        EXPECT_EQ(objname_diff(c.a, c.b), c.expected) << c.a << " / " << c.b;
    }
}

TEST(CaseCompare, strcincmp_compares_at_most_n_characters) {
    EXPECT_EQ(strcincmp("abcX", "ABCy", 3), 0);
    EXPECT_EQ(strcincmp("abcX", "ABCy", 4), 'X' - 'Y');
    EXPECT_EQ(strcincmp("x", "y", 0), 0);
    // Both strings end before the limit of 10, so the shared NUL has to stop the comparison.
    EXPECT_EQ(strcincmp("ab", "AB", 10), 0);
    EXPECT_LT(strcincmp("ab", "ABC", 10), 0);
    // These copies hold no NUL, so the limit of 3 alone has to stop the reading.
    auto a = exact("tab", 3);
    auto b = exact("TAB", 3);
    EXPECT_EQ(strcincmp(a.get(), b.get(), 3), 0);
}

TEST(CaseCompare, strncicmp_bounds_each_side_and_reads_nothing_beyond) {
    struct Case {
        const char* a;
        size_t a_bytes;  // readable bytes of a
        const char* b;
        size_t b_bytes;
        size_t length;
        size_t n;
        int sign;
    };
    const Case cases[] = {
        {"Tables", 7, "tab", 4, 3, 3, 0}, {"Tab", 3, "TABLES", 6, 3, 6, -1},
        {"TABLES", 6, "Tab", 3, 6, 3, 1}, {"Tab", 3, "tab", 3, 3, 3, 0},
        {"ab", 3, "ABC", 3, 10, 3, -1},  // a ends at its NUL before length
        {"abc", 3, "ab", 3, 3, 10, 1},   // b ends at its NUL before n
        {"abx", 3, "aby", 3, 3, 3, -1},   {"x", 1, "y", 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        auto a = exact(c.a, c.a_bytes);
        auto b = exact(c.b, c.b_bytes);
        int r = strncicmp(a.get(), b.get(), c.length, c.n);
        // Reduces the result to -1, 0 or 1, because the table fixes its sign but not its size.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " / " << c.b;
    }
    // The left side ends after three characters and counts as 0 there, against the L at index 3 of
    // TABLES.
    EXPECT_EQ(strncicmp("Tab", "TABLES", 3, 6), -'L');
}

TEST(CaseCompare, match_name_tests_for_a_case_insensitive_prefix) {
    EXPECT_EQ(match_name("tab", "Tables"), 0);
    EXPECT_NE(match_name("Tables", "tab"), 0);
    EXPECT_EQ(match_name("", "anything"), 0);
    EXPECT_EQ(match_name("", ""), 0);
    EXPECT_EQ(match_name("TABLES", "tables"), 0);
    // T and A agree, so the third pair decides: 'X' - 'B' is 22.
    EXPECT_EQ(match_name("tax", "Tables"), 'X' - 'B');
}

TEST(CaseCompare, strcistr_finds_first_occurrence_without_regard_to_case) {
    const char text[] = "xxABcxabc";
    EXPECT_EQ(strcistr(text, "abc"), text + 2);
    EXPECT_EQ(strcistr(text, "b"), text + 3);
    EXPECT_EQ(strcistr(text, "CXA"), text + 4);
    EXPECT_EQ(strcistr(text, "abcd"), nullptr);
    EXPECT_EQ(strcistr(text, ""), nullptr);
    EXPECT_EQ(strcistr("", "a"), nullptr);
    char mutable_text[] = "one \x8A two";
    char* found = strcistr(mutable_text, "\x80 T");
    EXPECT_EQ(found, mutable_text + 4);
}

}  // namespace
}  // namespace qx
