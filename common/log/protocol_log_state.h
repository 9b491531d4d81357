// State of the protocol log shared by its writers and the debug log. Internal to
// protocol_log.cpp and debug_log.cpp.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "common/files/file_api.h"
#include "common/log/protocol_log.h"

namespace qx::protocol_log {

struct DebugLog {
    bool from_server_heap;
    size_t fill;
    char* buffer;     // kDebugLogSize bytes and one for the terminating NUL
    char* workspace;  // kDebugWorkspaceSize bytes
};

struct State {
    LogLevel logging_level = kLogError;
    LogLevel display_level = kLogTrace;
    char configured_name[kLogNameMax + 1] = {};
    char log_path[kMaxPath] = {};
    // The file of the line being written, or the debug log's file while it lives.
    std::FILE* file = nullptr;
    int log_day = 0;
    bool explicit_path = false;
    DisplayCallback display_callback = nullptr;
    DebugLog* debug = nullptr;
    bool busy = false;
};

State& state();

// Day of the month of the clock's local time.
int today();
// Computes the log path; it stays empty on failure (reported on the console).
void compute_log_path();
// Opens the log path for appending; on failure reports it on the console, clears
// the configured name and returns false.
bool open_log_file(bool call_display_callback);
// Closes the held file, if any.
void close_log_file();

// Appends a message to the debug buffer (format with arguments, or text when args
// is null), flushing first when it does not fit and cutting what still does not.
void debug_append(const char* format, va_list* args);
void debug_flush();

}  // namespace qx::protocol_log
