// Printers: lines of text that become ControlMessages. Every console session has an
// output printer (41) and a comment printer (43); the control layer has the dump
// printer (52). A line ends at a line feed or carriage return, which is not stored.
// Free text goes out as ControlMessage 53.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "server/control/control_message.h"

namespace qx {

struct Printer {
    int16_t code;
    int16_t origin;
    int16_t lines;           // lines sent since the last flush
    uint32_t flush_deadline;  // ticks after which the next poll flushes
    uint32_t capacity;        // text bytes the current line can hold
    uint32_t used;            // characters in the current line
    ControlMessage* line;     // the line being built, or null
};

inline constexpr int16_t kFlushLines = 11;
inline constexpr uint32_t kFlushTicks = 4000;

void create_printer(Printer* printer, int16_t code, int16_t origin);
// Drops a line being built.
void discard_printer(Printer* printer);
void init_printers();
void exit_printers();
Printer* dump_printer();

void print_char(Printer* printer, int c);
void print_string(Printer* printer, const char* text);
void print_data(Printer* printer, const void* bytes, int32_t length);
void print_message(Printer* printer);
void poll_printer(Printer* printer);
void print_flush(Printer* printer);
void flush_printer(Printer* printer);

void say_printer(Printer* printer);
void say_done();
Printer* the_printer();
void sayf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void sayp(const char* text);

void PrintString(const char* text);
void PrintFormatV(const char* format, va_list arguments) __attribute__((format(printf, 1, 0)));
void PrintFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintNow();

// Console texts on the given printer, each ended with say_done.
void print_help(Printer* printer);
void print_keyhelp(Printer* printer);
void print_about(Printer* printer);
// The data server's memory figures (Probe_Server code 1) as print_memory_figures
// shows them.
void print_memory(Printer* printer);
// The report of kProbeWords memory figures; -1 for the dirty cache bytes prints "?".
void print_memory_figures(Printer* printer, const int32_t* words);
void print_status(int16_t session, Printer* printer);
// Enters the listing of system parameters and connections into the session.
void server_online(int16_t session);

// The local administration address of a web port.
void admin_address(char* buffer, size_t size, int32_t port);

}  // namespace qx
