// The console output of kuv: the protocol log's echo goes straight to the terminal.
#pragma once

#include <cstdarg>

namespace qx::kuv {

void PrintFormatV(const char* format, va_list arguments);
void PrintFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintString(const char* text);
void PrintNow();
// Enters PrintString and PrintFormatV as the console sink of the lower layers.
void install_console_output();

// Debug lines at level 1: a text with a leading length byte, and a NUL-terminated
// one; each followed by a line end.
void unix_debug_str(const unsigned char* text);
void unix_debug_cstr(const char* text);

}  // namespace qx::kuv
