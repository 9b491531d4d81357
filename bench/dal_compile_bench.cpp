// Compiler throughput: generated strict programs of 10^3, 10^4 and 10^5 groups, each
// group with declarations, IF, WHILE, FOR, SWITCH, a procedure with locals, calls,
// PRINT, a label and a GOTO and a multi-line UNDECLARE. The figure is the time per
// instruction emitted; it should stay flat as the programs grow (labels are hashed,
// the token builder is reused from statement to statement).
#include <cstdio>
#include <string>

#include "bench/support/report.h"
#include "bench/support/timing.h"

#include "dal/compiler/framework.h"
#include "dal/compiler/instruction.h"
#include "dal/lexer/reserved_words.h"
#include "dal/process/dal_process.h"
#include "dal/program/program.h"
#include "values/conversion_control.h"

namespace {

// One group: "#" stands for the group's number, "@" for the next group's.
constexpr const char* kGroup =
    "INTEGER v# := #, w#; VARCHAR[20] s# := 'group #';\n"
    "IF (v# > 3) PRINT v#, s#; ELSE PRINT 'small';\n"
    "WHILE (v# > 0) v# := v# - 1;\n"
    "FOR (w# := 0; w# < 3; w#++) PRINT w# * 2;\n"
    "SWITCH (v#) { CASE 1: PRINT 1; BREAK; CASE 2: PRINT 2; DEFAULT: PRINT 3; }\n"
    "PROCEDURE p#(a, b) RETURNS INTEGER; { INTEGER c := a + b; IF (c > 2) { INTEGER d := c * 2; "
    "RETURN d; } RETURN c; }\n"
    "PRINT p#(1, 2); f#(v#, 'x');\n"
    "LABEL l#: GOTO l@;\n"
    "UNDECLARE v#,\n  w#,\n  s#;\n";

// Copies the template once per group and puts numbers in place of the two markers, so each group
// declares names of its own: group 7 gets v7, w7, s7, p7, f7 and l7. Any new "#" or "@" in the
// template, even inside a quoted string, is replaced too.
std::string program_text(int groups) {
    std::string text;
    for (int i = 0; i < groups; ++i) {
        const std::string number = std::to_string(i);
        // The last group has no successor, so its GOTO names its own label. With 3 groups, groups
        // 0, 1 and 2 jump to l1, l2 and l2, and no jump is left without a label. The text is only
        // compiled here, never run.
        const std::string next = std::to_string(i + 1 < groups ? i + 1 : i);
        for (const char* p = kGroup; *p != '\0'; ++p) {
            if (*p == '#')
                text += number;
            else if (*p == '@')
                text += next;
            else
                text += *p;
        }
    }
    return text;
}

// Returns a new program that holds the text but is not compiled yet. The caller owns it and
// releases it with free_program.
qx::Program* received(const std::string& text) {
    qx::Program* program = qx::create_program("bench", -1, 0);
    qx::send_text(nullptr, program, text.data(), static_cast<int32_t>(text.size()), 0);
    return program;
}

long instructions_of(const qx::Program* program) {
    long n = 0;
    for (const qx::Instruction* i = program->first_instruction; i != nullptr; i = i->next) ++n;
    return n;
}

}  // namespace

int main() {
    using qx::bench::Report;
    Report report;
    qx::init_lex();
    qx::set_conversion_control_dflts(&qx::cc);
    qx::DalProcess process{};
    double per_instruction_small = 0;
    for (int groups : {1000, 10000, 100000}) {
        const std::string text = program_text(groups);
        qx::Program* program = received(text);
        // This first compile is not timed: it checks that the text is accepted (result 1) and
        // leaves the instructions to count. On failure the error and its line are read from the
        // process, not from the program.
        if (qx::compile_program(&process, program, 1) != 1) {
            Report::note("compile error " + std::to_string(process.result.error) + " at line " +
                         std::to_string(process.result.line));
            qx::free_program(program);
            return 1;
        }
        // Counted before the program is freed, since the instructions hang from it. The count is
        // the divisor that turns a compile's time into time per instruction.
        const long instructions = instructions_of(program);
        qx::free_program(program);
        // Cleared because the preparation step below starts with free_program, which would
        // otherwise get the pointer released just above.
        program = nullptr;
        qx::bench::Contender compile{"compile",
                                     [&] { qx::bench::keep(qx::compile_program(&process, program, 1)); },
                                     [&] {
                                         // Each compile needs text not compiled before, so the
                                         // previous program is replaced by a fresh one, in a
                                         // callback separate from the compile itself.
                                         qx::free_program(program);
                                         program = received(text);
                                     }};
        const double ns =
            qx::bench::time_interleaved({compile}, instructions, groups > 10000 ? 3 : 7)[0];
        // The program of the last round is still held when the timing returns.
        qx::free_program(program);
        const std::string scenario = std::to_string(groups) + " groups (" +
                                     std::to_string(instructions) + " instructions), per instruction";
        // The smallest size must come first in the list, as its figure is the baseline of the
        // others. With 40 ns per instruction at 1000 groups, the 2.0 target allows 80 ns at the
        // larger sizes.
        if (groups == 1000) {
            per_instruction_small = ns;
            report.add({"DAL compiler", scenario, ns, "", 0, 0});
        } else {
            report.add({"DAL compiler", scenario, ns, "ours at 1000 groups", per_instruction_small,
                        2.0});
        }
    }
    return report.finish();
}
