/*
 * Checks the message lookups both against the catalogue's own definition file and against texts
 * written out here. The definition file is expanded into a vector of entries, so that uniqueness,
 * size and placeholders can be checked over the whole table. The lookups are then taken in layers:
 * get_quarlinde_message answers from the catalogue, get_error_message falls back to host texts and
 * to the negated code, and get_system_error copies a host text into the caller's buffer. The tests
 * share the global sql_what_am_i, which selects one of the texts for code -12670, so the fixture
 * puts it back after each test.
 */
#include "common/text/message_catalogue.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/base/app_type.h"

namespace qx {
namespace {

// One row of the definition file. The name argument of the macros is dropped, because the checks
// need just the number and its texts.
struct Entry {
    // Holds one text for a QX_MESSAGE row and four for a QX_APP_MESSAGE row; the size tells the
    // two kinds apart later.
    int32_t code;
    std::vector<const char*> texts;  // several for the entry that depends on the program kind
};

// Builds the rows by giving the two macros a local meaning and including the definition file
// inside the initializer. The comma that ends each macro separates the rows. The vector is static,
// so it is built on the first call and the returned reference stays valid.
const std::vector<Entry>& table_file() {
    static const std::vector<Entry> entries = {
#define QX_MESSAGE(code, name, text) {code, {text}},
#define QX_APP_MESSAGE(code, name, text1, text2, text3, other) {code, {text1, text2, text3, other}},
#include "common/text/message_catalogue.def"
    };
    return entries;
}

// Resets the program kind after tests that change it.
class MessageCatalogue : public ::testing::Test {
  protected:
    // The program kind is a global that outlives a test. Without this reset, the test that expects
    // the data server's text before it sets a kind would depend on the order of the tests.
    void TearDown() override { sql_what_am_i = kAppDataServer; }
};

// Adding or removing a catalogue row means changing the count here. The size check does not stop
// the test, so the rows are still examined one by one after a mismatch.
TEST_F(MessageCatalogue, holds_639_unique_codes_with_plain_texts) {
    const auto& entries = table_file();
    EXPECT_EQ(entries.size(), 639u);
    std::set<int32_t> codes;
    for (const Entry& e : entries) {
        // insert reports false in second when the code is already in the set, which exposes a
        // duplicate that a lookup by code could not show.
        EXPECT_TRUE(codes.insert(e.code).second) << "duplicate code " << e.code;
        for (const char* text : e.texts) {
            std::string t = text;
            EXPECT_FALSE(t.empty()) << e.code;
            // Catalogue texts carry no line end of their own; whoever prints one has to add it.
            EXPECT_NE(t.back(), '\n') << e.code;
            // Each '%' must begin the pair "%s". In "Illegal token: %s" the sign is at 15, the
            // pair matches, and the search goes on at 17, the end of the text. A lone '%' at the
            // end gives a one-character substr and fails the comparison, as "%%" or "%d" would.
            for (size_t at = t.find('%'); at != std::string::npos; at = t.find('%', at + 2)) {
                EXPECT_EQ(t.substr(at, 2), "%s") << e.code << ": " << t;
            }
        }
        // A row with four texts has no single right answer, since the lookup depends on the
        // program kind; code -12670 is checked for that in a test of its own.
        if (e.texts.size() == 1) {
            const char* found = get_quarlinde_message(e.code);
            ASSERT_NE(found, nullptr) << e.code;
            EXPECT_STREQ(found, e.texts[0]) << e.code;
        }
    }
}

// Compares sample texts byte for byte across the number ranges. Wording, doubled blanks and the
// trailing blank of -12312 all count, so tidying a text in the catalogue breaks this test.
TEST_F(MessageCatalogue, texts_are_verbatim_in_every_family) {
    struct Case {
        int32_t code;
        const char* text;
    };
    // Codes are unique but texts need not be: -12592 and -12591 share one, as do 12104 and 12106.
    // Texts with "%s" are expected back with the placeholder still in them, because the lookup
    // does not format.
    const Case cases[] = {
        {-23055, "Invalid compressed data format"},
        {-23054, "Result of compressing is inflating then the input"},
        {-16053, "Too many shared libraries opened"},
        {-16044, "The unicode subsystem is not initialized"},
        {-16043,
         "Index was build with a different version of unicode tables, reorg table required"},
        {-16040, "Syntax error in unicode sequence definition"},
        {-16035, "Hard coded maximun engine limit exceeded"},
        {-16010, "Unknown Shared memory version"},
        {-16009, "The file system is in use"},
        {-16004, "Ilegal file name"},
        {-16001, "Bad file handle"},
        {-16000, "QXFS file system version incompatability"},
        {-12998, "The connection has been unexpectedly lost"},
        {-12951, "Blob file version incompatability"},
        {-12944, "Dynamic-linking protocol error"},
        {-12901, "Invalid program handle"},
        {-12893, "End of fetch"},
        {-12880, "Database cannot be accessed (recovery failed)"},
        {-12863, "Maximum cursor row size exceeded"},
        {-12787, "Cannot lock the environment file: '%s'"},
        {-12695, "Too many active transactions"},
        {-12651, "An index on the same column(s) already exists"},
        {-12623, "operation is not supported on a virtual table"},
        {-12592, "Failed to allocate memory in data dictionary"},
        {-12591, "Failed to allocate memory in data dictionary"},
        {-12569, "Server error: cursor page returned does not match client cursor"},
        {-12560, "Unable to determine the environment file path"},
        {-12521, "Error accessing SysFiles table"},
        {-12507, "Error originated in sx dbms server"},
        {-12495, "Database variable value too long"},
        {-12490, "Symbol '%s' not readable"},
        {-12412, "Boolean value required"},
        {-12400, "Data type with a negative size"},
        {-12393, "Undefined type in specification  of output conversion"},
        {-12371, "The given sequence cannot be used on %s"},
        {-12370, "Collating character of zero is not allowed"},
        {-12312, "Error with default value. Invalid datatype in default "},
        {-12286, "Cannot drop variable - At least one default references this variable"},
        {-12270, "Aggregate function currently not allowed"},
        {-12207, "Unknown action or flag in API call"},
        {-12160, "Cannot open file \"%s\" for execution"},
        {-12154, "File \"%s\" not found"},
        {-12153, "Bad file handle"},
        {-12141, "File \"%s\" already exists"},
        {-12114, "LIKE search with invalid ESCAPE sequence"},
        {-12100, "Database access denied, invalid password"},
        {-12028, "The user is already a member of this group"},
        {-11706, "Invalid record id. id greater than end of file"},
        {-11000, "ISAM error"},
        {-10905, "Unknown data type in DBMS"},
        {-10001, "Unterminated comment"},
        {-923, "Database with alias '%s' does not exist"},
        {-7, "Illegal token: %s"},
        {0, "OK"},
        {99, "Current row invalid (before rowset)"},
        {100, "Current row invalid (end of rowset)"},
        {12100, "Symbol redeclared"},
        {12102, "No such paramenter"},
        {12104, "Value truncated"},
        {12106, "Value truncated"},
        {12107, "Scale too large"},
        {12220, "Error setting server name"},
        {12266, "Error setting log threshold limit"},
        {-16033, "Error passed on from the application server"},
        {-12861, "Internal error: Report this to support@example.org"},
    };
    for (const Case& c : cases) {
        const char* text = get_quarlinde_message(c.code);
        ASSERT_NE(text, nullptr) << c.code;
        EXPECT_STREQ(text, c.text) << c.code;
    }
}

// Several of these numbers lie right beside real entries, such as 12105 between 12104 and 12106,
// or -23056 below -23055. A search that settled for the nearest entry instead of an exact match
// would fail here.
TEST_F(MessageCatalogue, codes_without_an_entry_have_no_text) {
    // 52643 is -12893 without sign extension; the others are used but have no text.
    for (int32_t code :
         {52643,  53376,  -12891, -11708, -11418, -11420, -11700, -11709, -11603, -16054,
          -16045, -12669, -620, -888, -30000, 1, 12105, -23056, 12267}) {
        EXPECT_EQ(get_quarlinde_message(code), nullptr) << code;
    }
}

TEST_F(MessageCatalogue, environment_file_text_ends_by_program_kind) {
    // A program starts as the data server.
    EXPECT_STREQ(get_quarlinde_message(-12670),
                 "Unrecognizable environment file: '%s', you may need to re-install");
    struct Case {
        uint8_t kind;
        const char* ending;
    };
    // Kinds 1 and 5 share an ending, 2 and 3 have their own, and 4, 16 and 0 get the general one.
    // Zero and 16 show that a kind without a text of its own still yields a text and not null.
    const Case cases[] = {
        {1, "you may need to re-install"},
        {5, "you may need to re-install"},
        {2, "remove the file to re-install"},
        {3, "remove the file to start the application server"},
        {4, "delete the file"},
        {16, "delete the file"},
        {0, "delete the file"},
    };
    for (const Case& c : cases) {
        // The lookup must read the global at each call; a text remembered from the previous kind
        // would fail on the next row.
        sql_what_am_i = c.kind;
        const char* text = get_quarlinde_message(-12670);
        ASSERT_NE(text, nullptr);
        // The "%s" stays unfilled in the expected text too. The kind is converted to int for the
        // failure message because a uint8_t would be printed as a character.
        EXPECT_EQ(std::string(text),
                  std::string("Unrecognizable environment file: '%s', ") + c.ending)
            << "kind " << int{c.kind};
    }
}

TEST_F(MessageCatalogue, error_message_tries_catalogue_then_host_text_then_its_negation) {
    // The host's wording is asked for at run time, as it differs between platforms. It is copied
    // into a string because strerror may reuse its buffer, and the pointers in the table below
    // stay valid as long as this string lives.
    const std::string eio = std::strerror(EIO);
    struct Case {
        int32_t code;
        const char* text;  // null: none
    };
    // Traced for -29: neither the catalogue nor the host texts know it, so the negated code 29 is
    // tried and gives "End of file". For 11708 the negation is tried too, but -11708 has no text
    // either. INT32_MIN has no positive counterpart in 32 bits and must simply end without a text.
    const Case cases[] = {
        {0, "OK"},
        {-12893, "End of fetch"},
        {99, "Current row invalid (before rowset)"},  // also a host errno: catalogue first
        {29, "End of file"},                          // the file API's number, not the host's
        {-29, "End of file"},
        {-2, "File does not exist"},
        {17, "File already exists"},
        {24, "Too many files open"},
        {28, "Disk full error"},
        {30, "Write permission denied, or volume is read-only"},
        {EIO, eio.c_str()},
        {-EIO, eio.c_str()},
        {11708, nullptr},
        {-620, nullptr},
        {52643, nullptr},
        {INT32_MIN, nullptr},
    };
    for (const Case& c : cases) {
        const char* text = get_error_message(c.code);
        if (c.text == nullptr) {
            // The message after << is evaluated only when the check fails, and then text is not
            // null.
            EXPECT_EQ(text, nullptr) << c.code << ": " << text;
            // error_text_or_default replaces a null result with a fixed sentence, so its callers
            // can print the result without a check.
            EXPECT_STREQ(error_text_or_default(c.code),
                         "Description of error code is not available");
        } else {
            ASSERT_NE(text, nullptr) << c.code;
            EXPECT_STREQ(text, c.text) << c.code;
            EXPECT_STREQ(error_text_or_default(c.code), c.text);
        }
    }
    // Negation belongs to get_error_message; this lower function takes the code as it is. A number
    // unknown to it gives null, not a made-up "unknown error" text.
    EXPECT_EQ(find_system_message(-EIO), nullptr);
    EXPECT_EQ(find_system_message(100000), nullptr);
    EXPECT_EQ(write_environment_strings(), 0);
}

TEST_F(MessageCatalogue, system_error_copies_host_text_bounded_or_leaves_buffer) {
    const std::string eio = std::strerror(EIO);
    // The rows with size 5 expect four characters and a terminator, so the host text has to be
    // longer than four for anything to be cut.
    ASSERT_GT(eio.size(), 4u);
    struct Case {
        int32_t code;
        int32_t size;
        int result;
        std::string stored;  // the buffer's text when the result is 1
    };
    // Worked example for the 16-bit rows: (1 << 16) | 5 is 65541, whose low 16 bits are 5, leaving
    // room for four characters. In the same way 52643 becomes -12893, which the catalogue knows
    // but the host texts do not, hence result 0.
    const Case cases[] = {
        {EIO, 64, 1, eio},
        {-EIO, 64, 1, eio},
        {(1 << 16) | EIO, 64, 1, eio},  // the code is taken as 16-bit
        {EIO, 5, 1, eio.substr(0, 4)},
        {EIO, (1 << 16) | 5, 1, eio.substr(0, 4)},  // so is the size
        {29, 64, 1, "End of file"},
        {52643, 64, 0, ""},  // -12893: a catalogue text is not a host text
        {-620, 64, 0, ""},
    };
    for (const Case& c : cases) {
        char buffer[80];
        // A known fill makes visible which bytes the call wrote.
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(get_system_error(c.code, buffer, c.size), c.result) << c.code;
        if (c.result == 1) {
            EXPECT_EQ(std::string(buffer), c.stored) << c.code;
            // The byte after the terminator must keep its fill, so the call neither pads the rest
            // nor writes past the size. With size 5 this is buffer[5], the first byte outside the
            // allowed range.
            EXPECT_EQ(buffer[c.stored.size() + 1], '#') << c.code;
        } else {
            // On result 0 the whole buffer must be unchanged, so a caller may put a default text
            // there beforehand.
            EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '#'))
                << c.code;
        }
    }
}

}  // namespace
}  // namespace qx
