/*
 * Collects characters into lines and sends each finished line as a message. The say functions
 * write to one current printer, which falls back to the dump printer after say_done, while the
 * Print functions bypass printers and queue their text directly. Formatted text passes through the
 * shared control buffer, so the message pools must exist before it can appear.
 */
#include "server/control/printers.h"

#include <cstdio>
#include <cstring>

#include "common/log/protocol_log.h"
#include "common/process/ticks_and_wait.h"
#include "server/control/control_state.h"

namespace qx {
namespace {

constexpr uint32_t kLineStep = 32;

Printer the_dump;
Printer* current = &the_dump;

bool wants_flush() {
    return (control_server.message_filter & kFilterFlush) != 0;
}

}  // namespace

// Overwrites the record without releasing a line, so discard a printer in use first.
void create_printer(Printer* printer, int16_t code, int16_t origin) {
    *printer = Printer{};
    printer->code = code;
    printer->origin = origin;
}

void discard_printer(Printer* printer) {
    if (printer->line != nullptr) free_message(printer->line);
    printer->line = nullptr;
    printer->capacity = 0;
    printer->used = 0;
}

void init_printers() {
    create_printer(&the_dump, kMsgDump, -1);
    current = &the_dump;
}

void exit_printers() {
    discard_printer(&the_dump);
    current = &the_dump;
}

Printer* dump_printer() {
    return &the_dump;
}

// A line break with no line begun sends nothing, so CR LF ends one line and blank lines vanish.
void print_char(Printer* printer, int c) {
    if (c == '\n' || c == '\r') {
        print_message(printer);
        return;
    }
    if (printer->line == nullptr) {
        printer->line = alloc_message(kLineStep);
        if (printer->line == nullptr) return;
        printer->line->code = printer->code;
        printer->line->origin = printer->origin;
        printer->capacity = printer->line->length;
        printer->used = 0;
    }
    // Room for the character and the NUL that ends the line.
    if (printer->used + 1 >= printer->capacity) {
        // A new line has room for 32 bytes; the 32nd character asks for 64, which moves a small
        // message to a large or heap one.
        ControlMessage* grown = resize_message(printer->line, printer->capacity + kLineStep);
        printer->line = grown;
        if (grown->length <= printer->capacity) return;  // could not grow: drop it
        printer->capacity = grown->length;
    }
    printer->line->text()[printer->used++] = static_cast<char>(c);
}

void print_string(Printer* printer, const char* text) {
    if (text == nullptr) return;
    for (; *text != '\0'; ++text) print_char(printer, static_cast<unsigned char>(*text));
}

void print_data(Printer* printer, const void* bytes, int32_t length) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (int32_t i = 0; i < length; ++i) print_char(printer, p[i]);
}

// print_char keeps used below capacity, so the NUL fits. The printer lets go of the line before
// the queue takes it over.
void print_message(Printer* printer) {
    if (printer->line == nullptr) return;
    ControlMessage* line = printer->line;
    line->text()[printer->used] = '\0';
    line->length = printer->used + 1;
    printer->line = nullptr;
    printer->capacity = 0;
    printer->used = 0;
    send_this_message(line);
    ++printer->lines;
    if (wants_flush()) poll_printer(printer);
}

void poll_printer(Printer* printer) {
    if (printer->origin < 0 || printer->lines == 0) return;
    // The twelfth unflushed line forces a flush. The signed difference survives wrap-around of the
    // tick count: deadline 0xFFFFFFF0 and tick 0x10 give 32, which is past due.
    if (printer->lines > kFlushLines ||
        static_cast<int32_t>(get_ticks() - printer->flush_deadline) > 0) {
        print_flush(printer);
    }
}

void print_flush(Printer* printer) {
    if (wants_flush()) send_short_message(kMsgFlush, printer->origin, 0);
    printer->lines = 0;
    printer->flush_deadline = get_ticks() + kFlushTicks;
}

void flush_printer(Printer* printer) {
    print_message(printer);
    // print_message may have flushed already; lines is then 0 and no second flush goes out.
    if (printer->origin >= 0 && printer->lines != 0) print_flush(printer);
}

void say_printer(Printer* printer) {
    current = printer != nullptr ? printer : &the_dump;
}

void say_done() {
    flush_printer(current);
    current = &the_dump;
}

Printer* the_printer() {
    return current;
}

void sayf(const char* format, ...) {
    char* buffer = control_buffer();
    if (buffer == nullptr) return;
    va_list arguments;
    va_start(arguments, format);
    // Longer output is cut to 32767 characters and the NUL.
    std::vsnprintf(buffer, kControlBufferSize, format, arguments);
    va_end(arguments);
    print_string(current, buffer);
}

void sayp(const char* text) {
    print_string(current, text);
}

void PrintString(const char* text) {
    send_string_message(kMsgText, text);
}

void PrintFormatV(const char* format, va_list arguments) {
    char* buffer = control_buffer();
    if (buffer == nullptr) return;
    std::vsnprintf(buffer, kControlBufferSize, format, arguments);
    PrintString(buffer);
}

void PrintFormat(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    PrintFormatV(format, arguments);
    va_end(arguments);
}

void PrintNow() {
    PrintString(GetNow());
}

// Cuts the result to size; a five-digit port needs 24 bytes with the NUL.
void admin_address(char* buffer, size_t size, int32_t port) {
    std::snprintf(buffer, size, "http://localhost:%d/", static_cast<int>(port));
}

}  // namespace qx
