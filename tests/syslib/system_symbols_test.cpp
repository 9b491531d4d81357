// The system symbols a session sees: session values, read-only and final variables,
// settings behind their defaults, format variables and $errorstring.
#include "dal/api/api_entry.h"
#include "dal/symbols/symbol_lookup.h"
#include "tests/syslib/library_fixture.h"

namespace qx::test {
namespace {

TEST_F(LibraryTest, session_values_and_constants) {
    // $integer is the same code 3 that $typeof(1) returns, while the truth values and $null print
    // as their own names.
    EXPECT_EQ(values("PRINT $version, $null, $integer, $unicode, $objname, $true, $maybe, $sqlnotfound;"),
              (std::vector<std::string>{"Quarlinde 4.0.39 (#4039;Unix;L-E;Linux)", "$NULL", "3", "27", "17",
                                        "$TRUE", "$MAYBE", "100"}));
    // $sqlcode and $errorctl start at 0 even here, where the values that describe a connection are
    // $NULL.
    EXPECT_EQ(values("PRINT $user + '|', $logintime, $connid, $rowcnt, $sqlcode, $errorctl;"),
              (std::vector<std::string>{"$NULL", "$NULL", "$NULL", "$NULL", "0", "0"}))
        << "a session without a connection has no user";
}

TEST_F(LibraryTest, variables_take_their_settings_or_defaults) {
    // Nothing has been set yet, so 12000 and $TRUE are the defaults; a variable without a default
    // prints $NULL.
    EXPECT_EQ(values("PRINT $locktimeout, $aborttime, $dbmszone, $rowlocking, $maxrows;"),
              (std::vector<std::string>{"12000", "$NULL", "$NULL", "$TRUE", "$NULL"}));
    // The settings are keyed by item number and must be in place before the next run reads them:
    // 210 reaches $locktimeout, 211 $aborttime, 212 $rowlocking as a truth value, and 194
    // $dbmszone.
    numbers[210] = 500;
    numbers[211] = 30;
    numbers[212] = 0;
    texts[194] = "UTC";
    texts[193] = "";
    EXPECT_EQ(values("PRINT $locktimeout, $aborttime, $dbmszone, $dbmsbrand, $rowlocking;"),
              (std::vector<std::string>{"500", "30", "UTC", "$NULL", "$FALSE"}));
}

struct Refusal {
    const char* statement;
    int32_t code;
};

// The code tells the kind of refusal: -12489 for assigning to a constant or session value, -12486
// for declaring a name the system already uses, and -12158 for a format variable given a value it
// does not accept.
const Refusal kRefusals[] = {
    {"$sqlnotfound = 1;", -12489},
    {"$true = $false;", -12489},
    {"$integer = 5;", -12489},
    {"$user = 'x';", -12489},
    {"INTEGER $sqlcode;", -12486},
    {"$month = 'January+February+March+';", -12158},  // 23 bytes
    {"$ampm = 'A';", -12158},
    {"$decfmt = '9,99';", -12158},
    {"$datefmt = NULL;", -12158},
};

class RefusalTest : public LibraryTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, refuses_with_its_code) {
    const ApiRun run = run_dal(GetParam().statement);
    EXPECT_EQ(run.final, -1);
    EXPECT_EQ(run.error.error, GetParam().code) << run.error.details;
}

INSTANTIATE_TEST_SUITE_P(Symbols, RefusalTest, ::testing::ValuesIn(kRefusals));

TEST_F(LibraryTest, system_variables_cannot_be_undeclared) {
    const int32_t h = init();
    // The test replaces the global interpreter context to call undeclare_symbol directly, so the
    // old one is kept and put back at the end. The checks in between are EXPECTs, which let a
    // failing run still reach that restore.
    const InterpreterContext saved = current;
    current = InterpreterContext{};
    current.process = process_at(api::handle_slot(h));
    // The return value is 0 for both names; the reason is left in the process result, and it
    // differs between a variable (-12486) and a constant (-16014).
    EXPECT_EQ(vm::undeclare_symbol("$sqlcode", 0), 0);
    EXPECT_EQ(current.process->result.error, -12486);
    EXPECT_EQ(vm::undeclare_symbol("$true", 0), 0);
    EXPECT_EQ(current.process->result.error, -16014);
    current = saved;
}

TEST_F(LibraryTest, a_refused_format_keeps_the_old_one) {
    // ERRORCTL 1 lets the statements after a refused assignment run, so they can print its
    // $sqlcode. The five-month list is refused and $month still begins with "January+". '9.999,9'
    // is accepted and turns 1234.5 into "1.234,5"; the refused 'x' then changes neither that
    // output nor $decfmt.
    const char* text =
        "ERRORCTL 1 = 1; DECIMAL[10, 2] d = 1234.5;\n"
        "$month = 'January+February+March+April+May';\n"
        "PRINT $sqlcode, $errorstring($sqlcode), $substr($month, 1, 8);\n"
        "$decfmt = '9.999,9'; PRINT d;\n"
        "$decfmt = 'x'; PRINT $sqlcode, d, $decfmt;\n";
    EXPECT_EQ(values(text), (std::vector<std::string>{"-12158", "Illegal value for system variable '$month'",
                                                      "January+", "1.234,5", "-12158", "1.234,5",
                                                      "9.999,9"}));
}

TEST_F(LibraryTest, a_session_formats_with_its_format_variables) {
    // The setting is the starting value of $decfmt, so 1234.5 prints as "1'234.5" without any
    // assignment in the program.
    texts[186] = "9'999.9";
    EXPECT_EQ(values("DECIMAL[10, 2] d = 1234.5; PRINT d, $decfmt;"),
              (std::vector<std::string>{"1'234.5", "9'999.9"}));
}

TEST_F(LibraryTest, absent_character_set_and_collation_leave_their_variables_null) {
    EXPECT_EQ(values("PRINT $charset, $unicodemap;"), (std::vector<std::string>{"$NULL", "$NULL"}));
}

TEST_F(LibraryTest, errorstring_of_the_current_error_and_of_other_codes) {
    // For the code of the current error the text has its name filled in ('nosuch'); for another
    // known code the bare pattern with %s comes back. An unknown code gives $NULL, and a NULL
    // argument gives "OK".
    const char* text =
        "ERRORCTL 1 = 1; PRINT $errorstring(0) + '|';\n"
        "INTEGER x; x = nosuch;\n"
        "PRINT $errorstring($sqlcode), $errorstring(-12158), $errorstring(-32000), $errorstring(NULL) + '|';\n";
    EXPECT_EQ(values(text), (std::vector<std::string>{"|", "No such symbol 'nosuch'",
                                                      "Illegal value for system variable '%s'", "$NULL",
                                                      "OK|"}));
}

}  // namespace
}  // namespace qx::test
