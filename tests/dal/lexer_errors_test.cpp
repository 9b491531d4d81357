// Lexical errors: each is registered on the running process with its code, no
// secondary code, the program's name, the current line and the text as item 1.
#include "tests/dal/dal_fixture.h"

namespace qx::test {
namespace {

// The message is the finished text, so a row also checks how item 1 is shortened before it is put
// in.
struct ErrorCase {
    std::string source;
    int16_t code;
    std::string message;  // the catalogue text filled with item 1
};

// Several rows sit just past a limit. The identifier has 26 + 6 = 32 characters, and its message
// shows the first 26 and three dots. The string has 65536 characters, one more than a two-byte
// length can hold. The 131072 hex digits stand for 65536 bytes, again one too many.
std::vector<ErrorCase> error_cases() {
    return {
        {"a */ b", -7, "Illegal token: '*/'"},
        {"a # b", -7, "Illegal token: '#'"},
        {"a ? b", -7, "Illegal token: '?'"},
        {"a \\ b", -7, "Illegal token: '\\'"},
        {"$ a", -7, "Illegal token: $"},
        {"$", -7, "Illegal token: $"},
        {"$ 1.5e3", -7, "Illegal token: $ 1.5e3"},
        {"'abc", -10, "Unterminated string: 'abc"},
        {"'" + std::string(65536, 'a') + "'", -10,
         "Unterminated string: 'aaaaaaaaaaaaaaaaaaaaaaaaaaa..."},
        {"abcdefghijklmnopqrstuvwxyz012345", -107,
         "Identifier 'abcdefghijklmnopqrstuvwxyz...' too long"},
        {"1e999", -12227, "Floating point value submitted out of range"},
        {"0x ", -12449, "Binary literal incorrectly terminated"},
        {"0x", -12449, "Binary literal incorrectly terminated"},
        {"X'0AB ", -12449, "Binary literal incorrectly terminated"},
        {"X''", -12449, "Binary literal incorrectly terminated"},
        {"0x" + std::string(131072, 'A'), -12450, "Binary literal too long"},
        {"1." + std::string(61, '1'), -405, "numeric literal out of range"},
    };
}

TEST_F(DalTest, lexical_errors_are_registered_with_their_text) {
    for (const ErrorCase& c : error_cases()) {
        // Some sources run to many thousands of characters, so failure messages show the first 20.
        const std::string shown = c.source.substr(0, 20);
        // The record is emptied for each row; otherwise the error of the row before could satisfy
        // the checks when a new one is not registered.
        process.result = SessionResult{};
        const Lexed lexed = lex_text(c.source);
        EXPECT_EQ(lexed.error, c.code) << shown;
        EXPECT_EQ(process.result.error, c.code) << shown;
        EXPECT_EQ(process.result.secondary, 0) << shown;
        EXPECT_EQ(process.result.error_flag, 1) << shown;
        EXPECT_EQ(process.result.error_class, kErrorClassClient) << shown;
        EXPECT_STREQ(process.result.program_name, "t") << shown;
        EXPECT_EQ(message(process.result), c.message) << shown;
    }
}

TEST_F(DalTest, an_error_carries_the_line_it_was_met_on) {
    const Lexed lexed = lex_text("a\n/* x\n*/ b\n#");
    EXPECT_EQ(lexed.units, (std::vector<std::string>{"3 a @1", "3 b @3"}));
    EXPECT_EQ(lexed.error, -7);
    EXPECT_EQ(process.result.line, 4);
}

TEST_F(DalTest, line_breaks_in_strings_follow_session_setting_3) {
    process.settings.setting3 = 0;
    EXPECT_EQ(lex_text("'a\nb'").error, -10);
    EXPECT_EQ(message(process.result), "Unterminated string: 'a");
    // The value is read as bits: 3 is 1 + 2 and lacks the bit 4, which alone permits the break.
    process.settings.setting3 = 3;  // bits 1 and 2 do not allow them either
    EXPECT_EQ(lex_text("'a\nb'").error, -10);
    process.settings.setting3 = 4;
    EXPECT_EQ(lex_text("'a\nb'").error, 0);
    // Without a running process the default (4) holds, and the error record is global.
    current.process = nullptr;
    EXPECT_EQ(lex_text("'a\nb'").error, 0);
    EXPECT_EQ(lex_text("#").error, -7);
    EXPECT_EQ(global_session.error, -7);
    // The process still holds the -10 from setting 3. Neither the texts accepted since then nor
    // the -7 in the global record have touched it.
    EXPECT_EQ(process.result.error, -10);
}

}  // namespace
}  // namespace qx::test
