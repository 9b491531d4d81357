/*
 * Lets programs drive the console of a data server through the scon_ calls; no connection state is
 * kept in these functions. Connect and request share one reader for their two text arguments,
 * which hands back copies that the caller must free. The functions take over their argument list
 * and release it themselves. A connect comes before reads and writes, and dal_ConsoleError fetches
 * the text of a failure afterwards.
 */
#include "syslib/console/console_functions.h"

#include <cstring>

#include "common/memory/small_objects.h"
#include "comms/remote/remote_console.h"
#include "syslib/natives/argument_helpers.h"

namespace qx::syslib {

namespace {

constexpr int kResourceTable = 0;
constexpr int32_t kConsoleReadSize = 256;

// The service name and brand (neither empty: -12386); false after an error, the
// arguments freed either way.
bool service_arguments(LiteralListNode* arguments, char** name, char** brand) {
    *name = *brand = nullptr;
    if (arguments == nullptr || arguments->next == nullptr || arguments->next->next != nullptr) {
        wrong_count(arguments);
        return false;
    }
    uint32_t length = 0;
    const char* bytes = check_string(arguments, &length, 0);
    if (bytes != nullptr) *name = make_c_string(bytes, length, 0);
    // The brand is examined after the name has been accepted, so a bad name does not lead to a
    // second error.
    if (*name != nullptr) {
        bytes = check_string(arguments->next, &length, 0);
        if (bytes != nullptr) *brand = make_c_string(bytes, length, 0);
    }
    free_literal_list(arguments);
    // A brand exists here only if the name does too, so this one test covers both.
    if (*brand != nullptr) return true;
    if (*name != nullptr) free_memory(*name);
    *name = nullptr;
    return false;
}

}  // namespace

Literal* dal_ConsoleConnect(Literal*, LiteralListNode* arguments) {
    char* name = nullptr;
    char* brand = nullptr;
    if (!service_arguments(arguments, &name, &brand)) return nullptr;
    scon_disconnect();
    const int32_t result = scon_connect(kResourceTable, name, brand);
    free_memory(name);
    free_memory(brand);
    return new_int4_literal(result);
}

Literal* dal_ConsoleRequest(Literal*, LiteralListNode* arguments) {
    char* name = nullptr;
    char* brand = nullptr;
    if (!service_arguments(arguments, &name, &brand)) return nullptr;
    scon_request_connect(kResourceTable, name, brand);
    free_memory(name);
    free_memory(brand);
    return nullptr;
}

Literal* dal_ConsoleDisconnect(Literal*, LiteralListNode* arguments) {
    free_literal_list(arguments);
    scon_disconnect();
    return nullptr;
}

Literal* dal_ConsoleRead(Literal*, LiteralListNode* arguments) {
    free_literal_list(arguments);
    char buffer[kConsoleReadSize];
    const int32_t n = scon_read(buffer, sizeof buffer);
    // A negative result must not reach the unsigned length, so a failure and no output both give
    // an empty text.
    return make_varchar(buffer, n > 0 ? static_cast<uint32_t>(n) : 0);
}

Literal* dal_ConsoleWrite(Literal*, LiteralListNode* arguments) {
    if (arguments == nullptr || arguments->next != nullptr) return wrong_count(arguments);
    uint32_t length = 0;
    const char* bytes = check_string(arguments, &length, 1);
    // The write happens before the list is freed, because the bytes may belong to the argument.
    Literal* result = bytes != nullptr ? new_int4_literal(scon_write(bytes, static_cast<int32_t>(length))) : nullptr;
    restore_trailing_zeros(arguments);
    free_literal_list(arguments);
    return result;
}

Literal* dal_ConsoleError(Literal*, LiteralListNode* arguments) {
    free_literal_list(arguments);
    const char* text = scon_error();
    if (text == nullptr) text = "";
    return make_varchar(text, static_cast<uint32_t>(std::strlen(text)));
}

}  // namespace qx::syslib
