/*
 * Pins down how object names are compared, copied and hashed. Comparison and hash fold case alike,
 * so names that compare equal also get the same hash value, which a lookup by hash depends on.
 */
#include "common/text/object_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace qx {
namespace {

// Length decides before any letter does: "Zed" sorts before "abcd" because 3 is less than 4.
// Folding goes beyond ASCII, as the bytes 0x8A and 0x80 compare equal.
TEST(ObjectNames, shorter_names_sort_first_then_without_regard_to_case) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {
        {"Zed", "abcd", -1}, {"abcd", "Zed", 1}, {"abc", "ABC", 0}, {"abd", "ABC", 1},
        {"ABC", "abd", -1},  {"", "", 0},        {"", "a", -1},     {"\x8A", "\x80", 0},
    };
    for (const Case& c : cases) {
        int r = objname_cmp(c.a, c.b);
        // Reduces the result to -1, 0 or 1, since only its sign matters for names of equal length.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " / " << c.b;
    }
    EXPECT_EQ(objname_cmp("Zed", "abcd"), -1);
    EXPECT_EQ(objname_cmp("abcd", "Zed"), 1);
}

TEST(ObjectNames, objname_cpy_reports_the_first_character_cut_off) {
    const std::string n31(31, 'n');
    char buffer[kObjectNameSize + 8];

    std::memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(objname_cpy(buffer, n31.c_str()), 0);
    EXPECT_EQ(std::string(buffer), n31);

    std::memset(buffer, 'z', sizeof buffer);
    // 31 characters and the terminator fill the 32 bytes, so 'X' is the first one dropped and is
    // returned; 0 means that nothing was lost.
    EXPECT_EQ(objname_cpy(buffer, (n31 + "Xyz").c_str()), 'X');
    EXPECT_EQ(std::string(buffer), n31);
    EXPECT_EQ(buffer[kObjectNameSize], 'z') << "wrote past the 32-byte name buffer";

    EXPECT_EQ(objname_cpy(buffer, (n31 + "\xE0").c_str()), 0xE0) << "a high byte is non-zero";
    EXPECT_EQ(objname_cpy(buffer, ""), 0);
    EXPECT_STREQ(buffer, "");
}

// Worked for "ABC": 0x41, then 0x410 + 0x42 = 0x452, then 0x4520 + 0x43 = 0x4563. Without folding,
// "abc" would give 0x6783.
TEST(ObjectNames, hash_is_elf_hash_over_upper_case_forms) {
    EXPECT_EQ(hash("abc"), 0x4563u);
    EXPECT_EQ(hash("ABC"), 0x4563u);
    EXPECT_EQ(hash(""), 0u);
    EXPECT_EQ(hash("\x8A"), hash("\x80"));
    // Long enough that the top four bits are folded back and cleared.
    EXPECT_EQ(hash("abcdefghij"), 0x089EEAAAu);
    EXPECT_EQ(hash("ABCDEFGHIJ"), hash("abcdefghij"));
    EXPECT_EQ(hash("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF") & 0xF0000000u, 0u);
}

}  // namespace
}  // namespace qx
