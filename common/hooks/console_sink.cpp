#include "common/hooks/console_sink.h"

namespace qx {
namespace {

ConsolePrintString registered_string = nullptr;
ConsolePrintFormatV registered_format = nullptr;

}  // namespace

void register_console_sink(ConsolePrintString print_string, ConsolePrintFormatV print_format) {
    registered_string = print_string;
    registered_format = print_format;
}

void console_print_string(const char* text) {
    if (registered_string != nullptr && text != nullptr) registered_string(text);
}

void console_print_format_v(const char* format, va_list args) {
    if (registered_format != nullptr && format != nullptr) registered_format(format, args);
}

void console_print_format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    console_print_format_v(format, args);
    va_end(args);
}

}  // namespace qx
