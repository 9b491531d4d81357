// The handle functions: slots, errors by case, line and byte input and output by type,
// positions, sizes, and the files a session leaves open.
#include <dirent.h>

#include "tests/syslib/file_fixture.h"

namespace qx::test {
namespace {

// Exercises file handles through whole DAL programs and then checks both the printed values and
// the bytes left on disk. A handle is a small number from 0 to 9 that belongs to the session, and
// reads and writes without a position continue from where the last one on that handle stopped.
// Files are created by the test beforehand, because opening a missing one is an error. The last
// test counts the process's descriptors to see that ending a session closes its files.
class FileHandles : public FileTest {};

struct ErrorCase {
    const char* name;
    const char* program;
    Texts printed;  // $sqlcode, $sqlcode2, the error text
};

TEST_F(FileHandles, errors_by_case) {
    write("a.txt", "x\n");
    write("ro.txt", "x\n");
    const std::string bad = "Bad file handle";
    // Ten files may be open at once, so the loop's eleventh $open fails and 10 is already no valid
    // handle. The "9" in the read-only case is the system's own error number, EBADF.
    const ErrorCase cases[] = {
        {"the eleventh open", "INTEGER i; FOR (i = 0; i < 11; i++) $open('$D/a.txt');",
         {"-12382", "0", "Too many files open"}},
        {"handle 10", "$close(10);", {"-12153", "0", bad}},
        {"a negative handle", "$readline(-1);", {"-12153", "0", bad}},
        {"a NULL handle", "INTEGER h = NULL; $geteof(h);", {"-12153", "0", bad}},
        {"a closed handle", "INTEGER h = $open('$D/a.txt'); $close(h); $readline(h);", {"-12153", "0", bad}},
        {"surplus arguments", "INTEGER h = $open('$D/a.txt'); $close(h, 1);",
         {"-10018", "0", "Incorrect number of parameters"}},
        {"surplus to read", "INTEGER h = $open('$D/a.txt'); $read(h, 1, 1, 1);",
         {"-10018", "0", "Incorrect number of parameters"}},
        {"a missing file", "$open('$D/none.txt');", {"-12154", "0", "File \"none.txt\" not found"}},
        {"a missing folder", "$openreadonly('$D/no/none.txt');", {"-12154", "0", "File \"none.txt\" not found"}},
        {"an empty path", "$open('  ');", {"-12386", "0", "Illegal NULL or empty string value"}},
        {"a negative position", "INTEGER h = $open('$D/a.txt'); $read(h, 1, -1);",
         {"-10150", "0", "Incorrect parameter type"}},
        {"a negative size", "INTEGER h = $open('$D/a.txt'); $seteof(h, -1);",
         {"-10150", "0", "Incorrect parameter type"}},
        {"a read-only handle written", "INTEGER h = $openreadonly('$D/ro.txt'); $write(h, 'y', 1);",
         {"-10108", "9", "A system level I/O error has occured (bad file descriptor)"}},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(std::string("ERRORCTL 1 = 1; ") + c.program + check()), c.printed);
    }
    // The refused write must not have changed the file.
    EXPECT_EQ(read("ro.txt"), "x\n");
}

// A run that stops fills $errorstack (through cursor_object_of of the system variable,
// which once left the copy it read behind: the fixture's leak check).
TEST_F(FileHandles, a_file_error_that_stops_the_run) {
    const ApiRun r = run_dal(in_dir("INTEGER h = $open('$D/none.txt');"));
    EXPECT_EQ(r.final, -1);
    EXPECT_EQ(r.error.error, -12154);
    // The error names just the last part of the path, not the folder.
    EXPECT_EQ(r.error.item1, "none.txt");
}

TEST_F(FileHandles, slots_are_taken_in_order_and_filled_only_when_the_file_opened) {
    write("a.txt", "x\n");
    // a and b take 0 and 1, the failed open uses up no slot, so d gets 2. Closing a frees 0, and e
    // takes it as the lowest free one.
    EXPECT_EQ(run("ERRORCTL 1 = 1; INTEGER a = $open('$D/a.txt'), b = $openreadonly('$D/a.txt');"
                  "INTEGER c = $open('$D/none.txt'); PRINT $sqlcode;"
                  "INTEGER d = $open('$D/a.txt'); $close(a); INTEGER e = $open('$D/a.txt');"
                  "PRINT a, b, d, e;"),
              (Texts{"-12154", "0", "1", "2", "0"}));
}

TEST_F(FileHandles, readline_over_every_line_end_then_null) {
    write("lines.txt", std::string("lf\ncr\rcrlf\r\n\nlast", 18));
    // \n, \r and \r\n each end one line, so \r\n does not produce an extra empty one; the empty
    // line comes from the \n after it. The last line counts without a line end, and every later
    // read gives NULL.
    EXPECT_EQ(run("INTEGER h = $openreadonly('$D/lines.txt'); INTEGER i;"
                  "FOR (i = 0; i < 7; i++) PRINT $readline(h);"),
              (Texts{"lf", "cr", "crlf", "", "last", "$NULL", "$NULL"}));
}

TEST_F(FileHandles, writeline_by_type) {
    write("out.txt", "");
    EXPECT_EQ(run_unicode("INTEGER h = $open('$D/out.txt');"
                          "$writeline(h, 'ab  '); CHAR[4] c = 'x'; $writeline(h, c);"
                          "$writeline(h, (VARBIN) 'bin'); $writeline(h, (LONGCHAR) 'blob');"
                          "$writeline(h, 42); $writeline(h, $null); $writeline(h, ",
                          u"hi", "); $close(h);"),
              Texts{});
    const std::string bytes = read("out.txt");
    // Trailing blanks are kept, and the CHAR[4] value is padded to its length. The 42 and the
    // $null together leave a single line end. The UNICODE line takes two bytes for each character,
    // its line end included.
    EXPECT_EQ(bytes, std::string("ab  \nx   \nbin\nblob\n\nh\0i\0\n\0", 26));
}

TEST_F(FileHandles, read_and_write_at_positions) {
    write("data.bin", "0123456789");
    // Positions count from 1: after "012" and "34", reading 4 at position 2 gives "1234". 'AB'
    // goes to 1, 'c' follows at 3, and 'Z' replaces the tenth byte. Reading at the end or beyond
    // it gives NULL, but reading 0 bytes gives an empty text.
    EXPECT_EQ(run("INTEGER h = $open('$D/data.bin');"
                  "PRINT $read(h, 3), $read(h, 2), $read(h, 4, 2), $read(h, 0);"
                  "$write(h, 'AB', 1); $write(h, 'c'); $write(h, 'Z', 10);"
                  "PRINT $read(h, 100, 1), $read(h, 10), $read(h, 10, 11), $geteof(h);"
                  "$seteof(h, 4); PRINT $geteof(h), $read(h, 10, 1);"),
              (Texts{"012", "34", "1234", "", "ABc345678Z", "$NULL", "$NULL", "10", "4", "ABc3"}));
    EXPECT_EQ(read("data.bin"), "ABc3");
}

TEST_F(FileHandles, read_is_cut_to_65535_bytes) {
    write("big.bin", std::string(70000, 'b'));
    // The second read starts after the bytes delivered, not those asked for: 70000 - 65535 = 4465.
    EXPECT_EQ(run("INTEGER h = $openreadonly('$D/big.bin'); PRINT $len($read(h, 70000)), $len($read(h, 70000));"),
              (Texts{"65535", "4465"}));
}

TEST_F(FileHandles, write_of_a_blob_and_of_unicode) {
    write("w.bin", "");
    EXPECT_EQ(run_unicode("INTEGER h = $open('$D/w.bin'); $write(h, (LONGBIN) 'blob bytes'); $write(h, 7);"
                          "$write(h, ", u"xy", ", 3); $close(h);"),
              Texts{});
    // Position 3 is byte offset (3 - 1) * 2 = 4, so "xy" covers the four bytes " byt" of "blob
    // bytes". Writing the number 7 added nothing.
    EXPECT_EQ(read("w.bin"), std::string("blobx\0y\0es", 10)) << "UNICODE positions count characters";
}

// The count includes "." and ".." and the descriptor of the listing itself, so only the difference
// between two calls has a meaning.
int open_descriptors() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d) != nullptr) ++n;
        ::closedir(d);
    }
    return n;
}

TEST_F(FileHandles, a_session_ended_with_files_open_leaves_none_open) {
    write("a.txt", "x\n");
    const int before = open_descriptors();
    const int32_t h = init();
    // The ten opens fill handles 0 to 9, and the line goes through the last of them.
    send_lines(h, in_dir("INTEGER i; FOR (i = 0; i < 10; i++) $open('$D/a.txt'); $writeline(9, 'kept');"));
    ASSERT_EQ(_CLExec(h), 0);
    EXPECT_EQ(read_all(h).final, -2);
    // The end of the program does not close its files; that happens when the session ends below.
    EXPECT_GT(open_descriptors(), before);
    end(h);
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(read("a.txt"), "kept\n") << "the buffered line is written when the session closes it";
}

}  // namespace
}  // namespace qx::test
