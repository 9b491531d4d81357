// Programs end to end: DAL text compiled and run in a top-level frame, then the
// globals it left, or the error it recorded.
#include <utility>
#include <vector>

#include "tests/dal/vm_fixture.h"

namespace qx::test {
namespace {

// Compiles and runs whole DAL programs through run_text and compares the outcome with a table row.
// A row gives the source and either the globals a finished program leaves or the error, line and
// item of one that stops, together with the globals as they stood then. Two further tests look at
// the recorded program name and at a literal shared between two variables.
struct ProgramCase {
    const char* name;
    const char* source;
    bool strict;
    std::vector<std::pair<const char*, const char*>> globals;  // name, value as text
    int16_t error;
    // Compared only when an error is expected, as is the item, so successful rows simply hold 0
    // and "".
    uint16_t line;
    const char* item;
};

const ProgramCase kPrograms[] = {
    {"for_loop_sums_and_leaves_the_counter_past_the_end",
     "INTEGER i, s = 0; FOR (i = 1; i <= 5; i++) s = s + i;", false, {{"s", "15"}, {"i", "6"}}, 0,
     0, ""},
    {"while_loop_runs_until_its_condition_fails", "INTEGER s = 15; WHILE (s > 12) s = s - 2;",
     false, {{"s", "11"}}, 0, 0, ""},
    {"switch_falls_through_to_break_and_sets_dollar_switch",
     "INTEGER s = 11; VARCHAR[10] w = ''; SWITCH (s) { CASE 11: w = w + 'a'; CASE 12: w = w + "
     "'b'; BREAK; DEFAULT: w = w + 'c'; }",
     false, {{"w", "'ab'"}, {"$switch", "11"}}, 0, 0, ""},
    {"switch_without_a_matching_case_runs_default",
     "INTEGER s = 5; VARCHAR[10] w = ''; SWITCH (s) { CASE 11: w = w + 'a'; BREAK; DEFAULT: w = "
     "w + 'c'; }",
     false, {{"w", "'c'"}}, 0, 0, ""},
    {"label_and_goto_loop", "INTEGER n = 0; LABEL top: n = n + 1; IF n < 3 GOTO top;", false,
     {{"n", "3"}}, 0, 0, ""},
    {"chained_assignment_stores_both", "INTEGER x, y; x := y := 5;", false,
     {{"x", "5"}, {"y", "5"}}, 0, 0, ""},
    {"cast_of_a_text_to_integer", "INTEGER n = (INTEGER) '12' + 1;", false, {{"n", "13"}}, 0, 0,
     ""},
    {"void_block_declares_a_global_at_top_level",
     "VOID { INTEGER k := 2; IF (k == 2) k := k * 21; }", false, {{"k", "42"}}, 0, 0, ""},
    {"strict_program_with_assignment_expressions",
     "INTEGER a := 1, b; b := (a := a + 1) * 10;", true, {{"a", "2"}, {"b", "20"}}, 0, 0, ""},
    {"varchar_declaration_converts_its_initial_value", "VARCHAR[5] v = 12;", false,
     {{"v", "'12'"}}, 0, 0, ""},
    {"division_by_zero_stops_at_its_line", "INTEGER x = 5;\nx = 7 / 0;\nx = 9;", false,
     {{"x", "5"}}, -12124, 2, ""},
    {"integer_sum_beyond_32_bits_stops_at_its_line", "INTEGER x = 2147483647;\nx = x + 1;\nx = 9;",
     false, {{"x", "2147483647"}}, -12126, 2, ""},
    {"integer_product_beyond_32_bits_stops_at_its_line", "INTEGER x = 65536, y = 1;\ny = x * x;", false,
     {{"y", "1"}}, -12126, 2, ""},
    {"negating_the_smallest_integer_stops_at_its_line", "INTEGER x = -2147483647, y = 1;\nx = x - 1;\ny = -x;",
     false, {{"x", "-2147483648"}, {"y", "1"}}, -12126, 3, ""},
    {"integer_results_at_the_ends_of_the_range_are_kept", "INTEGER x = 2147483646, y = -65536;\nx = x + 1; y = y * 32768;",
     false, {{"x", "2147483647"}, {"y", "-2147483648"}}, 0, 0, ""},
    {"unknown_variable_is_named", "y = 1;", false, {}, -10004, 1, "y"},
    {"final_variable_keeps_its_first_value", "FINAL INTEGER f = 1; f = 2;", false, {{"f", "1"}},
     -12489, 1, "f"},
    {"smallint_increment_wraps", "SMALLINT s = 32767; s++;", false, {{"s", "-32768"}}, 0, 0, ""},
    {"tinyint_increment_is_refused", "TINYINT t = 1; t++;", false, {{"t", "1"}}, -12469, 1, ""},
    {"increment_of_an_empty_variable_is_refused", "INTEGER e;\ne++;", false, {{"e", "<empty>"}},
     -10016, 2, "e"},
    {"reading_an_empty_variable_is_refused", "INTEGER e, f;\nf = e + 1;", false,
     {{"f", "<empty>"}}, -10016, 2, "e"},
    {"declaration_with_an_illegal_size_declares_nothing", "INTEGER n = 0;\nVARCHAR[n] v = 'x';",
     false, {{"v", "<none>"}}, -12398, 2, ""},
};

class ProgramRun : public VmTest, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(ProgramRun, leaves_its_globals_or_its_error) {
    const ProgramCase& c = GetParam();
    const RunOutcome out = run_text(c.source, c.strict);
    EXPECT_EQ(out.error, c.error) << c.source << " item " << out.item1;
    if (c.error != 0) {
        EXPECT_EQ(out.line, c.line);
        EXPECT_EQ(out.item1, c.item);
        EXPECT_EQ(out.error_class, kErrorClassClient);
        EXPECT_EQ(out.program_name, "[API]");
    } else {
        // Checked only for programs that finish; one stopped by an error is not held to an empty
        // stack.
        EXPECT_EQ(out.stack_left, 0u) << "a finished program leaves its values";
    }
    EXPECT_EQ(out.state, kProcessIdle);
    // Done for failing programs too: assignments made before the error must persist, and the
    // failing statement must not have stored anything.
    for (const auto& [name, value] : c.globals) EXPECT_EQ(global_text(name), value) << name;
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramRun, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<ProgramCase>& info) {
                             // The name becomes part of the test's name, so it has to be unique
                             // within the table and consist of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

TEST_F(VmTest, program_error_is_recorded_with_the_api_programs_name) {
    const RunOutcome out = run_text("INTEGER x = 1;\n\nx = x / 0;", false);
    EXPECT_EQ(out.error, kDivideByZero);
    EXPECT_EQ(out.line, 3);
    EXPECT_EQ(out.program_name, "[API]");
    EXPECT_EQ(proc->result.error_flag, 1);
}

TEST_F(VmTest, values_shared_with_dollar_switch_are_copied_before_they_change) {
    // $switch holds the literal of s after SWITCH; s++ must not change $switch.
    const RunOutcome out = run_text("INTEGER s = 4; SWITCH (s) { DEFAULT: s++; }", false);
    EXPECT_EQ(out.error, 0);
    EXPECT_EQ(global_text("s"), "5");
    EXPECT_EQ(global_text("$switch"), "4");
}

}  // namespace
}  // namespace qx::test
