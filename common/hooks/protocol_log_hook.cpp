/*
 * Sends plain and formatted protocol lines through one shared writer pointer.
 */
#include "common/hooks/protocol_log_hook.h"

#include <cstdarg>
#include <cstdio>

namespace qx {
namespace {

ProtocolLogWriter protocol_log_writer = nullptr;

}  // namespace

void register_protocol_log_writer(ProtocolLogWriter writer) {
    protocol_log_writer = writer;
}

void protocol_log_write(int level, const char* text) {
    if (protocol_log_writer != nullptr && text != nullptr) protocol_log_writer(level, text);
}

void protocol_log_format(int level, const char* format, ...) {
    // Tested first, so that nothing is formatted while no writer is registered.
    if (protocol_log_writer == nullptr) return;
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    // A longer result is cut to 1023 characters, which can lose its final newline.
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    protocol_log_writer(level, line);
}

}  // namespace qx
