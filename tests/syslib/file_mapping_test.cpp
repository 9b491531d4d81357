// $readfile, $writefile and $map: mode letters, round trips of plain files and of
// AppleSingle streams with their resource forks, and mapping with a source.
#include <cstring>

#include "common/base/byte_order.h"
#include "syslib/files/file_support.h"
#include "tests/client/blobs/blob_test_support.h"
#include "tests/syslib/file_fixture.h"

namespace qx::test {
namespace {

// Adds a lookup into the side file that a written file leaves in the .AppleDouble folder beside
// it, so a test can compare a single entry, such as the fork, without knowing where in the file it
// lies.
class FileMapping : public FileTest {
  protected:
    // The bytes of entry `id` of the side file of `name`.
    std::string side_entry(const std::string& name, uint32_t id) const {
        const std::string side = read(".AppleDouble/" + name);
        // The entry count is read at offset 24 and the table starts at 26, so a shorter file has
        // no count to read.
        if (side.size() < 26) return "<no side file>";
        const auto* b = reinterpret_cast<const uint8_t*>(side.data());
        for (uint16_t i = 0; i < load_be16(b + 24); ++i) {
            // A table row is 12 bytes: id, offset and length, each four bytes big-endian, with the
            // offset counted from the start of the file.
            const uint8_t* e = b + 26 + 12 * i;
            if (load_be32(e) == id && load_be32(e + 4) + load_be32(e + 8) <= side.size())
                return side.substr(load_be32(e + 4), load_be32(e + 8));
        }
        return "<no entry>";
    }
};

TEST_F(FileMapping, mode_letters) {
    // Each expected value is a sum of bits: 2 is present in every case, c adds 1, w adds 4, and as
    // or ad adds 64, so cRwAs gives 1 + 2 + 4 + 64 = 71. Case does not matter, but order does:
    // "sa" and a lone "a" add nothing.
    const struct {
        const char* mode;
        uint8_t flags;
    } cases[] = {{"", 2}, {"c", 3}, {"r", 2}, {"w", 6}, {"as", 66}, {"ad", 66}, {"/ad", 66}, {"CW", 7}, {"cRwAs", 71},
                 {"/AD", 66}, {"a", 2}, {"sa", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(syslib::get_mode(c.mode, static_cast<uint32_t>(std::strlen(c.mode))), c.flags);
    }
}

TEST_F(FileMapping, writefile_then_readfile_gives_the_same_bytes) {
    // The two trailing blanks count, giving 9 + 2 = 11 bytes. The second write is shorter than the
    // first on purpose.
    EXPECT_EQ(run("$writefile('$D/t.txt', 'some text  '); LONGBIN b = $readfile('$D/t.txt');"
                  "PRINT $len(b), (VARCHAR) b;"
                  "$writefile('$D/t.txt', 'short'); PRINT $len($readfile('$D/t.txt', 'r'));"
                  "$writefile('$D/n.bin', 12345); PRINT $len($readfile('$D/n.bin'));"),
              (Texts{"11", "some text  ", "5", "4"}));
    // Writing over the old bytes without emptying the file would leave "shorttext" and two blanks.
    EXPECT_EQ(read("t.txt"), "short") << "written from empty";
    // 12345 is 0x3039, stored high byte first. The length 4 is passed because the literal starts
    // with zero bytes, where a plain C string would end.
    EXPECT_EQ(read("n.bin"), std::string("\0\0\x30\x39", 4)) << "an INTEGER as LONGBIN";
    const std::string big(100000, 'z');
    write("big.bin", big);
    EXPECT_EQ(run("$writefile('$D/copy.bin', $readfile('$D/big.bin')); PRINT $len($readfile('$D/copy.bin'));"),
              (Texts{"100000"}));
    EXPECT_EQ(read("copy.bin"), big) << "copied in pieces";
}

TEST_F(FileMapping, an_applesingle_stream_carries_the_fork_and_dates_to_another_file) {
    write("p.txt", "data bytes");
    const uint32_t dates[4] = {123456, 123457, 0x80000000u, 0x80000000u};
    write(".AppleDouble/p.txt", client::test_support::side_file("FORK", dates));
    // The data and fork are only 14 bytes together, so a length over 50 shows that the stream
    // carries headers too. The write names no mode, yet the fork must still reach a side file.
    EXPECT_EQ(run("LONGBIN b = $readfile('$D/p.txt', 'as'); PRINT $len(b) > 50;"
                  "$writefile('$D/p2.txt', b);"),
              (Texts{"$TRUE"}));
    EXPECT_EQ(read("p2.txt"), "data bytes");
    EXPECT_EQ(side_entry("p2.txt", 2), "FORK");
    EXPECT_EQ(side_entry("p2.txt", 8).substr(0, 8), side_entry("p.txt", 8).substr(0, 8));
}

TEST_F(FileMapping, map_with_and_without_a_source) {
    write("m.txt", "mapped");
    // The third $map gives a source for a file that already exists and is longer than that source;
    // without a fresh start "MApped" would remain.
    EXPECT_EQ(run("LONGBIN b = $map('$D/m.txt'); PRINT $len(b), (VARCHAR) b;"
                  "LONGBIN c = $map('$D/new.txt', 'fresh'); PRINT $len(c), (VARCHAR) c;"
                  "LONGBIN d = $map('$D/m.txt', 'MA'); PRINT $len(d), (VARCHAR) d;"),
              (Texts{"6", "mapped", "5", "fresh", "2", "MA"}));
    EXPECT_EQ(read("new.txt"), "fresh");
    EXPECT_EQ(read("m.txt"), "MA") << "the first write of a bound file starts it anew";
}

TEST_F(FileMapping, errors) {
    const struct {
        const char* program;
        Texts printed;
    } cases[] = {
        {"$readfile('$D/none.txt');", {"-12154", "2", "File \"$D/none.txt\" not found (file does not exist)"}},
        {"$writefile('', 'x');", {"-12386", "0", "Illegal NULL or empty string value"}},
        {"$writefile('$D/a', 'x', 'y');", {"-10018", "0", "Incorrect number of parameters"}},
        {"$readfile('$D/a', 'r', 1);", {"-10018", "0", "Incorrect number of parameters"}},
        {"$writefile('$D/no/a.txt', 'x');", {"-12154", "2", "File \"$D/no/a.txt\" not found (file does not exist)"}},
    };
    // ERRORCTL lets the program go on after the error so that check() can print it. The cases with
    // a surplus argument name a file that does not exist, yet report the count, so that check
    // comes first.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        Texts expected;
        for (const std::string& t : c.printed) expected.push_back(in_dir(t));
        EXPECT_EQ(run(std::string("ERRORCTL 1 = 1; ") + c.program + check()), expected);
    }
}

}  // namespace
}  // namespace qx::test
