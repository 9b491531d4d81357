// Console sink: where this library's console output goes.
//
// The library prints on the console only through this registration point. The
// control layer registers its writers at start-up, the communications process its
// terminal writers, tests a capture. Until something is registered nothing is
// printed. A registered format writer must bound its output by its own buffer
// (vsnprintf), never vsprintf.
#pragma once

#include <cstdarg>

namespace qx {

struct ConsoleSinkServices {
    // Prints the text unchanged.
    void (*print_string)(const char* text) = nullptr;
    // Prints a formatted text; the argument list is passed on as it stands.
    void (*print_format)(const char* format, va_list args) = nullptr;
};

// Registers the writers (copied). A null member drops the output that would go
// through it; unregister_console_sink drops all output again.
void register_console_sink(const ConsoleSinkServices& services);
void unregister_console_sink();

void console_print_string(const char* text);
void console_print_format_v(const char* format, va_list args);
void console_print_format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qx
