/*
 * Passes kuv's terminal output to the console printing routines and its debug lines to the
 * protocol log at error level, keeping no state of its own.
 */
#include "kuv/startup/console_output.h"

#include <cstring>

#include "common/log/protocol_log.h"
#include "common/process/console.h"

namespace qx::kuv {

void PrintFormatV(const char* format, va_list arguments) {
    ConsolePrintFormatV(format, arguments);
}

void PrintFormat(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    ConsolePrintFormatV(format, arguments);
    va_end(arguments);
}

void PrintString(const char* text) {
    ConsolePrintString(text);
}

void PrintNow() {
    ConsolePrintNow();
}

void unix_debug_str(const unsigned char* text) {
    // Sized for the longest text: 255 bytes after the length byte, the line end and the NUL take
    // 257.
    char line[258];
    size_t length = text[0];
    std::memcpy(line, text + 1, length);
    line[length] = '\n';
    line[length + 1] = 0;
    ProtocolString(kLogError, line);
}

void unix_debug_cstr(const char* text) {
    ProtocolString(kLogError, text);
    ProtocolString(kLogError, "\n");
}

}  // namespace qx::kuv
