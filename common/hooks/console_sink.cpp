/*
 * Forwards console text to one shared pair of writer pointers. Each pointer is tested separately,
 * so plain and formatted output can be dropped independently.
 */
#include "common/hooks/console_sink.h"

namespace qx {
namespace {

ConsoleSinkServices sink;

}  // namespace

void register_console_sink(const ConsoleSinkServices& services) {
    sink = services;
}

void unregister_console_sink() {
    sink = ConsoleSinkServices{};
}

void console_print_string(const char* text) {
    if (sink.print_string != nullptr && text != nullptr) sink.print_string(text);
}

void console_print_format_v(const char* format, va_list args) {
    if (sink.print_format != nullptr && format != nullptr) sink.print_format(format, args);
}

void console_print_format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The writer may use up args, so it is not read again after this call.
    console_print_format_v(format, args);
    va_end(args);
}

}  // namespace qx
