/*
 * Checks the bounded string helpers on small buffers: copying and appending within a size that
 * counts the NUL, a copy that zero-fills, a length with a maximum, and the change in place between
 * C strings and length-prefixed ones. Tables of cases drive the copy and append tests, and bytes
 * preset to '#' show how far a call wrote. The tests share no state and can run in any order.
 */
#include "common/text/strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace qx {
namespace {

TEST(BoundedStrings, max_strcpy_cuts_to_size_minus_one) {
    struct Case {
        int64_t size;
        const char* source;
        const char* stored;  // null: destination untouched
    };
    // Size 4 leaves room for three characters and the NUL, and 7 is the first size that holds all
    // of "abcdef". Size 1 stores just the NUL.
    const Case cases[] = {
        {4, "abcdef", "abc"}, {7, "abcdef", "abcdef"}, {6, "abcdef", "abcde"},
        {1, "abcdef", ""},    {0, "abcdef", nullptr},  {-3, "abcdef", nullptr},
    };
    for (const Case& c : cases) {
        char d[16];
        std::memset(d, '#', sizeof d);
        EXPECT_EQ(max_strcpy(c.size, d, c.source), d);
        if (c.stored == nullptr) {
            EXPECT_EQ(d[0], '#') << "size " << c.size;
        } else {
            EXPECT_STREQ(d, c.stored) << "size " << c.size;
            // The byte after the NUL, d[4] for size 4, must still be '#': unlike strmcpy, this
            // copy does not fill the rest.
            EXPECT_EQ(d[std::strlen(c.stored) + 1], '#') << "size " << c.size;
        }
    }
}

TEST(BoundedStrings, max_strcat_and_add_string_keep_within_size) {
    struct Case {
        const char* before;
        int64_t size;
        const char* source;
        size_t count;  // add_string only
        const char* after;
    };
    // The size covers the text already there: "abcdef" in 8 bytes has room for one more character
    // and the NUL. A count of 99 is longer than the sources here and cuts nothing, so both
    // functions must then give the same result.
    const Case cases[] = {
        {"abcdef", 8, "xyz", 99, "abcdefx"},
        {"abc", 8, "xyz", 99, "abcxyz"},
        {"abc", 8, "xyz", 2, "abcxy"},
        {"abcdefg", 8, "xyz", 99, "abcdefg"},
        {"", 1, "xyz", 99, ""},
        {"", 4, "", 99, ""},
        {"ab", 8, "xyz", 0, "ab"},
    };
    for (const Case& c : cases) {
        char b[16];
        std::strcpy(b, c.before);
        if (c.count == 99) {
            EXPECT_EQ(max_strcat(c.size, b, c.source), b);
            EXPECT_STREQ(b, c.after) << c.before << " + " << c.source;
        }
        // max_strcat may have changed the buffer, so the starting text is put back.
        std::strcpy(b, c.before);
        add_string(b, c.size, c.source, c.count);
        EXPECT_STREQ(b, c.after) << c.before << " + " << c.source << " count " << c.count;
    }
}

TEST(BoundedStrings, full_buffer_is_neither_changed_nor_read_past_size) {
    // Exactly `size` bytes and no NUL: the sanitizer reports any read beyond.
    auto b = std::make_unique<char[]>(4);
    std::memcpy(b.get(), "abcd", 4);
    max_strcat(4, b.get(), "xyz");
    add_string(b.get(), 4, "xyz", 3);
    EXPECT_EQ(std::string(b.get(), 4), "abcd");
    EXPECT_EQ(strnlen(b.get(), 4), 4u);
    // A source without a NUL is read only as far as count.
    auto source = std::make_unique<char[]>(2);
    std::memcpy(source.get(), "xy", 2);
    char d[8] = "a";
    add_string(d, sizeof d, source.get(), 2);
    EXPECT_STREQ(d, "axy");
}

TEST(BoundedStrings, strmcpy_always_terminates_and_zero_fills) {
    char d[8];
    std::memset(d, '#', sizeof d);
    // The fill ends at the given size, not at the end of the array: two characters, four NULs,
    // then two '#' left alone.
    EXPECT_EQ(strmcpy(d, "ab", 6), d);
    EXPECT_EQ(std::string(d, 8), std::string("ab\0\0\0\0##", 8));

    std::memset(d, '#', sizeof d);
    EXPECT_EQ(strmcpy(d, "abcdefgh", 6), d);
    EXPECT_EQ(std::string(d, 8), std::string("abcde\0##", 8));

    std::memset(d, '#', sizeof d);
    // A null source still clears the 4 bytes of the destination, although the result is null.
    EXPECT_EQ(strmcpy(d, nullptr, 4), nullptr);
    EXPECT_EQ(std::string(d, 8), std::string("\0\0\0\0####", 8));

    EXPECT_EQ(strmcpy(nullptr, "ab", 4), nullptr);
}

TEST(BoundedStrings, strnlen_stops_at_maximum) {
    EXPECT_EQ(strnlen("abcdef", 4), 4u);
    EXPECT_EQ(strnlen("abc", 10), 3u);
    EXPECT_EQ(strnlen("", 10), 0u);
    EXPECT_EQ(strnlen("abc", 0), 0u);
}

TEST(BoundedStrings, pascal_form_round_trips_and_caps_at_255) {
    for (size_t length : {size_t{0}, size_t{1}, size_t{200}, size_t{255}}) {
        std::string text;
        // The bytes run from 0x80 to 0xEF: negative where char is signed, and never a NUL, which
        // would end the text early.
        for (size_t i = 0; i < length; ++i) text += static_cast<char>(0x80 + i % 0x70);
        // The length byte uses the room of the NUL, so either form takes length + 1 bytes and the
        // text just shifts by one.
        std::string buffer = text + '\0';
        c_to_p_str(buffer.data());
        EXPECT_EQ(static_cast<unsigned char>(buffer[0]), length);
        EXPECT_EQ(buffer.substr(1, length), text);
        p_to_c_str(buffer.data());
        EXPECT_EQ(std::string(buffer.c_str()), text) << "length " << length;
    }
    // 300 does not fit into one length byte, so the text is cut to its first 255 characters.
    std::string long_text(300, 'q');
    std::string buffer = long_text + '\0';
    c_to_p_str(buffer.data());
    EXPECT_EQ(static_cast<unsigned char>(buffer[0]), 255);
    p_to_c_str(buffer.data());
    EXPECT_EQ(std::string(buffer.c_str()), std::string(255, 'q'));
}

}  // namespace
}  // namespace qx
