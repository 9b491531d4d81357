// The console output of kuv: straight to the terminal through the console printing
// routines. The protocol log's echo of lower layers goes through the console sink,
// which only the data server fills (the layering rule of registration points), so in
// kuv that echo stays off and its lines go to its log file alone.
#pragma once

#include <cstdarg>

namespace qx::kuv {

void PrintFormatV(const char* format, va_list arguments);
void PrintFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintString(const char* text);
void PrintNow();

// Debug lines at level 1: a text with a leading length byte, and a NUL-terminated
// one; each followed by a line end.
void unix_debug_str(const unsigned char* text);
void unix_debug_cstr(const char* text);

}  // namespace qx::kuv
