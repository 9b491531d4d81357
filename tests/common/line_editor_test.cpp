/*
 * Drives the console line editor key by key and compares both the edited line and the exact bytes
 * echoed to the screen. Keys are taken from the global input through channel_read, and all echo is
 * collected in output by channel_write. The fixture installs these two functions as console
 * channels and switches the console to background mode, so no terminal is involved. The globals
 * outlive a test, which is why SetUp clears them. Many tests type a prefix, clear output, and then
 * check only what the next key echoes.
 */
#include "common/process/line_editor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/process/console.h"
#include "common/process/ticks_and_wait.h"

namespace qx {
namespace {

using namespace std::string_literals;

// Console channels of the test: keys come from `input`, echo goes to `output`.
std::string input;
size_t input_position = 0;
std::string output;
std::vector<int32_t> write_lengths;

// Always accepts the whole text, so partial writes do not occur in these tests.
int32_t channel_write(int32_t, const void* data, int32_t length) {
    output.append(static_cast<const char*>(data), static_cast<size_t>(length));
    write_lengths.push_back(length);
    return length;
}

// Returns 0 once the input is used up instead of blocking, which the editor sees as no key
// waiting.
int32_t channel_read(int32_t, void* buffer, int32_t length) {
    int32_t n = 0;
    while (n < length && input_position < input.size()) {
        static_cast<char*>(buffer)[n++] = input[input_position++];
    }
    return n;
}

class LineEditor : public ::testing::Test {
  protected:
    void SetUp() override {
        input.clear();
        input_position = 0;
        output.clear();
        write_lengths.clear();
        // The channels are in place before background mode starts, and TearDown undoes the two in
        // reverse order.
        channels_.emplace(ConsoleChannelsServices{channel_write, channel_read});
        quib_background_console(1, 0x10000, 0x10001);
        // The filler makes a terminating NUL visible: a byte that still reads 'Z' was not written.
        std::memset(storage_, 'Z', sizeof storage_);
        line_ = ConsoleLine{storage_, 16, 0, 0, 0, 0};
        // These two keys are asked for at run time, so the tests use the members instead of fixed
        // codes.
        erase_ = static_cast<char>(GetBackspaceChar());
        kill_ = static_cast<char>(GetKillChar());
    }
    void TearDown() override {
        quib_unbackground_console();
        channels_.reset();
    }

    // Feeds the keys one ReadLine call each; the result of the last call.
    int type(const std::string& keys) {
        // Replaces whatever input was left over. With no keys ReadLine is not called and the
        // result is -1.
        input = keys;
        input_position = 0;
        int result = -1;
        for (size_t i = 0; i < keys.size(); ++i) result = ReadLine(&line_);
        return result;
    }
    // Goes by length, since the buffer need not hold a NUL.
    std::string text() const { return std::string(line_.buffer, line_.length); }

    char storage_[20];
    ConsoleLine line_;
    char erase_ = 8;
    char kill_ = 21;
    std::optional<ScopedConsoleChannels> channels_;
};

TEST_F(LineEditor, insert_mode_inserts_inside_the_line) {
    // Each \x0b moves left, taking the cursor from 3 to 1. The x goes in there, "xbc" is redrawn,
    // and two backspaces bring the cursor back to 2.
    EXPECT_EQ(type("abc\x0b\x0bx"), 0);
    EXPECT_EQ(text(), "axbc");
    EXPECT_EQ(line_.cursor, 2);
    EXPECT_EQ(output, "abc\b\bxbc\b\b");
    output.clear();
    EXPECT_EQ(type("\r"), 1);
    EXPECT_EQ(output, "bc");
    EXPECT_EQ(line_.cursor, 4);
    EXPECT_STREQ(storage_, "axbc");
}

TEST_F(LineEditor, overwrite_mode_replaces_at_the_cursor) {
    line_.flags = kLineOverwrite;
    type("abc\x0b\x0bx");
    EXPECT_EQ(text(), "axc");
    EXPECT_EQ(line_.cursor, 2);
    // Only the replaced character is echoed; nothing after it has moved.
    EXPECT_EQ(output, "abc\b\bx");
    type("yz");  // overwrites c, then lengthens at the end
    EXPECT_EQ(text(), "axyz");
}

TEST_F(LineEditor, refused_keys_ring_the_bell_and_change_nothing) {
    struct Case {
        const char* name;
        std::string before;
        int32_t maximum;
        uint32_t flags;
        std::string key;
        std::string line;
        int32_t cursor;
    } cases[] = {
        {"erase at 0", "", 16, 0, std::string(1, erase_), "", 0},
        {"backspace at 0", "ab\x0b\x0b", 16, 0, "\b", "ab", 0},
        {"left at 0", "", 16, 0, "\x0b", "", 0},
        {"right at the end", "ab", 16, 0, "\x0c", "ab", 2},
        {"insert into a full line", "abc", 3, 0, "d", "abc", 3},
        {"insert inside a full line", "abc\x0b", 3, 0, "d", "abc", 2},
        {"overwrite past the maximum", "abc", 3, kLineOverwrite, "d", "abc", 3},
    };
    for (const Case& c : cases) {
        // Runs the fixture setup by hand so that each row starts with an empty line. emplace
        // replaces the channels that are already there.
        SetUp();
        line_.maximum = c.maximum;
        line_.flags = c.flags;
        type(c.before);
        output.clear();
        EXPECT_EQ(type(c.key), 0) << c.name;
        EXPECT_EQ(output, "\x07") << c.name;
        EXPECT_EQ(text(), c.line) << c.name;
        EXPECT_EQ(line_.cursor, c.cursor) << c.name;
        TearDown();
    }
}

TEST_F(LineEditor, escape_and_kill_wipe_the_line_from_the_cursor) {
    for (char key : {'\x1b', kill_}) {
        SetUp();
        type("abcde\x0b\x0b");
        output.clear();
        EXPECT_EQ(type(std::string(1, key)), 0);
        // The cursor is at 3 of 5: three backspaces reach the start, five spaces blank the text,
        // and five backspaces return.
        EXPECT_EQ(output, "\b\b\b     \b\b\b\b\b") << int(key);
        EXPECT_EQ(line_.length, 0);
        EXPECT_EQ(line_.cursor, 0);
        TearDown();
    }
}

TEST_F(LineEditor, deletions_redraw_the_rest_of_the_line) {
    type("abcd\x0b\x0b");
    output.clear();
    // The s suffix keeps the NUL key; a plain literal would end before it and type nothing.
    type("\0"s);  // forward delete at the cursor
    EXPECT_EQ(text(), "abd");
    // With c gone, d is redrawn, a space blanks the old last column, and two backspaces return to
    // column 2.
    EXPECT_EQ(output, "d \b\b");
    output.clear();
    type(std::string(1, erase_));  // backspace before the cursor
    EXPECT_EQ(text(), "ad");
    EXPECT_EQ(line_.cursor, 1);
    EXPECT_EQ(output, "\bd \b\b");
    output.clear();
    type("\x0c"s + "\0"s);  // forward delete at the end does nothing
    EXPECT_EQ(text(), "ad");
    EXPECT_EQ(output, "d");
    // Here 127 deletes forward and removes d. Where it is the terminal's erase key it would delete
    // backward, so the step is skipped.
    if (erase_ != 127) {
        type("\x0b\x7f");
        EXPECT_EQ(text(), "a");
    }
}

TEST_F(LineEditor, password_mode_echoes_only_stars_and_control_characters) {
    line_.flags = kLinePassword;
    type("secret\x0b\x0b"s + "x" + erase_ + "\x0c" + "\0"s + "\x0c\x0c" + "\x1b" + "pw");
    EXPECT_EQ(text(), "pw");
    // Covers every redraw path at once: no typed letter may show up during insert, delete, wipe or
    // cursor moves.
    EXPECT_EQ(output.find_first_not_of("*\b \x07"s), std::string::npos) << output;
    EXPECT_NE(output.find('*'), std::string::npos);
    output.clear();
    type("\x0b\x07");
    // The rest of the line, echoed when the line is handed back, is masked too.
    EXPECT_EQ(output, "\b*");
}

TEST_F(LineEditor, a_full_line_is_handed_back_without_a_nul) {
    line_.maximum = 3;
    EXPECT_EQ(type("abc\r"), 1);
    EXPECT_EQ(text(), "abc");
    // The text fills all 3 places, so a NUL would land beyond the maximum. Callers must rely on
    // length.
    EXPECT_EQ(storage_[3], 'Z');
}

TEST_F(LineEditor, execute_echoes_the_rest_and_moves_to_the_end) {
    type("abc\x0b\x0b");
    output.clear();
    // As a key, \x07 executes the line with result 2; in the output the same byte is the bell.
    EXPECT_EQ(type("\x07"), 2);
    EXPECT_EQ(output, "bc");
    EXPECT_EQ(line_.cursor, 3);
    EXPECT_STREQ(storage_, "abc");
}

TEST_F(LineEditor, other_keys_give_their_results) {
    struct Case {
        std::string keys;
        int result;
        std::string line;
        bool terminated;
    } cases[] = {
        {"ab\x02", 3, "ab", true},      {"ab\x0e", 5, "ab", true}, {"ab\x10", 4, "ab", true},
        {"ab\x12", 0, "ab", false},     {"a\tb", 0, "a b", false}, {"ab\n", 1, "ab", true},
        {"ab\x0b\x0c", 0, "ab", false},
    };
    for (const Case& c : cases) {
        SetUp();
        EXPECT_EQ(type(c.keys), c.result) << c.keys;
        EXPECT_EQ(text(), c.line) << c.keys;
        // A NUL is written only when the line is handed back, that is, for a non-zero result.
        EXPECT_EQ(storage_[line_.length], c.terminated ? '\0' : 'Z') << c.keys;
        TearDown();
    }
}

TEST_F(LineEditor, count_flag_counts_every_call) {
    line_.flags = kLineCountCalls;
    input.clear();
    EXPECT_EQ(ReadLine(&line_), 0);  // no key waiting
    type("ab");
    // The call without a key counts as well: 1 + 2 = 3.
    EXPECT_EQ(line_.count, 3);
    InitLine(&line_);
    EXPECT_EQ(line_.count, 0);
}

TEST_F(LineEditor, init_line_redraws_and_clamps_clear_line_wipes_with_the_prompt) {
    std::memcpy(storage_, "hello", 5);
    // The values 9 and 7 exceed the maximum of 5, so InitLine must bring both length and cursor
    // down to 5.
    line_ = ConsoleLine{storage_, 5, 9, 7, 0, 4};
    InitLine(&line_);
    EXPECT_EQ(line_.length, 5);
    EXPECT_EQ(line_.cursor, 5);
    EXPECT_EQ(output, "hello");
    output.clear();
    line_.cursor = 2;
    line_.flags = kLinePassword;
    InitLine(&line_);
    // Five stars leave the screen cursor at column 5, and three backspaces take it to 2.
    EXPECT_EQ(output, "*****\b\b\b");
    output.clear();
    ClearLine(&line_, 3);
    // With a prompt of 3 and the cursor at 2, it goes back 5, blanks 3 + 5 = 8 columns, and goes
    // back 8.
    EXPECT_EQ(output, std::string(5, '\b') + std::string(8, ' ') + std::string(8, '\b'));
}

TEST_F(LineEditor, background_output_goes_to_the_channel_and_long_texts_are_cut) {
    std::string long_text(5000, 'y');
    ConsolePrintFormat("%s", long_text.c_str());
    EXPECT_EQ(output, std::string(4094, 'y'));
    output.clear();
    EXPECT_EQ(quib_put_buffer("abc", 3), 3);
    EXPECT_EQ(quib_put_string("de"), 2);
    quib_put_repeat('-', 3);
    ConsolePrintNow();
    EXPECT_EQ(output.substr(0, 8), "abcde---");
    EXPECT_EQ(output.size(), 8u + 19u);  // "MM/DD/YYYY hh:mm:ss"
    // The time itself varies, so only its length and the first slash are checked: 8 characters,
    // then two month digits, put it at index 10.
    EXPECT_EQ(output[10], '/');
}

}  // namespace
}  // namespace qx
