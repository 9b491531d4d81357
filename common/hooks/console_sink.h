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

using ConsolePrintString = void (*)(const char* text);
using ConsolePrintFormatV = void (*)(const char* format, va_list args);

// Registers both writers; null for both unregisters. A half registration (one of
// them null) drops the output that would go through the missing one.
void register_console_sink(ConsolePrintString print_string, ConsolePrintFormatV print_format);

// Prints the text unchanged.
void console_print_string(const char* text);
// Prints a formatted text; the argument list is passed on as it stands.
void console_print_format_v(const char* format, va_list args);
void console_print_format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qx
