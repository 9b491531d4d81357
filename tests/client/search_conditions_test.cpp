// Search conditions and value expressions over compiled statements: per case the
// WHERE condition's tree (tests/client/tree_printer.h) or the error. Every case runs
// under the literal fixture's count of live small objects, so an error path that
// leaves a node behind fails the test.
#include <gtest/gtest.h>

#include <filesystem>

#include "dal/services/client_services.h"
#include "tests/client/translation_fixture.h"
#include "values/blob_reference.h"
#include "values/literal.h"

namespace qx::test {
namespace {

// Compiles SQL statements and compares the printed tree of their condition, or their error code,
// with literal expectations. A table-driven test hands its rows to run_cases or run_cases_having,
// which build the statement text, call translate() and then read what it left in the fixture's
// condition or tree string. Those strings outlive a statement, so they are cleared between cases.
// Other tests call translate() directly because they change something between two statements: a
// variable, the character set or the registered blob transfer. which_operation is tested on its
// own, without a statement.
struct Case {
    // run_cases_having puts the same field after HAVING instead.
    const char* where;     // the text after "WHERE "
    // run_cases compares it with the condition alone, run_cases_having with the whole query's
    // tree. A node prints as [operator word:type operands] and a column as {table,column}, so
    // {1,5}:200D is column 5 of the second FROM table. The words print without a leading zero:
    // 8120000 is 0x08120000.
    const char* expected;  // the condition's tree; ignored with an error
    // 0 demands a successful translation and turns on the comparison of the tree; any other value
    // is the exact code translate() must return.
    int16_t error;
};

// Adds the two table runners to the translation fixture. They use EXPECT, so a failing row is
// reported with its statement text and the remaining rows still run.
class ConditionTest : public TranslationTest {
  protected:
    // The prefix is everything before WHERE and may hold more than one statement, which lets a
    // test declare a variable ahead of its SELECT.
    void run_cases(const char* prefix, std::initializer_list<Case> cases) {
        for (const Case& c : cases) {
            // Without this, a statement that produced no condition could pass on the tree left by
            // the row before it.
            condition.clear();
            const std::string text = std::string(prefix) + " WHERE " + c.where;
            EXPECT_EQ(translate(text), c.error) << text;
            if (c.error == 0) {
                EXPECT_EQ(condition, c.expected) << text;
            }
        }
    }
    // Counterpart of run_cases for aggregates. The select list is fixed to COUNT(*), which is why
    // {-1,1} is taken in the expected trees before the HAVING condition adds its own computed
    // column.
    void run_cases_having(std::initializer_list<Case> cases) {
        for (const Case& c : cases) {
            tree.clear();
            const std::string text = std::string("SELECT COUNT(*) FROM t HAVING ") + c.where;
            EXPECT_EQ(translate(text), c.error) << text;
            if (c.error == 0) {
                EXPECT_EQ(tree, c.expected) << text;
            }
        }
    }
    // The FROM order fixes the table numbers in the expected trees: t is 0 and s is 1, so swapping
    // them would change nearly every row that uses this prefix.
    static constexpr const char* kFrom = "SELECT a FROM t, s";
};

// A negated comparison is its opposite's word plus 0x00800000: > is 08120000 and <= is 08920000.
// The low three bits of the fourth hex digit equal the operand count, as in 4811 for IS NULL, 1812
// for = and 3893 for NOT BETWEEN. The last rows fix precedence: *, / and % share one level and
// group from the left, and so do &, | and ^, unlike in C, so a & 3 | 1 ^ 2 is ((a & 3) | 1) ^ 2.
TEST_F(ConditionTest, comparison_words_follow_the_operator_table) {
    run_cases(kFrom, {
        {"a > 1", "[8120000:100B {0,1}:400D 1:400D]", 0},
        {"a < 1", "[10120000:100B {0,1}:400D 1:400D]", 0},
        {"a == 1", "[18120000:100B {0,1}:400D 1:400D]", 0},
        {"a <> 1", "[18920000:100B {0,1}:400D 1:400D]", 0},
        {"a != 1", "[18920000:100B {0,1}:400D 1:400D]", 0},
        {"a >= 1", "[10920000:100B {0,1}:400D 1:400D]", 0},
        {"a <= 1", "[8920000:100B {0,1}:400D 1:400D]", 0},
        {"a *= b", "[20120000:100B {0,1}:400D cvt:400D({1,5}:200D)]", 0},
        {"a =* b", "[28120000:100B {0,1}:400D cvt:400D({1,5}:200D)]", 0},
        {"a *=* b", "[30120000:100B {0,1}:400D cvt:400D({1,5}:200D)]", 0},
        {"a < 1 AND b >= 2 OR NOT a <= 3",
         "[81A0000:100B [101A0000:100B [10120000:100B {0,1}:400D 1:400D] [10920000:100B {1,5}:200D 2:200D]] "
         "[20190000:100B [8920000:100B {0,1}:400D 3:400D]]]", 0},
        {"a IS NULL", "[48110000:100B {0,1}:400D]", 0},
        {"a IS NOT NULL", "[48910000:100B {0,1}:400D]", 0},
        {"b NOT BETWEEN 1 AND 7", "[38930000:100B {1,5}:200D 1:200D 7:200D]", 0},
        {"a NOT IN (1, 2)", "[18AA0000:100B {0,1}:400D list(2):400D]", 0},
        {"-a = ~b", "[18120000:100B [30090000:400D {0,1}:400D] cvt:400D([20210000:200D {1,5}:200D])]", 0},
        {"a + 1 - 2 * a / 3 % 2 > 1",
         "[8120000:100B [100A0000:400D [80A0000:400D {0,1}:400D 1:400D] [280A0000:400D [200A0000:400D "
         "[180A0000:400D 2:400D {0,1}:400D] 3:400D] 2:400D]] 1:400D]", 0},
        {"(a & 3 | 1 ^ 2) > 0", "[8120000:100B [18220000:400D [8220000:400D [10220000:400D {0,1}:400D 3:400D] 1:400D] 2:400D] 0:400D]", 0},
    });
}

// Mode 1 turns = into the word of *=, mode 2 into that of =* and mode 3 into that of *=*. Ordering
// comparisons have words of their own there: > gives 60120000 and < gives 68120000, and >= is the
// negated <, 68120000 + 00800000 = 68920000. An explicit *= is accepted under modes 0 and 1 but
// refused under 2 and 3.
TEST_F(ConditionTest, which_operation_follows_the_join_mode) {
    struct Row {
        int mode;
        uint8_t token;
        OperatorWord word;  // 0: refused with -12231
    } rows[] = {
        {0, kUnitEqual, 0x18120000},        {1, kUnitEqual, 0x20120000},
        {2, kUnitEqual, 0x28120000},        {3, kUnitEqual, 0x30120000},
        {1, kUnitNotEqual, 0x20920000},     {3, kUnitNotEqual, 0x30920000},
        {1, kUnitGreater, 0x60120000},      {2, kUnitLess, 0x68120000},
        {1, kUnitGreaterEqual, 0x68920000}, {2, kUnitLessEqual, 0x60920000},
        {0, kUnitLeftOuter, 0x20120000},    {1, kUnitLeftOuter, 0x20120000},
        {2, kUnitLeftOuter, 0},             {3, kUnitLeftOuter, 0},
        {0, kUnitRightOuter, 0x28120000},   {1, kUnitRightOuter, 0},
        {2, kUnitRightOuter, 0x28120000},   {3, kUnitRightOuter, 0},
        {2, kUnitFullOuter, 0x30120000},    {3, kUnitFullOuter, 0},
    };
    // Each row starts from an emptied session result, released before it is overwritten so that
    // nothing it owns is lost; the error checked below can then come only from this row's call.
    for (const Row& r : rows) {
        free_session_result(&proc->result);
        proc->result = SessionResult{};
        OperatorWord word = 0;
        const int ok = translate::which_operation(r.mode, r.token, &word);
        EXPECT_EQ(ok, r.word != 0 ? 1 : 0) << r.mode << " " << int{r.token};
        if (r.word != 0) {
            EXPECT_EQ(word, r.word) << r.mode << " " << int{r.token};
        } else {
            // The return value says only that the operator was refused; the reason is left in the
            // session result.
            EXPECT_EQ(proc->result.error, -12231) << r.mode << " " << int{r.token};
        }
    }
}

// IN and = ANY share the word 192A0000. NOT IN is 18AA0000, the = ALL word 182A0000 plus the
// negation bit, in other words <> ALL. In b BETWEEN a AND 7 the INTEGER column a widens b and the
// literal to 400D, whereas with literal bounds only, as in b NOT BETWEEN 1 AND 7, the literals
// shrink to b's 200D. Row comparisons need equal widths: three values against two selected columns
// give -12246.
TEST_F(ConditionTest, predicates_build_their_words_and_operands) {
    run_cases(kFrom, {
        {"b BETWEEN a AND 7", "[38130000:100B cvt:400D({1,5}:200D) {0,1}:400D 7:400D]", 0},
        // NULL elements: left out of the list, which is ORed with MAYBE (NOT IN: ANDed),
        // wherever they stand; NOT over it exchanges the two forms
        {"a IN (NULL, 1, 2)", "[81A0000:100B [192A0000:100B {0,1}:400D list(2):400D] 2:100B]", 0},
        {"a IN (1, NULL)", "[81A0000:100B [192A0000:100B {0,1}:400D list(1):400D] 2:100B]", 0},
        {"a NOT IN (1, NULL)", "[101A0000:100B [18AA0000:100B {0,1}:400D list(1):400D] 2:100B]", 0},
        {"NOT (a IN (NULL, 1))", "[101A0000:100B [18AA0000:100B {0,1}:400D list(1):400D] 2:100B]", 0},
        {"NOT (a NOT IN (NULL))", "[81A0000:100B [192A0000:100B {0,1}:400D list(0):400D] 2:100B]", 0},
        {"a NOT IN (1, 2)", "[18AA0000:100B {0,1}:400D list(2):400D]", 0},
        {"n LIKE 'ab%'", "[40120000:100B {1,1}:A006 'ab%':6007]", 0},
        {"n NOT LIKE 'ab%' ESCAPE '!'", "[40930000:100B {1,1}:A006 'ab%':6007 '!':4007]", 0},
        {"n LIKE 'ab%' ESCAPE '!!'", "", -12115},
        {"a LIKE 'x'", "", -131},
        {"dt LIKE '2020%'", "[40120000:100B cvt:22007({1,4}:4009) '2020%':8007]", 0},
        {"EXISTS (SELECT k FROM u WHERE k = a)",
         "[50110000:100B sub:400D(project(restrict(T0; [18120000:100B {0,1}:400D outer{0;0,1}:400D]); "
         "{0,1}={0,1}:400D))]", 0},
        {"FOR ALL (SELECT k FROM u)", "[58110000:100B sub:400D(project(T0; {0,1}={0,1}:400D))]", 0},
        {"a IN (SELECT k FROM u)", "[192A0000:100B {0,1}:400D sub:400D(project(T0; {0,1}={0,1}:400D))]", 0},
        {"a NOT IN (SELECT k FROM u)", "[18AA0000:100B {0,1}:400D sub:400D(project(T0; {0,1}={0,1}:400D))]", 0},
        {"a = ANY (SELECT k FROM u)", "[192A0000:100B {0,1}:400D sub:400D(project(T0; {0,1}={0,1}:400D))]", 0},
        {"a > ALL (SELECT k FROM u)", "[82A0000:100B {0,1}:400D sub:400D(project(T0; {0,1}={0,1}:400D))]", 0},
        {"a = (SELECT k FROM u)", "[18120000:100B {0,1}:400D sub:400D(project(T0; {0,1}={0,1}:400D))]", 0},
        {"{a, b} = (SELECT k, k FROM u)", "[1C120000:100B row({0,1}:400D cvt:400D({1,5}:200D)) sub:0(project(T0; {0,1}={0,1}:400D {0,1}={0,1}:400D))]", 0},
        {"{a, b, x} = (SELECT k, k FROM u)", "", -12246},
        {"v = ANY 'abc'", "[192A0000:100B [68310000:F5007 {1,2}:16007] 'abc':6007]", 0},
        {"words(v) = ALL 'abc'", "[182A0000:100B [68310000:F5007 {1,2}:16007] 'abc':6007]", 0},
        {"a = ANY 'abc'", "", -10150},
        {"a + 1 = SOME 'abc'", "", -10114},
        {"a IN (SELECT k FROM u UNION SELECT k FROM u)", "", -10114},
        {"EXISTS (SELECT k FROM u MINUS SELECT k FROM u)", "", -10114},
    });
}

// Items of a value list are embedded values or a lone name of a visible variable;
// anything else is refused before an embedded value is taken, so the values after the
// list stay in step (a column in the list ended the statement without a word).
TEST_F(ConditionTest, value_lists_take_embedded_values_and_variables_only) {
    // The prefix declares z in a statement of its own, so z is a visible variable when the SELECT
    // is compiled. The row ending in AND x = 2 checks the step of the embedded values: had the
    // list taken one too many or too few, the 2 would not reach x.
    run_cases("INTEGER z = 5; SELECT a FROM t", {
        {"a IN (1, z)", "[192A0000:100B {0,1}:400D list(2):400D]", 0},
        {"a IN (-z, 3) AND x = 2",
         "[101A0000:100B [192A0000:100B {0,1}:400D list(2):400D] [18120000:100B {0,4}:200D 2:200D]]", 0},
        {"a IN (z, x)", "", -10114},
        {"a IN (1 + 2, 3)", "", -10114},
        {"a IN (2, t.a)", "", -10114},
    });
}

// The right side of a word search over a UNICODE column is made UNICODE (a plain
// column wrapped as words() of TypeWord 1): with the system character set as the
// session's; without one the conversion fails.
TEST_F(ConditionTest, a_word_search_over_unicode_converts_its_text_with_the_system_character_set) {
    // The same statement is translated before and after the character set is installed, so the two
    // results differ by nothing else.
    const std::string text = "SELECT a FROM t, s WHERE uc = ANY 'abc'";
    EXPECT_EQ(translate(text), -12116);
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(install_.home()) / "setup" / "unicode";
    fs::create_directories(folder);
    // Puts the 8859-1 mapping table into the installation's setup/unicode folder, ahead of the
    // set() call that selects the system character set.
    fs::copy_file(fs::path(QX_TEST_DATA_DIR) / "unicode" / "8859-1.TXT", folder / "8859-1.TXT");
    // ASSERT, since without the setting the translations below would only repeat the failure
    // above.
    ASSERT_EQ(set(charset_set_format, "<< System Charset >>"), 1);
    condition.clear();
    EXPECT_EQ(translate(text), 0);
    // The text is UTF-16 in little-endian order with a two-byte terminator: 61 00 62 00 63 00 00
    // 00 is 'abc' in 8 bytes, matching the 8 in 8001. The 'ab' further down takes 6 bytes, hence
    // 6001.
    EXPECT_EQ(condition, "[192A0000:100B [68310000:1 {1,6}:14001] x6100620063000000:8001]");
    condition.clear();
    EXPECT_EQ(translate("SELECT a FROM t, s WHERE words(uc) = ALL 'ab'"), 0);
    EXPECT_EQ(condition, "[182A0000:100B [68310000:1E6001 {1,6}:14001] x610062000000:6001]");
}

// Against a plain column a literal takes the column's type, so x > 1 holds 1:200D and needs no
// run-time conversion; between two columns, or inside a row, the narrower side is wrapped in cvt
// instead. Constant operands are computed while translating: 1 + 2 arrives as 3. Adding a number
// to text makes it text, and the lengths add up: n is A (10), '1' is E (14), the result 18 (24).
// The composite column c is spread into its three parts before it is compared with a row.
TEST_F(ConditionTest, operands_are_typed_and_literals_folded) {
    run_cases(kFrom, {
        {"a = 1 + 2", "[18120000:100B {0,1}:400D 3:400D]", 0},
        {"n = 'x'", "[18120000:100B {1,1}:A006 'x':A006]", 0},
        {"x > 1", "[8120000:100B {0,4}:200D 1:200D]", 0},
        {"n + 1 = v", "[18120000:100B cvt:16007([80A0000:18007 {1,1}:A006 '1':E007]) {1,2}:16007]", 0},
        {"b + a = 4", "[18120000:100B [80A0000:400D cvt:400D({1,5}:200D) {0,1}:400D] 4:400D]", 0},
        {"r + 1 > 2",
         "[8120000:100B [80A0000:800E {1,7}:800E x000000000000F03F:800E] x0000000000000040:800E]", 0},
        {"d + 1 > 2",
         "[8120000:100B [80A0000:C050 cvt:C050({1,3}:6050) x000000000000000000000100:C050] "
         "x000000000000000000000200:C050]", 0},
        {"INTEGER b = 3", "[18120000:100B cvt:400D({1,5}:200D) 3:400D]", 0},
        {"dt + 1 > dt", "[8120000:100B [80A0000:4009 {1,4}:4009 1:400D] {1,4}:4009]", 0},
        {"n * 2 > 1", "", -401},
        {"{a, b} = {1, 2}", "[1C120000:100B row({0,1}:400D cvt:400D({1,5}:200D)) row(1:400D 2:400D)]", 0},
        {"c = {1, 2, 3}",
         "[1C120000:100B row(cvt:400D({0,4}:200D) cvt:400D({0,5}:200D) cvt:400D({0,6}:200D)) "
         "row(1:400D 2:400D 3:400D)]", 0},
        {"{a, b} = {1, 2, 3}", "", -12246},
        {"{a, b} = 1", "", -12246},
        {"{a, b} + 1 = 1", "", -12258},
        {"INTEGER {a, b} = 1", "", -12260},
        {"(a > 1) BETWEEN dt AND dt", "", -12470},
    });
}

// A column with a domain may meet a literal or a column without one, as m does, but not a column
// of another domain (-12259). What a domain forbids holds even between values of that same domain:
// p > p is refused with -12257, and p + 1 with -12258.
TEST_F(ConditionTest, domains_are_checked) {
    run_cases(kFrom, {
        {"m > 1", "[8120000:100B {0,2}:400D 1:400D]", 0},
        {"m = a", "[18120000:100B {0,2}:400D {0,1}:400D]", 0},
        {"p > p", "", -12257},
        {"p = m", "", -12259},
        {"p + 1 = 1", "", -12258},
    });
}

// Arguments left out are filled in as literals: ltrim and lpad get ' ', replace gets '', left and
// locate get 1, and substr(v, 1) gets 22, the 0x16 of v's type 16007. A constant substr length
// sets the result type, length plus two: 5 gives 7007 and 3 gives 5007. Different spellings must
// end in one word: mod() is the % operator's 280A0000, and SUBSTRING ... FROM ... FOR is substr's.
// Around a function result narrower than the literal, as with abs(b), the result is converted, not
// the literal.
TEST_F(ConditionTest, built_in_functions_type_their_arguments) {
    run_cases(kFrom, {
        {"ltrim(n) = 'x'", "[18120000:100B [98320000:D007 cvt:D007({1,1}:A006) ' ':4007] 'x':4007]", 0},
        {"RTRIM(n, 'y') = 'x'", "[18120000:100B [B0320000:D007 cvt:D007({1,1}:A006) 'y':4007] 'x':4007]", 0},
        {"replace(v, 'a') = 'x'", "[18120000:100B [A0330000:16007 {1,2}:16007 'a':4007 '':2007] 'x':4007]", 0},
        {"substr(v, 1, 5) = 'x'", "[18120000:100B [48330000:7007 {1,2}:16007 1:400D 5:400D] 'x':4007]", 0},
        {"substr(v, 1) = 'x'", "[18120000:100B [48330000:16007 {1,2}:16007 1:400D 22:400D] 'x':4007]", 0},
        {"SUBSTRING(v FROM 2 FOR 3) = 'x'",
         "[18120000:100B [48330000:5007 {1,2}:16007 2:400D 3:400D] 'x':4007]", 0},
        {"substr(lc, 1, 2) = 'x'", "[18120000:100B [48330000:4007 {1,9}:40014 1:400D 2:400D] 'x':4007]", 0},
        {"upper(n) = 'X'", "[18120000:100B [58310000:A006 {1,1}:A006] 'X':4007]", 0},
        {"lower(a) = 'x'", "[18120000:100B [60310000:E007 cvt:E007({0,1}:400D)] 'x':4007]", 0},
        {"length(v) > 2", "[8120000:100B [88310000:400D {1,2}:16007] 2:400D]", 0},
        {"year(dt) = 2020", "[18120000:100B [8390000:400D {1,4}:4009] 2020:400D]", 0},
        {"hour(ts) = 2", "[18120000:100B [20390000:400D {1,8}:800A] 2:400D]", 0},
        {"round(a, 2) > 1",
         "[8120000:100B cvt:C050([800A0000:B050 cvt:B050({0,1}:400D) 2:400D]) x000000000000000000000100:C050]", 0},
        {"sqrt(a) > 1", "[8120000:100B [A8090000:800E cvt:800E({0,1}:400D)] x000000000000F03F:800E]", 0},
        {"power(a, 2) > 1", "[8120000:100B [780A0000:800E cvt:800E({0,1}:400D) x0000000000000040:800E] x000000000000F03F:800E]", 0},
        {"mod(a, 2) = 1", "[18120000:100B [280A0000:400D {0,1}:400D 2:400D] 1:400D]", 0},
        {"abs(b) > 1", "[8120000:100B cvt:400D([38090000:200D {1,5}:200D]) 1:400D]", 0},
        {"abs(n) > 1", "", -10150},
        {"lpad(v, 8) = 'x'", "[18120000:100B [90330000:A007 {1,2}:16007 8:400D ' ':4007] 'x':4007]", 0},
        {"left(v, 'a') = 'x'", "[18120000:100B [E8330000:16007 {1,2}:16007 'a':4007 1:400D] 'x':4007]", 0},
        {"locate(v, 'a') = 1", "[18120000:100B [50330000:400D {1,2}:16007 'a':16007 1:400D] 1:400D]", 0},
        {"ascii(n) = 65", "[18120000:100B cvt:400D([28310000:200D cvt:1006({1,1}:A006)]) 65:400D]", 0},
        {"chr(a) = 'x'", "[18120000:100B [30310000:1006 cvt:100C({0,1}:400D)] 'x':4007]", 0},
        {"concat(n, v) = 'x'", "[18120000:100B [38320000:20007 {1,1}:A006 {1,2}:16007] 'x':4007]", 0},
        {"greatest(a, b) = 1", "[18120000:100B [78320000:400D {0,1}:400D cvt:400D({1,5}:200D)] 1:400D]", 0},
        {"nvl(b, a) = 1", "[18120000:100B cvt:400D([C0320000:200D cvt:400D({1,5}:200D) {0,1}:400D]) 1:400D]", 0},
        {"words(v) = 'x'", "[18120000:100B [68310000:F5007 {1,2}:16007] 'x':4007]", 0},
        {"words(a) = 'x'", "", -10150},
        {"to_char(a, 'x') = 'x'", "[18120000:100B [C8320000:F007 {0,1}:400D 'x':4007] 'x':4007]", 0},
        {"normalize(n, 1) = 'x'", "[18120000:100B [D0320000:D007 cvt:D007({1,1}:A006) 1:400D] 'x':4007]", 0},
        {"now() > ts", "[8120000:100B [8300000:800A] {1,8}:800A]", 0},
        {"current_timestamp() > ts", "[8120000:100B [8300000:800A] {1,8}:800A]", 0},
        {"USER = 'ann'", "[18120000:100B [20300000:1F007] 'ann':6007]", 0},
        {"IF(a > 1, 1, 2) = 1",
         "[18120000:100B [40330000:400D [8120000:100B {0,1}:400D 1:400D] 1:400D 2:400D] 1:400D]", 0},
        {"cast(b AS INTEGER) = 1", "[18120000:100B cvt:400D({1,5}:200D) 1:400D]", 0},
    });
}

// A qualifier picks the table even where a bare name would do, and the owner may be added in
// front. An unknown column (-206) and an unknown table qualifier (-10209) are kept apart.
TEST_F(ConditionTest, columns_resolve_through_the_scopes) {
    run_cases(kFrom, {
        {"t.a = s.b", "[18120000:100B {0,1}:400D cvt:400D({1,5}:200D)]", 0},
        {"ann.t.a = 1", "[18120000:100B {0,1}:400D 1:400D]", 0},
        {"zz = 1", "", -206},
        {"q.a = 1", "", -10209},
    });
}

// The variable hides the column of the same name, so the condition no longer depends on any row;
// qualifying the name with its table reaches the column again.
TEST_F(ConditionTest, an_unqualified_name_that_is_a_variable_takes_its_value) {
    condition.clear();
    EXPECT_EQ(translate("INTEGER a = 5; SELECT a FROM t WHERE a = 1"), 0);
    EXPECT_EQ(condition, "0:100B");  // 5 = 1 folded
    // No clear is needed before this one: a condition left from the statement above would print
    // 0:100B and fail the comparison.
    EXPECT_EQ(translate("INTEGER a = 5; SELECT a FROM t WHERE t.a = 1"), 0);
    EXPECT_EQ(condition, "[18120000:100B {0,1}:400D 1:400D]");
}

// A client blob in a condition is made a server blob of the statement's database
// before the tree goes anywhere; without a transfer the statement fails with nothing
// built.
TEST_F(ConditionTest, a_client_blob_value_becomes_a_server_blob_of_the_statements_database) {
    // Static, so the captureless lambda below can write to it; it also outlives the test body,
    // which is why it is reset before use.
    static struct {
        int calls = 0;
        DatabaseAlias* alias = nullptr;
        uint16_t kind = 0;
    } seen;
    seen = {};
    const std::string text = "LONGCHAR lob = 'abc'; SELECT n FROM s WHERE lc = lob";
    // Has to run before the transfer is registered, as it checks the failure without one.
    EXPECT_EQ(translate(text), -12152);
    DalClientServices transfer{};
    // Stands in for the real transfer and works on the reference in place. The kind is recorded
    // first, while it is still the client's; the client blob is released while the reference still
    // describes it; only then is the reference marked as a server blob. Marking it earlier would
    // hand free_client_blob a reference of the wrong kind.
    transfer.sync_make_server_blob = [](DatabaseAlias* alias, uint8_t* reference, int16_t*) -> int16_t {
        auto& r = *reinterpret_cast<BlobReference*>(reference);
        ++seen.calls;
        seen.alias = alias;
        seen.kind = blob_ref_kind(r);
        free_client_blob(reference);  // the transfer hands the client blob's reference back
        set_blob_ref_kind(r, kServerBlobKind);
        return 0;
    };
    register_dal_client_services(transfer);
    condition.clear();
    EXPECT_EQ(translate(text), 0);
    // One client value in the statement means exactly one transfer; a second call would free the
    // same client blob again.
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.alias, proc->default_alias);
    EXPECT_EQ(seen.kind, kClientBlobKind);
    // The literal's reference (its first 16 bytes printed): a server blob of length 3.
    EXPECT_EQ(condition, "[18120000:100B {0,9}:40014 x003E0002000000030000000000000000:40014]");
}

// Every aggregate becomes a column of pseudo-table -1: the select list's COUNT(*) is {-1,1} and
// the one in HAVING {-1,2}, even when both are COUNT(*). The restrict stands above the apply, so
// the condition sees computed values. Arguments are converted before aggregation, as SUM(x) widens
// x from 200D to 400D, and the literal takes the aggregate's type. A DISTINCT aggregate prints a d
// after its number.
TEST_F(ConditionTest, aggregates_become_computed_columns) {
    run_cases_having({
        {"COUNT(*) > 1", "project(restrict(apply(T0; 1:-->{-1,1} 1:-->{-1,2}); [8120000:100B {-1,2}:400D 1:400D]); {-1,1}={-1,1}:400D) tables 2001 all 1", 0},
        {"SUM(x) > 1", "project(restrict(apply(T0; 1:-->{-1,1} 5:cvt:400D({0,4}:200D)->{-1,2}); [8120000:100B {-1,2}:400D 1:400D]); {-1,1}={-1,1}:400D) tables 2001 all 1", 0},
        {"AVG(a) > 1", "project(restrict(apply(T0; 1:-->{-1,1} 4:cvt:B010({0,1}:400D)->{-1,2}); [8120000:100B {-1,2}:B010 x0000000000000000000001:B010]); {-1,1}={-1,1}:400D) tables 2001 all 1", 0},
        // a DISTINCT aggregate leaves the query's rows as they are (all 1)
        {"MAX(DISTINCT a) > 1", "project(restrict(apply(T0; 1:-->{-1,1} 2d:{0,1}:400D->{-1,2}); [8120000:100B {-1,2}:400D 1:400D]); {-1,1}={-1,1}:400D) tables 2001 all 1", 0},
        {"SUM(p) > 1", "", -12255},
    });
}

}  // namespace
}  // namespace qx::test

