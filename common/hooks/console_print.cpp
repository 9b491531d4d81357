/*
 * Turns the variable arguments into a va_list and hands them to console_print_format_v.
 */
#include "common/hooks/console_sink.h"

namespace qx {

void console_print_format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    console_print_format_v(format, args);
    va_end(args);
}

}  // namespace qx
