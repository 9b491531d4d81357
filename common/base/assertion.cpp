/*
 * Turns a failed internal check into one error-level log line, its wording chosen by whether a
 * file name and an expression were given.
 */
#include "common/base/assertion.h"

#include <cstring>

#include "common/log/protocol_log.h"

namespace qx {
namespace {

constexpr size_t kTextBudget = 88;  // expression and file name together

}  // namespace

int cl_assert(const char* expression, const char* file, int line) {
    if (file == nullptr) {
        LogString(kLogError, "Driver assertion failed.\n");
    } else if (expression == nullptr) {
        LogFormat(kLogError, "Driver assertion failed: file %s, line %d\n", file, line);
    } else {
        size_t expression_length = std::strlen(expression);
        size_t file_length = std::strlen(file);
        if (expression_length + file_length > kTextBudget) {
            // With a 30-character file name, a 70-character expression is cut to 58. The
            // comparison keeps the unsigned subtraction from wrapping.
            expression_length = file_length < kTextBudget ? kTextBudget - file_length : 0;
        }
        LogFormat(kLogError, "Assertion failed: %.*s, file %s, line %d\n",
                  static_cast<int>(expression_length), expression, file, line);
    }
    return 1;
}

}  // namespace qx
