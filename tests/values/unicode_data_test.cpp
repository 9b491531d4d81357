// The generated unicode folder of the build tree: every map converts each of its
// bytes to UTF-16 and back, and the collation files are where the defaults expect them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/values/value_engine_fixture.h"
#include "values/unicode/charset_map.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

// Only the .TXT maps are copied into the temporary installation, where Uni_Open_Charset is given
// bare file names. The collation test reads the build folder directly and needs none of the
// copies.
class GeneratedUnicodeData : public test::ValueEngineTest {
  protected:
    void SetUp() override {
        ValueEngineTest::SetUp();
        folder_ = fs::path(install_.home()) / "setup" / "unicode";
        fs::create_directories(folder_);
        // fs::copy without options throws when the target exists, so the folder must not already
        // hold one of these names.
        for (const auto& entry : fs::directory_iterator(QX_UNICODE_DATA_DIR))
            if (entry.path().extension() == ".TXT")
                fs::copy(entry.path(), folder_ / entry.path().filename());
    }
    fs::path folder_;
};

// Takes the expected pairs from the map file itself, so the file is both the input of
// Uni_Open_Charset and the reference.
TEST_F(GeneratedUnicodeData, every_map_converts_its_bytes_both_ways) {
    const char* maps[] = {"8859-1.TXT", "8859-2.TXT", "8859-3.TXT", "8859-4.TXT", "8859-5.TXT",
                          "8859-6.TXT", "8859-7.TXT", "8859-8.TXT", "8859-9.TXT", "ROMAN.TXT"};
    for (const char* name : maps) {
        CharsetMap* map = nullptr;
        ASSERT_EQ(Uni_Open_Charset(name, &map), 0) << name;
        std::ifstream in(folder_ / name);
        std::string line;
        int checked = 0;
        while (std::getline(in, line)) {
            unsigned byte = 0, unit = 0;
            // A line such as "0xE9 0x00E9 # text" gives byte 0xE9 and unit 0x00E9. Lines that do
            // not yield two numbers, such as comments and blank lines, are skipped, and so is byte
            // 0.
            if (std::sscanf(line.c_str(), "0x%2X 0x%4X", &byte, &unit) != 2 || byte == 0) continue;
            const uint8_t b = static_cast<uint8_t>(byte);
            uint16_t u = 0;
            uint32_t units = 1;
            UniRequest request{map, kUniNoEscapes};
            // A failing ASSERT leaves the test with the map still open; the base TearDown frees
            // whatever remains in Uni_MapTablesList.
            ASSERT_EQ(Charset_2_Uni(&b, 1, &u, &units, &request), 0) << name << " " << line;
            EXPECT_EQ(u, unit) << name << " " << line;
            uint8_t back = 0;
            uint32_t bytes = 1;
            // Converts back from u, the unit just produced, not from the number in the file.
            ASSERT_EQ(Uni_2_Charset(&u, 1, &back, &bytes, &request), 0) << name << " " << line;
            EXPECT_EQ(back, b) << name << " " << line;
            ++checked;
        }
        // Without this count a file that is missing or has no readable pairs would pass, since the
        // loop would check nothing.
        EXPECT_GT(checked, 150) << name;
        Uni_Close_Charset(map);
    }
}

TEST_F(GeneratedUnicodeData, collation_files_are_split_by_decomposition) {
    const fs::path dir(QX_UNICODE_DATA_DIR);
    for (const char* file :
         {"UnicodeData.txt", "basekeys.txt", "compkeys.txt", "CompositionExclusions.txt"})
        EXPECT_TRUE(fs::exists(dir / file)) << file;
    // A file that cannot be opened reads as an empty string. The searches below that expect a
    // match then fail, while those that expect none would pass.
    auto read = [&](const char* file) {
        std::ifstream in(dir / file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    const std::string base = read("basekeys.txt");
    const std::string comp = read("compkeys.txt");
    // The leading newline ties a search to the start of a line. U+0061 has no decomposition and
    // belongs to the base file; U+00E9 decomposes into e and an acute accent and belongs to the
    // other.
    EXPECT_NE(base.find("\n0061  ; [."), std::string::npos);
    EXPECT_NE(comp.find("00E9  ; "), std::string::npos);
    EXPECT_EQ(base.find("\n00E9 "), std::string::npos);
    EXPECT_NE(base.find("0000  ; [.0000.0000.0000]"), std::string::npos);
    // Neither file may have lines starting with @ or # after its first, weights starting with FFF,
    // or entries for U+1F600, which does not fit one 16-bit unit.
    for (const std::string* text : {&base, &comp}) {
        EXPECT_EQ(text->find("\n@"), std::string::npos);
        EXPECT_EQ(text->find("\n#"), std::string::npos);
        EXPECT_EQ(text->find("[.FFF"), std::string::npos);
        EXPECT_EQ(text->find("\n1F600"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(dir / "stopwords.txt"));
}

}  // namespace
}  // namespace qx
