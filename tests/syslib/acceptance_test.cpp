// The acceptance programs through the call-level API: text sent line by line, started,
// every item read as text until the run ends.
#include "tests/syslib/library_fixture.h"

namespace qx::test {
namespace {

// One program and what its run must give: the items in order, then the closing result and the
// error. An error of -1 and null details mean that this part is not checked.
struct Acceptance {
    const char* name;
    const char* text;
    std::vector<ApiItem> items;
    // In the table, -2 goes with programs that run to their end and -1 with those stopped by an
    // error.
    int32_t final;
    int32_t error;
    const char* details;
};

// In the table, flag 1 marks the last item of each PRINT, and the PRINTF output carries 3.
ApiItem text(const char* bytes, int32_t flags = 0) {
    return ApiItem{12, flags, bytes};
}

const Acceptance kAcceptance[] = {
    {"C1 values, system functions and PRINTF",
     "INTEGER i = 7;\n"
     "VARCHAR[20] s = 'abc';\n"
     "PRINT i * 3, s + 'def', (INTEGER) '12' + 1;\n"
     "PRINT $substr('abcdef', 2, 3), $len(s), $typeof(i), $null;\n"
     "PRINTF('%05d|%-4s|%^s\\n', 42, 'ab', 'xy');\n",
     {text("21"), text("abcdef"), text("13", 1), text("bcd"), text("3"), text("3"), text("$NULL", 1),
      text("00042|ab  |XY\n", 3)},
     -2, 0, "OK"},
    {"C2 control flow and procedures",
     "INTEGER i, s = 0;\n"
     "FOR (i = 1; i <= 5; i++) s = s + i;\n"
     "PRINT s;\n"
     "WHILE (s > 12) s = s - 2;\n"
     "PRINT s;\n"
     "SWITCH (s) { CASE 11: PRINT 'eleven'; CASE 12: PRINT 'twelve'; BREAK; DEFAULT: PRINT 'other'; }\n"
     "PROCEDURE fact(n) RETURNS INTEGER;\n"
     "{ IF n <= 1 RETURN 1; RETURN n * fact(n - 1); }\n"
     "PROCEDURE divmod(a, b) RETURNS INTEGER, INTEGER;\n"
     "{ RETURN a / b, a % b; }\n"
     "INTEGER q, r;\n"
     "CALL divmod(17, 5) RETURNING q, r;\n"
     "PRINT fact(5), q, r;\n"
     "VOID { INTEGER k := 2; IF (k == 2) PRINT k * 21; }\n",
     {text("15", 1), text("11", 1), text("eleven", 1), text("twelve", 1), text("120"), text("3"),
      text("2", 1), text("42", 1)},
     -2, 0, "OK"},
    {"C2 a VOID block that assigns does not compile",
     "INTEGER i = 1;\n"
     "PRINT i;\n"
     "VOID { INTEGER k; k = 2; PRINT k; }\n",
     {}, -1, -10005, nullptr},
    {"C3 classes, overriding and the class of an instance",
     "CLASS Counter {\n"
     "INTEGER n := 0;\n"
     "Counter(INTEGER start) { n := start; }\n"
     "VOID inc() { n := n + 1; }\n"
     "INTEGER get() { RETURN n; }\n"
     "}\n"
     "CLASS Twice EXTENDS Counter {\n"
     "Twice(INTEGER start) { n := start; }\n"
     "VOID inc() { n := n + 2; }\n"
     "}\n"
     "Counter a = NEW Counter(5);\n"
     "Twice b = NEW Twice(5);\n"
     "a:inc(); b:inc();\n"
     "PRINT a:get(), b:get(), b:getClass():getName();\n",
     {text("6"), text("7"), text("Twice", 1)},
     -2, 0, "OK"},
    {"C3 a class body assigns with colon equals only",
     "CLASS Counter { INTEGER n := 0; VOID inc() { n = n + 1; } }\n",
     {}, -1, -10005, nullptr},
    {"C4 error control, $errorstring and EXECUTE",
     "INTEGER x;\n"
     "ERRORCTL 4 = 1;\n"
     "x = 10 / 0;\n"
     "PRINT $sqlcode, $errorstring($sqlcode);\n"
     "EXECUTE 'PRINT 6 * 7;';\n"
     "ERRORCTL 4 = 0;\n"
     "x = 10 / 0;\n"
     "PRINT 'not reached';\n",
     {text("-12124"), text("Divide by zero", 1), text("42", 1)},
     -1, -12124, "\"[API]\"@client line 7: Divide by zero"},
    {"C4 ERRORCTL 0 keeps switch 4",
     "INTEGER x;\n"
     "ERRORCTL 4 = 1;\n"
     "x = 10 / 0;\n"
     "PRINT $sqlcode, $errorstring($sqlcode);\n"
     "EXECUTE 'PRINT 6 * 7;';\n"
     "ERRORCTL 0;\n"
     "x = 10 / 0;\n"
     "PRINT 'not reached';\n",
     {text("-12124"), text("Divide by zero", 1), text("42", 1), text("not reached", 1)},
     -2, -1, nullptr},
};

class AcceptanceTest : public LibraryTest, public ::testing::WithParamInterface<Acceptance> {};

TEST_P(AcceptanceTest, runs_through_the_api) {
    const Acceptance& a = GetParam();
    const ApiRun run = run_dal(a.text);
    EXPECT_EQ(run.items, a.items);
    EXPECT_EQ(run.final, a.final);
    // Some rows give a code but no details, so a mismatch prints the text that came with the code.
    if (a.error != -1) {
        EXPECT_EQ(run.error.error, a.error) << run.error.details;
    }
    // A row with details also requires a zero secondary code and two empty items, for "OK" as much
    // as for the division error.
    if (a.details != nullptr) {
        EXPECT_EQ(run.error.details, a.details);
        EXPECT_EQ(run.error.secondary, 0);
        EXPECT_EQ(run.error.item1, "");
        EXPECT_EQ(run.error.item2, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, AcceptanceTest, ::testing::ValuesIn(kAcceptance),
                         [](const auto& info) {
                             // googletest takes only letters, digits and underscores here, so "C4
                             // ERRORCTL 0 keeps switch 4" becomes "C4_ERRORCTL_0_keeps_switch_4".
                             // Names must stay unique after the replacement.
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// What follows C3 in the same session: the errors of class declarations.
TEST_F(LibraryTest, class_declarations_fail_with_their_codes_in_the_same_session) {
    // The whole test uses this one handle, because Thrice below extends the Counter declared in
    // the first text.
    const int32_t h = init();
    send_lines(h,
               "CLASS Counter { INTEGER n := 0; Counter(INTEGER start) { n := start; } "
               "VOID inc() { n := n + 1; } INTEGER get() { RETURN n; } }");
    ASSERT_EQ(_CLExec(h), 0);
    // The first run is read to its end before more text is sent, and -2 shows that the declaration
    // went through.
    EXPECT_EQ(read_all(h).final, -2);
    struct Step {
        const char* text;
        int32_t error;
        const char* details;
    };
    const Step steps[] = {
        {"CLASS Bad EXTENDS Nope;", -10004, "\"[API]\"@client line 1: No such symbol 'Nope'"},
        {"CLASS Thrice EXTENDS Counter { INTEGER inc() { RETURN 3; } }", -12413, nullptr},
        {"ABSTRACT CLASS Shape { ABSTRACT INTEGER area(); }\nShape s = NEW Shape();", -16026,
         "\"[API]\"@client line 2: Class Shape is abstract"},
    };
    for (const Step& step : steps) {
        send_lines(h, step.text);
        const int32_t exec = _CLExec(h);
        // An error may come from the start or only while items are read. When the start fails
        // there is no run to read, so a result is put together from final -1 and the handle's
        // error, and the checks below serve both cases.
        const ApiRun run = exec == 0 ? read_all(h) : ApiRun{{}, -1, get_err(h)};
        EXPECT_EQ(run.final, -1) << step.text;
        EXPECT_EQ(run.error.error, step.error) << step.text;
        if (step.details != nullptr) {
            EXPECT_EQ(run.error.details, step.details);
        }
    }
}

}  // namespace
}  // namespace qx::test
