// Protocol log: the system's one text log, with an optional console echo.
//
// A plain file appended line by line. A message of level L is written when L is at
// most the logging level (unsigned) and a name is configured; Protocol* writers and
// QX_logf with echo also print it on the console sink when L is at most the display
// level, whether or not the file part ran. The file is opened on the first part of
// a line and closed after the part whose format holds '\n' or '\r'. The log never
// fails its caller: file problems are reported on the console.
//
// Invariants:
// 1. Between lines no file is open (except while the debug log lives, which keeps
//    it open and writes only in flushes).
// 2. An empty log path is computed again before the next write; it is cleared when
//    the name changes and, without an explicit path, at the first line end after
//    the day of the month changed.
// 3. A message arriving while another is being written (from the display callback
//    or the console sink) is dropped entirely.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace qx {

// 0 none, 1 error, 2 warning, 3 trace, 4 debug.
using LogLevel = unsigned;
inline constexpr LogLevel kLogNone = 0;
inline constexpr LogLevel kLogError = 1;
inline constexpr LogLevel kLogWarning = 2;
inline constexpr LogLevel kLogTrace = 3;
inline constexpr LogLevel kLogDebug = 4;

// Selects the program's default log name.
inline constexpr const char* kDefaultLogName = "<< Default Log >>";
// Longest configured name.
inline constexpr int kLogNameMax = 63;

// Writers: file only.
void LogFormat(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogString(LogLevel level, const char* text);
void LogNow(LogLevel level);
// Writers: file and console echo.
void ProtocolFormat(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ProtocolString(LogLevel level, const char* text);
void ProtocolNow(LogLevel level);
// With a null argument list the format is written as plain text.
void QX_logf(LogLevel level, int echo, const char* format, va_list* args)
    __attribute__((format(printf, 3, 0)));

// Settings.
void set_logging_stat(const char* name, LogLevel level);
void set_logging_level(LogLevel level);
void set_display_level(LogLevel level);
LogLevel get_logging_level();
LogLevel get_display_level();
using DisplayCallback = void (*)();
void set_display_callback(DisplayCallback callback);
// Uses an explicit file path (no daily change): 1, or 0 with a console message and
// nothing changed.
int reset_logging(const char* path, LogLevel level);

// The current local time stamp "MM/DD/YYYY hh:mm:ss" in a static buffer; copy it.
const char* GetNow();

}  // namespace qx
