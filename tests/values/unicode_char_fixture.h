// Test helpers for the Unicode module: fixture paths, UTF-16 literals, a captured
// protocol log, and a collation built straight from fixture lines and put in the ring.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/log/protocol_log.h"
#include "tests/support/temp_install.h"
#include "values/unicode/collation.h"
#include "values/unicode/collation_internal.h"

namespace qx::test {

inline std::string unicode_fixture(const std::string& name) {
    return std::string(QX_TEST_DATA_DIR) + "/unicode/" + name;
}

using U16 = std::vector<UniChar>;

inline U16 u16(const char16_t* text) {
    U16 out;
    for (; *text != 0; ++text) out.push_back(static_cast<UniChar>(*text));
    return out;
}

// Sends the protocol log's warnings to a file of the current (temporary) folder
// while alive.
class LogCapture {
  public:
    LogCapture() { EXPECT_EQ(reset_logging("capture.log", kLogWarning), 1); }
    ~LogCapture() { set_logging_stat(nullptr, kLogError); }
    static std::string text() {
        std::ifstream in("capture.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

// A collation whose character tables are read line by line from the fixture files,
// entered in the ring and attached to `sequence`.
class CharDataCollation {
  public:
    CharDataCollation() {
        std::memset(&sequence, 0, sizeof sequence);
        sequence.variables = 1;
        sequence.secondary = 1;
        sequence.tertiary = 1;
        collation = uni_new_collation(&sequence);
        EXPECT_NE(collation, nullptr);
        read_lines("CompositionExclusions.txt", [&](const std::string& line, int) {
            EXPECT_EQ(uni_read_exclusion_line(&collation->chars, line.c_str()), 1);
        });
        read_lines("UnicodeData.txt", [&](const std::string& line, int number) {
            EXPECT_EQ(uni_read_unicode_data_line(&collation->chars, line.c_str(), "UnicodeData.txt",
                                                 number),
                      1);
        });
        EXPECT_EQ(uni_enter_hangul(&collation->chars), 1);
        collation->header.collation = collation;
        uni_ring_insert(collation);
        sequence.collation = collation;
    }
    ~CharDataCollation() {
        uni_ring_remove(collation);
        uni_free_collation(collation);
    }

    CollationSequence sequence;
    UniCollation* collation;

  private:
    template <typename F>
    static void read_lines(const std::string& name, F each) {
        std::ifstream in(unicode_fixture(name));
        ASSERT_TRUE(in.good()) << name;
        std::string line;
        int number = 0;
        while (std::getline(in, line)) each(line + "\n", ++number);
    }
};

}  // namespace qx::test
