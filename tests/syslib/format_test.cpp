// $format and PRINTF: directives, escapes and their edge cases.
#include "tests/syslib/library_fixture.h"

namespace qx::test {
namespace {

// A result that starts with an exclamation mark stands for a failing run, with the expected error
// code after it.
struct FormatCase {
    const char* arguments;  // the arguments of $format
    const char* result;
};

// A directive without a value, or an unknown one, is copied as it stands. Precision cuts the
// value's text, so '%.2d' of 3.14159 keeps two characters, "3.". Hexadecimal shows all 8 digits of
// an INTEGER unless a width cuts leading zeros: 255 with width 4 is 00ff.
const FormatCase kFormatCases[] = {
    {"'%5d', 42", "   42"},
    {"'%-5d|', 42", "42   |"},
    {"'%05d', 42", "00042"},
    {"'%.2s', 'abcdef'", "ab"},
    {"'%3s', 'abcdef'", "abcdef"},
    {"'%^s', 'abc'", "ABC"},
    {"'%!s', 'ABC'", "abc"},
    {"'%d'", "%d"},
    {"'%d %d', 1", "1 %d"},
    {"'%%', 1", "%%"},
    {"'\\%'", "%"},
    {"'a\\tb'", "a\tb"},
    {"'\\u'", "\\u"},
    {"'ab\\'", "ab"},
    {"'%s|', NULL", "$NULL|"},
    {"'%*d', 5, 42", "   42"},
    {"'%.*s', 1, 'xyz'", "x"},
    {"'%.2f', d", "3.14"},
    {"'%.2d', d", "3."},
    {"'%X', 255", "000000FF"},
    {"'%4x', 255", "00ff"},
    {"'%q', 1", "%q"},
    {"'%5', 1", ""},
    {"'%s', 1, 2, 3", "1"},
    {"NULL", ""},
    {"1", "!-10150"},
};

class FormatTest : public LibraryTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatTest, formats_its_values) {
    const FormatCase& c = GetParam();
    const ApiRun run = run_dal(std::string("DECIMAL[10, 5] d = 3.14159; PRINT $format(") + c.arguments + ") + '';");
    // An empty expected result is fine here: its first character is the terminator, not the mark.
    if (c.result[0] == '!') {
        EXPECT_EQ(run.final, -1);
        EXPECT_EQ(std::to_string(run.error.error), c.result + 1) << run.error.details;
        return;
    }
    ASSERT_EQ(run.items.size(), 1u) << run.error.details;
    EXPECT_EQ(run.items[0].bytes, c.result);
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatTest, ::testing::ValuesIn(kFormatCases));

TEST_F(LibraryTest, printf_of_a_null_first_value_prints_the_values_unformatted) {
    const ApiRun run = run_dal("PRINTF((INTEGER) NULL, 1);");
    EXPECT_EQ(run.items, (std::vector<ApiItem>{text_item("$NULL", 2), text_item("1", 3)}));
}

TEST_F(LibraryTest, format_leaves_the_justification_of_the_session) {
    // A left-justifying directive does not change how the next number is fitted.
    EXPECT_EQ(values("CHAR[4] c; PRINT $format('%-3d|', 1); c = 7; PRINT c + '|';"),
              (std::vector<std::string>{"1  |", "   7|"}));
}

}  // namespace
}  // namespace qx::test
