/*
 * Turns an error code into message text, taken from the running session's result when the code is
 * its current error and from the message catalogue otherwise.
 */
#include "syslib/environment/error_string.h"

#include "common/text/message_catalogue.h"
#include "dal/process/dal_process.h"
#include "dal/process/error_texts.h"
#include "syslib/natives/argument_helpers.h"

namespace qx::syslib {

namespace {

constexpr size_t kErrorTextSize = 256;

}  // namespace

Literal* errorstring(Literal*, LiteralListNode* arguments) {
    if (arguments == nullptr || arguments->next != nullptr) return wrong_count(arguments);
    int32_t value = 0;
    if (!get_integer_parameter(arguments, &value)) {
        free_literal_list(arguments);
        return nullptr;
    }
    free_literal_list(arguments);
    // Keeps the low 16 bits only, so 65537 is looked up as code 1.
    const auto code = static_cast<int16_t>(value);
    const SessionResult& result = current.process->result;
    if (code == result.error) {
        char text[kErrorTextSize];
        // The buffer is local, so the text has to go into a literal before the return.
        cl_error_string(&result, nullptr, nullptr, text, sizeof text);
        return new_varchar_literal(text, -1);
    }
    return new_varchar_literal(get_quarlinde_message(code), -1);
}

}  // namespace qx::syslib
