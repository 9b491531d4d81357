/*
 * Checks that FindString returns a pointer to the first match, ignoring case, and null when
 * nothing matches or when either text is empty.
 */
#include "common/text/find_string.h"

#include <gtest/gtest.h>

namespace qx {
namespace {

TEST(FindString, finds_the_first_place_without_regard_to_case) {
    const char* text = "Content-Type: TEXT/XML; Charset=utf-8";
    EXPECT_EQ(FindString(text, "charset="), text + 24);
    EXPECT_EQ(FindString(text, "content"), text);
    EXPECT_EQ(FindString(text, "utf-8x"), nullptr);
    EXPECT_EQ(FindString(text, ""), nullptr);
    EXPECT_EQ(FindString("", "a"), nullptr);
    EXPECT_EQ(FindString("aab", "AB"), static_cast<const char*>("aab") + 1);
}

}  // namespace
}  // namespace qx
