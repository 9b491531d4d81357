/*
 * Fills ServiceError records and turns them into lines of the protocol log. The setters write into
 * a record owned by the caller and do nothing for a null one, so an error record is optional;
 * nothing is logged until protocol_service_error receives it. protocol_error_now joins both steps
 * on a record of its own, for callers that have none to fill. Codes that merely say "see the text"
 * are told apart from catalogue codes by one helper, which decides both the heading and the lines
 * after the text.
 */
#include "comms/services/service_errors.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/base/result_code.h"
#include "common/log/protocol_log.h"
#include "common/process/console.h"
#include "common/text/message_catalogue.h"
#include "common/text/strings.h"

namespace qx {
namespace {

constexpr size_t kTextSize = sizeof(ServiceError{}.text);

void format_text(ServiceError* error, const char* format, va_list arguments) {
    // Cuts a long text to fit and still ends it with a NUL.
    std::vsnprintf(error->text, kTextSize, format, arguments);
}

bool decorated(int16_t code) {
    return code != 0 && code != kServiceFailureText;
}

void print_code_text(int16_t code) {
    const char* text = get_error_message(code);
    // A code without a catalogue text adds no line at all, not even its number.
    if (text == nullptr) return;
    ProtocolFormat(kLogError, "%d = ", code);
    ProtocolString(kLogError, text);
    ProtocolString(kLogError, ".\n");
}

}  // namespace

void service_error_set() {}

void set_service_error(ServiceError* error, int16_t code, const char* text) {
    if (error == nullptr) return;
    error->code = code;
    max_strcpy(kTextSize, error->text, text != nullptr ? text : "");
    service_error_set();
}

void set_srp(ServiceError* error, const char* format, ...) {
    if (error == nullptr) return;
    error->code = kServiceFailureText;
    va_list arguments;
    va_start(arguments, format);
    format_text(error, format, arguments);
    va_end(arguments);
    service_error_set();
}

void set_service_sql_result(ServiceError* error, Result32 result) {
    if (error == nullptr) return;
    // Only the two codes change; the text stays as the caller left it.
    error->code = result_primary(result);
    error->secondary = result_secondary(result);
    service_error_set();
}

void protocol_error_now(int16_t code, const char* format, ...) {
    // Zeroed, so the report has no secondary code and no name for the console.
    ServiceError error{};
    va_list arguments;
    va_start(arguments, format);
    format_text(&error, format, arguments);
    va_end(arguments);
    error.code = code;
    protocol_service_error(&error);
}

void protocol_service_error(const ServiceError* error) {
    if (error == nullptr) return;
    // The trimming below writes a NUL into the text, so it works on a copy and leaves the caller's
    // record as it was.
    char text[kTextSize];
    max_strcpy(sizeof text, text, error->text);
    if (error->code == kServiceInformationText) {
        ProtocolString(kLogError, text);
        return;
    }
    ProtocolNow(kLogError);
    if (!decorated(error->code)) {
        ProtocolString(kLogError, " ERROR: ");
    } else if (error->secondary != 0) {
        ProtocolFormat(kLogError, " ERROR %d (%d): ", error->code, error->secondary);
    } else {
        ProtocolFormat(kLogError, " ERROR %d: ", error->code);
    }
    // "Failed. \n" is trimmed to "Failed." and gets just a line end, while "Failed\n" becomes
    // "Failed" and gets ".\n".
    size_t length = std::strlen(text);
    while (length > 0 && std::strchr("\t\n\r ", text[length - 1]) != nullptr) --length;
    text[length] = '\0';
    // Tested first because the other branch reads text[length - 1].
    if (length == 0) {
        ProtocolString(kLogError, "Failed to start service.\n");
    } else {
        ProtocolString(kLogError, text);
        ProtocolString(kLogError, text[length - 1] == '.' ? "\n" : ".\n");
    }
    if (decorated(error->code)) {
        print_code_text(error->code);
        if (error->secondary != 0) print_code_text(error->secondary);
    }
    if (error->name != nullptr && error->name[0] != '\0') {
        ConsolePrintString(error->name);
        ConsolePrintString("\n");
    }
}

}  // namespace qx
