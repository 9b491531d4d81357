// The string functions through PRINT: each case is an expression and the text it
// prints (or the error it raises, after "!").
#include "common/text/object_names.h"
#include "tests/syslib/library_fixture.h"

namespace qx::test {
namespace {

struct Expression {
    const char* text;      // a DAL expression, or statements ending in PRINT
    const char* printed;   // the printed text; "!code" for an error
};

// In $substr a negative start counts from the end, so -2 on 'abcdef' gives "ef", and a negative
// length takes the characters that end at the start, so 4, -2 gives "cd". The third argument of
// $locate picks the occurrence, not a start position: 2 finds the second comma of 'a,b,c' at 4,
// and -1 the last one. When the separator is missing, $left returns the whole text and $right
// nothing, and -1 swaps the two.
const Expression kStringCases[] = {
    {"$substr('abcdef', 2, 3)", "bcd"},
    {"$substr('abcdef', -2)", "ef"},
    {"$substr('abcdef', 4, -2)", "cd"},
    {"$substr('abc', 0, 10)", "abc"},
    {"$substr('abc', 5)", ""},
    {"$substr('abc', NULL, 2)", "a"},
    {"$len($substr('abc', 5))", "0"},
    {"$substr('abc')", "!-10018"},
    {"$substr('abc', 1, 2, 3)", "!-10018"},
    {"$substr(1, 1)", "!-10150"},
    {"$substr('abcdef', (MONEY) 2)", "!-10150"},
    {"$substr('abcdef', (DECIMAL) 2)", "bcdef"},
    {"$locate('a,b,c', ',', 2)", "4"},
    {"$locate('a,b,c', ',', -1)", "4"},
    {"$locate('abc', 'x')", "0"},
    {"$locate('abc', 'b', 0)", "0"},
    {"$locate('abc', '')", "1"},
    {"$left('key=value', '=')", "key"},
    {"$right('key=value', '=')", "value"},
    {"$right('abc', 'x')", ""},
    {"$right('abc', 'x', -1)", "abc"},
    {"$left('abc', 'x')", "abc"},
    {"$left('abc', 'x', -1)", ""},
    {"$trim('  ab  ') + '|'", "ab|"},
    {"$ltrim('  ab  ') + '|'", "ab  |"},
    {"$rtrim('  ab  ') + '|'", "  ab|"},
    {"$like('hello', 'h*o')", "$TRUE"},
    {"$like('Hello', 'h*')", "$FALSE"},
    {"$like('a*c', 'a\\*c', '\\')", "$TRUE"},
    {"$like('abc', 'a?c')", "$TRUE"},
    {"$toupper('abc\x8A')", "ABC\x80"},
    {"$tolower('ABC\x80')", "abc\x80"},
    {"$typeof(1)", "3"},
    {"$typeof('x')", "12"},
    {"$typeof($null)", "12"},
    {"$len('ab  ')", "4"},
    {"$len(NULL)", "0"},
    {"$len(12)", "4"},
    {"$len(1, 2)", "!-10018"},
    {"$scale(d)", "3"},
    {"$scale(1)", "0"},
};

class StringFunctionTest : public LibraryTest, public ::testing::WithParamInterface<Expression> {};

TEST_P(StringFunctionTest, prints_its_value) {
    const Expression& e = GetParam();
    // The declaration of d runs before each expression so that $scale(d) has a variable to read;
    // its 3 is the scale of DECIMAL[8, 3], not the one digit of 1.5.
    const ApiRun run = run_dal(std::string("DECIMAL[8, 3] d = 1.5; PRINT ") + e.text + ";");
    if (e.printed[0] == '!') {
        EXPECT_EQ(run.final, -1);
        // The + 1 steps over the "!", so "!-10018" is compared as "-10018".
        EXPECT_EQ(std::to_string(run.error.error), e.printed + 1) << run.error.details;
        return;
    }
    // This has to be an ASSERT, since the next line reads items[0].
    ASSERT_EQ(run.items.size(), 1u) << run.error.details;
    EXPECT_EQ(run.items[0].bytes, e.printed);
}

INSTANTIATE_TEST_SUITE_P(Strings, StringFunctionTest, ::testing::ValuesIn(kStringCases));

TEST_F(LibraryTest, a_char_keeps_its_blanks_in_length_and_substrings) {
    // The value is padded to the declared five characters, so the substring from 3 is three
    // blanks. It keeps the type code 9 of its source, where a literal such as 'x' reports 12.
    EXPECT_EQ(values("CHAR[5] c = 'ab'; PRINT $len(c), $len($substr(c, 3)), $substr(c, 3) + '|', $typeof($substr(c, 3));"),
              (std::vector<std::string>{"5", "3", "   |", "9"}));
}

TEST_F(LibraryTest, typeof_names_arrays_and_objects) {
    // $typeof(o) gives the declared class of the variable, "Object", although o refers to a Box.
    EXPECT_EQ(values("CLASS Box { } INTEGER[] a = NEW INTEGER[2]; Box b = NEW Box(); "
                     "Box[] bs = NEW Box[1]; Object o = b; "
                     "PRINT $typeof(a), $typeof(b), $typeof(bs), $typeof(o), "
                     "$typeof(NEW VARCHAR[1]);"),
              (std::vector<std::string>{"INTEGER[]", "Box", "Box[]", "Object", "VARCHAR[]"}));
}

TEST_F(LibraryTest, hash_of_a_trimmed_text_is_the_name_hash) {
    EXPECT_EQ(values("PRINT $hash('  Name '), $hash('');"),
              (std::vector<std::string>{std::to_string(static_cast<int32_t>(hash("Name"))), "0"}));
}

TEST_F(LibraryTest, arguments_come_back_in_stored_form) {
    // v is printed after $trim and $locate have taken it, so "ab  |" and 4 also show that the
    // calls left its trailing blanks alone.
    EXPECT_EQ(values("VARCHAR[10] v = 'ab  '; PRINT $len($trim(v)), $locate(v, ' '), v + '|', $len(v);"),
              (std::vector<std::string>{"2", "3", "ab  |", "4"}));
}

}  // namespace
}  // namespace qx::test
