// SQL search conditions, the query grammar and SQL data types, driven directly: the
// statement's token list and the code that pushes its embedded values.
#include "dal/compiler/expressions/builtin_functions.h"
#include "dal/compiler/expressions/expressions.h"
#include "tests/dal/compiler_fixture.h"

namespace qx::test {
namespace {

using namespace qx::compiler;

// Runs search conditions, whole queries and SQL data types through their grammar routines on their
// own, and compares the token list and the code that pushes the embedded values with expected
// texts. A table row names the routine, its flags and a source; direct() from the fixture runs it
// and hands back a DirectResult. The tests after the table go further: one reads the registered
// messages from process.result, the other builds its sources from the table of built-in functions.
enum class Routine { kCondition, kQuery, kSqlType };

struct ConditionCase {
    Routine routine;
    // Passed unchanged to search_condition or query. The data type routine takes no flags from the
    // row, so those rows hold 0.
    int flags;
    const char* source;
    int16_t error;
    // A ? stands for one pushed value, which may be a whole expression: x = 1 + :y gives two of
    // them, while 'x' + s after LIKE is calculated first and leaves one.
    const char* tokens;   // checked when error is 0
    // Ends in halt for each accepted row, so a text that pushes nothing expects just that word.
    const char* listing;  // checked when error is 0
};

class ConditionTest : public CompilerTest, public ::testing::WithParamInterface<ConditionCase> {};

// With this flag a bare column fails, as x = 1 gives -12418, and qualified names are listed
// without the o: and c: marks, as t . x shows.
constexpr int kStrict = kCondStrict;
// Needed for an aggregate in a bare condition: count(*) > 1 gives -12270 without it. The select
// list and HAVING of a query accept COUNT(*) with flags 0.
constexpr int kAggr = kCondAggregates;
// Needed for a SELECT inside a condition, which otherwise gives -12267. A subquery in FROM works
// with flags 0 but must have an alias, or the result is -113.
constexpr int kSub = kCondSubqueries;
// Lets a query do without FROM, so SELECT 1 + 1 passes. It does not bring kCondSubqueries with it:
// a subquery in the WHERE of such a query still gives -12267.
constexpr int kTop = kCondTopQuery;

TEST_P(ConditionTest, collects_tokens_and_pushes_embedded_values) {
    const ConditionCase& c = GetParam();
    // The lambda runs inside direct(), while c is still in scope, so capturing by reference is
    // enough.
    const DirectResult r = direct(c.source, [&c] {
        switch (c.routine) {
            case Routine::kCondition:
                search_condition(c.flags);
                break;
            case Routine::kQuery:
                query(c.flags);
                break;
            case Routine::kSqlType: {
                // Handed over zeroed and dropped after the call; the rows check the tokens and
                // pushes of a type, not the record.
                DeclarationRecord record{};
                data_type(0, &record);
                break;
            }
        }
    });
    EXPECT_EQ(r.error, c.error) << c.source;
    // After an unexpected error the listing is empty, so comparing further would only repeat the
    // failure already recorded above.
    if (c.error != 0 || r.error != 0) return;
    // A routine can return without an error after reading just the front of the text; this catches
    // a tail left unread.
    EXPECT_TRUE(r.at_end) << c.source << " not read to its end";
    EXPECT_EQ(r.tokens, c.tokens) << c.source;
    EXPECT_EQ(r.listing, c.listing) << c.source;
}

// Pushes are listed in source order. The same shape can be split differently by mode: without
// kStrict, f(1) is called by call_func and its result becomes one ?, while in strict mode
// myfunc(a.b, 2) stays in the SQL text and only the 2 is pushed. Sizes come out in square brackets
// whichever kind was written, so VARCHAR(20) gives VARCHAR [ ? ].
const ConditionCase kConditions[] = {
    {Routine::kCondition, 0, "x = 1 + :y", 0, "{c:x = ? + ?}", "push int:1; load_colvar y; halt"},
    {Routine::kCondition, kStrict, "x = 1", -12418, "", ""},
    {Routine::kCondition, kStrict, "t.x = :v", 0, "{t . x = ?}", "load -1 v; halt"},
    {Routine::kCondition, 0, "db.t.x > .y", 0, "{o:db . o:t . x > . y}", "halt"},
    {Routine::kCondition, kStrict, "$x = 1", 0, "{? = ?}", "load -1 $x; push int:1; halt"},
    {Routine::kCondition, 0, "count(*) > 1", -12270, "", ""},
    {Routine::kCondition, kAggr, "count(*) > 1", 0, "{COUNT ( * ) > ?}", "push int:1; halt"},
    {Routine::kCondition, kAggr, "SUM(DISTINCT a) < AVG(ALL b * 2)", 0,
     "{SUM ( DISTINCT c:a ) < AVG ( ALL c:b * ? )}", "push int:2; halt"},
    {Routine::kCondition, 0, "x IN (SELECT y FROM t)", -12267, "", ""},
    {Routine::kCondition, kSub, "x IN (SELECT y FROM t)", 0,
     "{c:x IN ( SELECT c:y FROM o:t )}", "halt"},
    {Routine::kCondition, kSub, "EXISTS (SELECT * FROM t) OR FOR ALL (SELECT a FROM u)", 0,
     "{EXISTS ( SELECT * FROM o:t ) OR FOR ALL ( SELECT c:a FROM o:u )}", "halt"},
    {Routine::kCondition, kSub, "a = ANY (SELECT b FROM t) AND c >= * d", 0,
     "{c:a = ANY ( SELECT c:b FROM o:t ) AND c:c >= * c:d}", "halt"},
    {Routine::kCondition, 0, "v = ANY 'ab' OR words(w) = ALL :y", 0,
     "{c:v = ANY ? OR WORDS ( c:w ) = ALL ?}", "push varchar:\"ab\"; load_colvar y; halt"},
    {Routine::kCondition, 0, "x IN (1, NULL, :y)", 0, "{c:x IN ( ? , NULL , ? )}",
     "push int:1; load_colvar y; halt"},
    {Routine::kCondition, 0, "a NOT BETWEEN 1 AND 2", 0, "{c:a NOT BETWEEN ? AND ?}",
     "push int:1; push int:2; halt"},
    {Routine::kCondition, 0, "a NOT LIKE 'x' + s ESCAPE '!'", 0, "{c:a NOT LIKE ? ESCAPE ?}",
     "push varchar:\"x\"; load_colvar s; calc 0x080A0000; push varchar:\"!\"; halt"},
    {Routine::kCondition, 0, "NOT a IS NOT NULL AND b *= c", 0,
     "{NOT c:a IS NOT NULL AND c:b *= c:c}", "halt"},
    {Routine::kCondition, 0, "{a, b} = {1, -c}", 0, "{{ c:a , c:b } = { ? , - c:c }}",
     "push int:1; halt"},
    {Routine::kCondition, 0, "INTEGER x > 1 AND CHAR[4] (y) = z", 0,
     "{INTEGER ( c:x ) > ? AND CHAR [ ? ] ( c:y ) = c:z}", "push int:1; push int:4; halt"},
    {Routine::kCondition, 0, "cast(x AS CHAR[4]) = 'ab'", 0, "{cast ( c:x AS CHAR [ ? ] ) = ?}",
     "push int:4; push varchar:\"ab\"; halt"},
    {Routine::kCondition, 0, "substring(name FROM 2 FOR 3) = upper(s)", 0,
     "{substring ( c:name FROM ? FOR ? ) = upper ( c:s )}", "push int:2; push int:3; halt"},
    {Routine::kCondition, 0, "substring(name, 2) = ltrim(a)", 0,
     "{substring ( c:name , ? ) = ltrim ( c:a )}", "push int:2; halt"},
    {Routine::kCondition, 0, "abs(1, 2)", -10005, "", ""},
    {Routine::kCondition, 0, "f(1) = a[2]", 0, "{? = ?}",
     "push int:1; call_func/10 f 1; load_colvar a; push int:2; load_array; halt"},
    {Routine::kCondition, kStrict, "myfunc(a.b, 2) > 1", 0, "{myfunc ( a . b , ? ) > ?}",
     "push int:2; push int:1; halt"},
    {Routine::kCondition, 0, "c->name = o:attr", 0, "{? = ?}",
     "load_colvar c; push objname:\"name\"; load_cursor; load_colvar o; load_object attr; halt"},
    {Routine::kCondition, 0, "a = NOW() OR b = user()", 0, "{c:a = NOW ( ) OR c:b = USER ( )}",
     "halt"},
    {Routine::kCondition, 0, "(a OR b) AND c", 0, "{( c:a OR c:b ) AND c:c}", "halt"},
    {Routine::kCondition, 0, "a = )", -84, "", ""},
    {Routine::kQuery, 0, "SELECT *, * FROM t", -12269, "", ""},
    {Routine::kQuery, 0,
     "SELECT a AS b, COUNT(*) FROM t x LEFT OUTER JOIN u ON t.a = u.a WHERE a > 1 GROUP BY a "
     "HAVING COUNT(*) > 1",
     0,
     "{SELECT c:a AS b , COUNT ( * ) FROM o:t x LEFT OUTER JOIN o:u ON o:t . a = o:u . a "
     "WHERE c:a > ? GROUP BY c:a HAVING COUNT ( * ) > ?}",
     "push int:1; push int:1; halt"},
    {Routine::kQuery, kStrict, "SELECT DISTINCT t.*, t.a FROM db.t WHERE t.a = 1", 0,
     "{SELECT DISTINCT t . * , t . a FROM db . t WHERE t . a = ?}", "push int:1; halt"},
    {Routine::kQuery, kTop, "SELECT 1 + 1", 0, "{SELECT ? + ?}", "push int:1; push int:1; halt"},
    {Routine::kQuery, 0, "SELECT 1 + 1", -10005, "", ""},
    {Routine::kQuery, kTop, "SELECT 1 WHERE x IN (SELECT y FROM t)", -12267, "", ""},
    {Routine::kQuery, 0, "SELECT a FROM (SELECT b FROM t) AS s, (u)", 0,
     "{SELECT c:a FROM ( SELECT c:b FROM o:t ) AS s , ( o:u )}", "halt"},
    {Routine::kQuery, 0, "SELECT a FROM (SELECT b FROM t) WHERE a = 1", -113, "", ""},
    {Routine::kQuery, 0, "(SELECT a FROM t) UNION ALL SELECT b FROM u MINUS SELECT c FROM v", 0,
     "{( SELECT c:a FROM o:t ) UNION ALL SELECT c:b FROM o:u MINUS SELECT c:c FROM o:v}", "halt"},
    {Routine::kQuery, 0, "SELECT a FROM t JOIN u ON a = b", 0,
     "{SELECT c:a FROM o:t JOIN o:u ON c:a = c:b}", "halt"},
    // OUTER is optional after LEFT and RIGHT; LEFT or RIGHT needs JOIN
    {Routine::kQuery, 0, "SELECT a FROM t LEFT JOIN u ON a = b RIGHT JOIN v ON b = c", 0,
     "{SELECT c:a FROM o:t LEFT JOIN o:u ON c:a = c:b RIGHT JOIN o:v ON c:b = c:c}", "halt"},
    {Routine::kQuery, 0, "SELECT a FROM t LEFT u ON a = b", -10005, "", ""},
    {Routine::kQuery, 0, "SELECT a FROM t RIGHT OUTER u ON a = b", -10005, "", ""},
    {Routine::kSqlType, 0, "VARCHAR(20)", 0, "{VARCHAR [ ? ]}", "push int:20; halt"},
    {Routine::kSqlType, 0, "DECIMAL[10, 2]", 0, "{DECIMAL [ ? , ? ]}",
     "push int:10; push int:2; halt"},
    {Routine::kSqlType, 0, "MONEY", 0, "{MONEY}", "halt"},
    {Routine::kSqlType, 0, "FLOAT(8)", 0, "{FLOAT [ ? ]}", "push int:8; halt"},
    {Routine::kSqlType, 0, "DECIMAL", -10005, "", ""},
    {Routine::kSqlType, 0, "CHAR", -10005, "", ""},
    {Routine::kSqlType, 0, "OBJNAME", -12362, "", ""},
    {Routine::kSqlType, 0, "GENERIC", -12362, "", ""},
    {Routine::kSqlType, 0, "FOO", -12433, "", ""},
};

// The generated test names end in the row's index, counted from 0, so a row inserted in the middle
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(conditions, ConditionTest, ::testing::ValuesIn(kConditions));

// The table checks these two refusals by code alone; here the message must also carry the
// offending word from the source.
TEST_F(CompilerTest, sql_type_errors_name_the_word) {
    const DirectResult objname = direct("OBJNAME", [] {
        DeclarationRecord record{};
        data_type(0, &record);
    });
    EXPECT_EQ(objname.error, -12362);
    // The message is built from process.result, which direct() clears at its start and not at its
    // end. It must therefore be read before the next call to direct().
    EXPECT_EQ(format_message(process.result),
              "Database data type required (OBJNAME is a QXVM only type)");
    direct("FOO", [] {
        DeclarationRecord record{};
        data_type(0, &record);
    });
    EXPECT_EQ(format_message(process.result), "Data type expected in place of 'FOO'");
}

// Takes the argument count of each function from builtin_arguments, expects a call with that many
// to pass and one more to fail. For a count of 2 the sources are name(x, x) = 1 and name(x, x, x);
// for 0 they are name() = 1 and name(x).
TEST_F(CompilerTest, every_builtin_function_takes_its_argument_count) {
    for (int i = 0; i < kBuiltinFunctionCount; ++i) {
        const BuiltinFunction& f = kBuiltinFunctions[i];
        const int n = builtin_arguments(&f);
        std::string arguments;
        for (int a = 0; a < n; ++a) arguments += a == 0 ? "x" : ", x";
        // A cast takes a type after AS instead of a plain list, so the x list is replaced. n keeps
        // its value, and a non-zero n makes the surplus call end in x AS INTEGER, x.
        if (f.forms & kArgsCast) arguments = "x AS INTEGER";
        // The comparison turns the call into a complete condition. The surplus call goes without
        // it, since it is expected to fail at its extra argument.
        const std::string call = std::string(f.name) + "(" + arguments + ") = 1";
        const DirectResult fits = direct(call, [] { search_condition(0); });
        EXPECT_EQ(fits.error, 0) << call;
        EXPECT_TRUE(fits.at_end) << call;
        // Cuts the first token out of the dump: in {ltrim ( c:x ) = ?} the first space is at index
        // 6, so five characters from index 1 give ltrim.
        const std::string spelled = fits.tokens.substr(1, fits.tokens.find(' ') - 1);
        // A name can come back in another case, as words(w) gives WORDS in the table above, so
        // plain string equality could fail here.
        EXPECT_EQ(objname_cmp(spelled.c_str(), f.name), 0) << call << " read as " << fits.tokens;

        const std::string surplus =
            std::string(f.name) + "(" + arguments + (n == 0 ? "x" : ", x") + ")";
        const DirectResult too_many = direct(surplus, [] { search_condition(0); });
        EXPECT_EQ(too_many.error, -10005) << surplus;
    }
}

}  // namespace
}  // namespace qx::test
