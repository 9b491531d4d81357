// The character reader: one table of texts and the results of each reading routine,
// from memory and from a file, refills across words, nested texts.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "common/files/file_switch.h"
#include "syslib/reader/char_reader.h"
#include "tests/support/temp_install.h"

namespace qx::syslib::test {
namespace {

// Reads the whole text with NextChar: the characters and the last line number.
std::string drain(int* lines) {
    std::string out;
    int error = -5;
    // 0 can serve as the end mark because a NUL in the text is read as 1.
    for (int c = NextChar(&error); c != 0; c = NextChar(&error)) out.push_back(static_cast<char>(c));
    *lines = GetLastLine();
    return out;
}

// CR LF counts as one line break, and a lone CR or LF as one each. "\n\r" is therefore two breaks,
// which makes "a\n\rb" three lines.
TEST(CharReader, next_char_reads_nul_as_1_ends_with_0_and_counts_lines) {
    struct Case {
        std::string text;
        std::string read;
        int lines;
    } cases[] = {
        {"", "", 1},
        {"abc", "abc", 1},
        {std::string("a\0b", 3), std::string("a\1b", 3), 1},
        {"a\r\nb", "a\r\nb", 2},
        {"a\rb\rc", "a\rb\rc", 3},
        {"a\nb\n\nc", "a\nb\n\nc", 4},
        {"a\n\rb", "a\n\rb", 3},
    };
    for (const Case& c : cases) {
        // The length is passed explicitly because one of the texts contains a NUL.
        ReadFromBufferLen(c.text.data(), static_cast<int64_t>(c.text.size()), nullptr);
        int lines = 0;
        EXPECT_EQ(drain(&lines), c.read);
        EXPECT_EQ(lines, c.lines) << c.text;
        ReadDone(nullptr);
    }
}

// Each routine is given a character already read and returns the one that stopped it, so calls can
// be chained. Words and entities skip leading blanks and come back in upper case. A string does
// neither, so " ab" gives an empty text and stops at the blank.
TEST(CharReader, word_string_and_sequence_readers_give_their_texts_and_stops) {
    enum Kind { Word, Entity, String, Sequence, SequenceStr, Space };
    struct Case {
        Kind kind;
        const char* text;
        // The size includes the terminator. With 4, "abcdef" gives "ABC", and the rest of the word
        // is consumed, so the character after it is the end, 0.
        size_t size;
        const char* word;
        int after;
    } cases[] = {
        {Word, "  ab1c-x", 16, "AB1C", '-'},
        {Word, "--", 16, "", 0},
        {Word, "abcdef", 4, "ABC", 0},
        {Entity, " #x-y.z<> q", 16, "#X-Y.Z<>", ' '},
        {Entity, "__a_b!", 16, "__A_B", '!'},
        {String, "ab:c d", 16, "ab:c", ' '},
        {String, " ab", 16, "", ' '},
        {Sequence, "key=value", 16, "key", '='},
        {Sequence, "novalue", 16, "novalue", 0},
        {SequenceStr, "host:port/x", 16, "host", ':'},
        {SequenceStr, "a/b", 2, "a", '/'},
        {Space, " \t\r\n x", 0, "", 'x'},
    };
    for (const Case& c : cases) {
        ReadFromBuffer(c.text, nullptr);
        char buffer[16];
        // The fill makes a missing terminator visible, since the comparison would then run on into
        // the Z's.
        std::memset(buffer, 'Z', sizeof buffer);
        int error = 0;
        int first = NextChar(&error);
        int after = 0;
        switch (c.kind) {
            case Word: after = NextWord(first, buffer, c.size, &error); break;
            case Entity: after = NextEntity(first, buffer, c.size, &error); break;
            case String: after = NextString(first, buffer, c.size, &error); break;
            case Sequence: after = NextSequence(first, '=', buffer, c.size, &error); break;
            case SequenceStr: after = NextSequenceStr(first, ":/", buffer, c.size, &error); break;
            case Space:
                after = IgnoreSpace(first, &error);
                // Skipping blanks writes no text, so the buffer is emptied for the comparison
                // shared by all kinds.
                buffer[0] = '\0';
                break;
        }
        EXPECT_STREQ(buffer, c.word) << c.text;
        EXPECT_EQ(after, c.after) << c.text;
        ReadDone(nullptr);
    }
}

TEST(CharReader, refills_of_512_bytes_keep_words_whole) {
    // 510 blanks put "cr" in the last two bytes of the first 512 and "ossing" in the next refill.
    std::string text(510, ' ');
    text += "crossing words";
    ReadFromBufferLen(text.data(), static_cast<int64_t>(text.size()), nullptr);
    char word[32];
    int error = 0;
    int c = NextWord(NextChar(&error), word, sizeof word, &error);
    EXPECT_STREQ(word, "CROSSING");
    c = NextWord(c, word, sizeof word, &error);
    EXPECT_STREQ(word, "WORDS");
    EXPECT_EQ(c, 0);
    ReadDone(nullptr);
}

TEST(CharReader, a_nested_text_restores_the_outer_reading) {
    ReadFromBuffer("outer\nsecond", nullptr);
    char word[16];
    int error = 0;
    int c = NextWord(NextChar(&error), word, sizeof word, &error);
    EXPECT_STREQ(word, "OUTER");
    // The line feed that ended the word has been read and counted, and c still holds it. The
    // nested text must not disturb either.
    const int32_t outer_line = GetLastLine();
    ReaderSave save;
    ReadFromBuffer("inner\n\n\nx", &save);
    NextWord(NextChar(&error), word, sizeof word, &error);
    EXPECT_STREQ(word, "INNER");
    EXPECT_EQ(GetLastLine(), 2);
    ReadDone(&save);
    EXPECT_EQ(GetLastLine(), outer_line);
    // Reading goes on from the stop character kept in c since before the nested text.
    c = NextWord(c, word, sizeof word, &error);
    EXPECT_STREQ(word, "SECOND");
    EXPECT_EQ(GetLastLine(), 2);
    ReadDone(nullptr);
}

class CharReaderFile : public qx::test::TempInstallTest {};

TEST_F(CharReaderFile, a_file_reads_like_memory_and_is_closed_at_its_end) {
    std::string text;
    // The text has 2590 bytes, so refills of 512 bytes take six. The CR and LF after "line182" are
    // bytes 1536 and 1537, one on each side of a refill.
    for (int i = 0; i < 300; ++i) text += "line" + std::to_string(i) + "\r\n";
    install_.write_file("text.txt", text);
    FileHandle file = -1;
    ASSERT_EQ(quib_open_ro(&file, install_.path("text.txt").c_str()), 0);
    ReadChars(file, nullptr);
    int lines = 0;
    EXPECT_EQ(drain(&lines), text);
    EXPECT_EQ(lines, 301);
    // The end closed the file: closing again is a stale handle.
    EXPECT_NE(quib_close(file), 0);
    EXPECT_EQ(ReadDone(nullptr), 0);
}

}  // namespace
}  // namespace qx::syslib::test
