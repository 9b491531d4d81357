// The compiler's single error slot (compiler_state.h, invariant 1).
#include "common/base/result_code.h"
#include "dal/compiler/framework.h"
#include "dal/lexer/display_names.h"
#include "dal/process/session_result.h"

namespace qx::compiler {

// A second error returns before anything is registered, so the message is that of the first cause.
// Before a program is set, the name registered is empty.
void comp_register_error(int16_t code, int32_t line, const char* text1, const char* text2) {
    if (cs.error != 0) return;
    cs.error = code;
    register_error(code, 0, cs.program != nullptr ? cs.program->name : "", unit_line(line),
                   kErrorClassClient, text1, text2);
}

void report_error(int16_t code, const char* text1, const char* text2) {
    comp_register_error(code, unit()->line, text1, text2);
}

void report(int16_t code) {
    report_error(code, nullptr, nullptr);
}

void report_plus_token(int16_t code) {
    char name[kObjectNameSize];
    unit_to_name(unit(), name, sizeof name);
    report_error(code, name, nullptr);
}

// The report must precede next_token, which replaces the unit whose line the report uses.
void error(int16_t code) {
    report(code);
    next_token();
}

void error_plus_token(int16_t code) {
    report_plus_token(code);
    next_token();
}

// The level is counted even when the guard fails, since the destructor takes one off in either
// case. Level 256 passes; level 257 reports the overflow.
NestingGuard::NestingGuard() : ok(true) {
    if (++cs.nesting > kMaxNesting) {
        ok = false;
        report(kCallStackOverflow);
    }
}

NestingGuard::~NestingGuard() {
    --cs.nesting;
}

}  // namespace qx::compiler
