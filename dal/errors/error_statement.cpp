/*
 * Runs the ERROR statement: reads up to five comma-separated values from the token stream, then
 * raises the session's error again or records and raises a new one.
 */
#include "dal/errors/error_statement.h"

#include "common/base/result_code.h"
#include "dal/errors/error_control.h"
#include "dal/errors/runtime_errors.h"
#include "dal/process/dal_process.h"
#include "dal/process/session_result.h"
#include "dal/vm/statement_operands.h"
#include "values/token_stream.h"

namespace qx::vm {

namespace {

constexpr int kMaxArguments = 5;

// Past the "," after an argument.
void next_argument() {
    if (at_token(kUnitComma)) i_next_token();
}

}  // namespace

int error_stat() {
    i_next_token();  // ERROR
    int given = 0;
    int32_t numbers[2] = {0, 0};
    Literal* texts[3] = {nullptr, nullptr, nullptr};
    const char* strings[3] = {nullptr, nullptr, nullptr};
    while (at_token(kTokenPushedValue) && given < kMaxArguments) {
        if (given < 2)
            integer_expression(&numbers[given]);
        else
            texts[given - 2] = cstring(&strings[given - 2]);
        ++given;
        next_argument();
    }
    int16_t current_code = 0;
    get_error(&current_code, nullptr);
    // Cut to 16 bits before the comparison, so 70000 counts as 4464. A second argument, even 0,
    // makes this a new error.
    const auto code = static_cast<int16_t>(numbers[0]);
    if (given == 0 || (given == 1 && code == current_code)) {
        i_raise_error(1);
    } else {
        // The third argument is the text and goes last; the fourth and fifth are the items.
        i_on_runtime_error(code, static_cast<int16_t>(numbers[1]), i_determine_line_nr(),
                           kErrorClassClient, strings[1], strings[2], strings[0]);
    }
    // Freed only after the raise, which still uses the strings taken from these literals.
    for (Literal* text : texts) free_literal(text);
    return 0;
}

}  // namespace qx::vm
