/*
 * Drives work files through the wio_ functions against a temporary install directory and compares
 * the lines, bytes and result codes that come back. The fixture makes one handle for each test,
 * and open() moves that handle from file to file by closing before it opens. Failures arrive
 * through the record_item callback, which leaves them in two globals that the tests read after a
 * failed open. Writes are buffered, so some tests look at the file on disk both before and after
 * the handle is closed.
 */
#include "common/files/work_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/base/result_code.h"
#include "tests/support/temp_install.h"

namespace qx {
namespace {

// record_item has no parameter that could carry the fixture, so it hands its findings to the tests
// through these two globals.
int32_t last_result = 0;
std::string last_name;

void record_item(int32_t result, const char* name) {
    last_result = result;
    // Assigning to a std::string copies the text, so the name stays readable after the callback
    // has returned.
    last_name = name;
}

class WorkFiles : public test::TempInstallTest {
  protected:
    void SetUp() override {
        file_ = wio_new(nullptr, record_item);
        ASSERT_NE(file_, nullptr);
        // Cleared after wio_new, so that nothing left by an earlier test can pass for a report of
        // this one.
        last_result = 0;
        last_name.clear();
    }
    void TearDown() override {
        wio_close_file(file_);
        wio_delete(file_);
    }
    // Opens `name`, closing the file opened before.
    int open(int kind, const char* name, int read_only, int script) {
        // The result is ignored, because the first call in a test finds no file open yet.
        wio_close_file(file_);
        return wio_open_file(kind, nullptr, name, file_, read_only, script);
    }
    // Collects lines until wio_read_line gives null, copying each one before the next is asked
    // for.
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        while (const char* line = wio_read_line(file_)) out.push_back(line);
        return out;
    }
    WorkFile* file_ = nullptr;
};

TEST_F(WorkFiles, lines_keep_their_end_character) {
    // A '\n' straight after '\r' belongs to the same line end and is dropped: "a\r\nb" gives "a\r"
    // and then "b". A lone '\r' ends a line too, and the last line needs no end character.
    install_.write_file("w.txt", "a\r\nb\rc\nd");
    ASSERT_EQ(open(0, "w.txt", 1, 0), 1);
    EXPECT_EQ(lines(), (std::vector<std::string>{"a\r", "b\r", "c\n", "d"}));
    EXPECT_EQ(wio_read_line(file_), nullptr);
    EXPECT_EQ(wio_eol(file_, 0), '\n');
    EXPECT_EQ(wio_eol(file_, 1), '\0');

    // A long line comes back whole, also across the end of the 4095-byte buffer.
    const std::string long_line(500, 'L');
    // The first line takes 4001 bytes, so 94 characters of the long line fit into the first 4095
    // and the other 406 come from the next fill.
    install_.write_file("long.txt", std::string(4000, 'x') + "\n" + long_line + "\nz");
    ASSERT_EQ(open(0, "long.txt", 1, 0), 1);
    EXPECT_EQ(lines(),
              (std::vector<std::string>{std::string(4000, 'x') + "\n", long_line + "\n", "z"}));
    // A NUL ends the text.
    install_.write_file("nul.txt", std::string("ab\0cd", 5));
    ASSERT_EQ(open(0, "nul.txt", 1, 0), 1);
    EXPECT_EQ(lines(), (std::vector<std::string>{"ab"}));
}

TEST_F(WorkFiles, writes_go_out_a_buffer_at_a_time) {
    install_.write_file("out.txt", "old contents that get cut");
    ASSERT_EQ(open(0, "out.txt", 0, 0), 1);
    const std::string data(5000, 'w');
    // Exactly 4095 characters fill the buffer without sending it out, so the old contents are
    // still on disk. The single character after them forces the write and then waits in the
    // emptied buffer.
    ASSERT_EQ(wio_write_chars(file_, data.data(), 4095), 1);
    EXPECT_EQ(install_.read_file("out.txt"), "old contents that get cut");
    ASSERT_EQ(wio_write_chars(file_, data.data(), 1), 1);
    EXPECT_EQ(install_.read_file("out.txt").size(), 4095u);
    // 4095 + 1 + 903 characters and the added newline make 5000. wio_get_eof counts the part that
    // is still buffered, and closing writes it out.
    ASSERT_EQ(wio_write_line(file_, data.data(), 903), 1);
    EXPECT_EQ(wio_get_eof(file_), 5000);
    EXPECT_EQ(wio_close_file(file_), 0);
    EXPECT_EQ(install_.read_file("out.txt"), data.substr(0, 4999) + "\n");
}

TEST_F(WorkFiles, data_moves_unbuffered_at_positions) {
    install_.write_file("d.bin", "0123456789");
    ASSERT_EQ(open(0, "d.bin", 0, 0), 1);
    // Two bytes at position 4 turn the file into "0123AB6789" and leave the position at 6. The
    // read at -1 therefore starts with '6'.
    ASSERT_EQ(wio_write_data(file_, "AB", 2, 4), 1);
    char buffer[8] = {};
    int32_t length = 3;
    ASSERT_EQ(wio_read_data(file_, buffer, &length, -1), 1);  // goes on after "AB"
    EXPECT_EQ(length, 3);
    EXPECT_STREQ(buffer, "678");
    // length goes in as the room wanted and comes back as the bytes read. From position 8 of a
    // 10-byte file that is 2, and the call still succeeds.
    length = 8;
    ASSERT_EQ(wio_read_data(file_, buffer, &length, 8), 1);
    EXPECT_EQ(length, 2);
    ASSERT_EQ(wio_set_eof(file_, 5), 1);
    EXPECT_EQ(wio_get_eof(file_), 5);
    wio_close_file(file_);
    EXPECT_EQ(install_.read_file("d.bin"), "0123A");
}

TEST_F(WorkFiles, crypt_names_are_scrambled_when_written_and_read_back_as_scripts) {
    install_.write_file("setup/#x.dal", "");
    ASSERT_EQ(open(2, "#x.dal", 0, 0), 1);
    ASSERT_EQ(wio_write_chars(file_, "abc", 3), 1);
    ASSERT_EQ(wio_close_file(file_), 0);
    const std::string bytes = install_.read_file("setup/#x.dal");
    ASSERT_GE(bytes.size(), 12u + 15u);
    // Byte 6, XORed with 0x9d, gives the number of bytes behind the 12-byte header. A value of
    // 0x92 there would mean 15, so a file of 27 bytes, which is the least that even the three
    // characters written here take up.
    const size_t n = static_cast<uint8_t>(bytes[6]) ^ 0x9d;
    EXPECT_GE(n, 15u);
    EXPECT_LE(n, 255u);
    EXPECT_EQ(bytes.size(), 12 + n);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 1);
    EXPECT_EQ(bytes.find("abc"), std::string::npos);

    // The last argument asks for a script, which is what makes the reader unscramble. The same
    // file opened with 0 there is read as raw bytes.
    ASSERT_EQ(open(2, "#x.dal", 1, 1), 1);
    EXPECT_EQ(lines(), (std::vector<std::string>{"abc"}));
    ASSERT_EQ(open(2, "#x.dal", 1, 0), 1);
    EXPECT_EQ(wio_read_line(file_), nullptr);  // not unscrambled: its first byte is 0

    // A script is looked for under the other form of its name.
    install_.write_file("setup/scripts/y.dal", "plain\n");
    ASSERT_EQ(open(2, "#y.dal", 1, 1), 1);
    // The handle reports the name that was found, without the '#', and not the one that was asked
    // for.
    EXPECT_STREQ(wio_file_name(file_), "y.dal");
    EXPECT_EQ(lines(), (std::vector<std::string>{"plain\n"}));
    // The search works the other way round as well: "x.dal" leads to the scrambled "#x.dal", which
    // is unscrambled on reading.
    ASSERT_EQ(open(2, "x.dal", 1, 1), 1);
    EXPECT_EQ(lines(), (std::vector<std::string>{"abc"}));
    // Without the header a crypt name reads as plain text.
    install_.write_file("#z.dal", "not scrambled");
    ASSERT_EQ(open(2, "#z.dal", 1, 1), 1);
    EXPECT_EQ(lines(), (std::vector<std::string>{"not scrambled"}));
}

TEST_F(WorkFiles, missing_files_are_reported_with_the_name_as_given) {
    EXPECT_EQ(open(2, "#none.dal", 1, 1), 0);
    EXPECT_EQ(last_result, make_result(kCannotExecuteFile));
    EXPECT_EQ(last_name, "#none.dal");
    EXPECT_EQ(open(0, "none.txt", 1, 0), 0);
    // Just the primary part is compared, which leaves open what the secondary part holds.
    EXPECT_EQ(result_primary(last_result), kNoSuchFile);
    EXPECT_EQ(last_name, "none.txt");

    // The default callbacks record the error process-wide.
    WorkFile* plain = wio_new(nullptr, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(wio_open_file(2, nullptr, "gone.dal", plain, 1, 1), 0);
    // wio_get_error is given no size, so the buffer must have room for the whole name and its NUL.
    char name[32];
    EXPECT_EQ(wio_get_error(name), make_result(-12160));
    EXPECT_STREQ(name, "gone.dal");
    wio_delete(plain);
}

TEST_F(WorkFiles, io_errors_map_to_result_codes) {
    struct Case {
        int code;
        ResultCode primary;
    };
    // Codes 5 and 28 share one primary result, so the secondary part, which keeps the code itself,
    // is what tells them apart.
    const Case cases[] = {{2, -12154}, {17, -12141}, {29, -12142}, {5, -10108}, {28, -10108}};
    for (const Case& c : cases) {
        const int32_t r = cl_io_error(c.code);
        EXPECT_EQ(result_primary(r), c.primary) << c.code;
        EXPECT_EQ(result_secondary(r), c.code) << c.code;
    }
}

}  // namespace
}  // namespace qx
