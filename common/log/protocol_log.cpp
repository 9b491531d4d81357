/*
 * Writes protocol messages to a log file and, for the Protocol functions, to the console as well.
 * The public writers end in write_message, which takes the product lock, filters by level and
 * passes the text to file_part and then to the console. file_part computes the path and opens the
 * file when they are lacking, and write_to_file closes it again at a line end. The setters change
 * the same shared State under the same lock, mostly by clearing the path or closing the file so
 * that the next message picks up the change.
 */
#include "common/log/protocol_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/base/product_mutex.h"
#include "common/base/result_code.h"
#include "common/files/file_switch.h"
#include "common/hooks/console_sink.h"
#include "common/log/protocol_log_state.h"
#include "common/settings/control_files.h"
#include "common/text/message_catalogue.h"
#include "common/time/clock.h"

namespace qx {
namespace protocol_log {

// Built on first use, so a message logged during static initialization already finds a constructed
// state.
State& state() {
    static State log_state;
    return log_state;
}

namespace {

// A usual stamp such as 01/31/2024 08:05:09 takes 19 characters, which leaves room in the callers'
// 32-byte buffers.
void format_stamp(char* buffer, size_t size) {
    DateTime now{};
    get_datetime(&now);
    std::snprintf(buffer, size, "%02d/%02d/%4d %02d:%02d:%02d", now.date.month, now.date.day,
                  now.date.year, now.time.hour, now.time.minute, now.time.second);
}

// Prints no line end, because the error text that follows continues the same line.
void print_console_stamp() {
    char stamp[32];
    format_stamp(stamp, sizeof stamp);
    console_print_string(stamp);
}

// Writes one part of a line to the held file and closes it at a line end
// (invariants 1 and 2).
void write_to_file(const char* format, va_list* args) {
    State& s = state();
    if (args != nullptr) {
        va_list copy;
        // Works on a copy because write_message may still need the arguments for the console.
        va_copy(copy, *args);
        std::vfprintf(s.file, format, copy);
        va_end(copy);
    } else {
        // Without arguments the text is written verbatim, so percent signs in it are harmless to
        // the output.
        std::fputs(format, s.file);
    }
    // The test looks at the format and not at the expanded text. A part without a line end leaves
    // the file open, and the next part continues the line.
    if (std::strpbrk(format, "\n\r") == nullptr) return;
    close_log_file();
    // Reached after a complete line, so a change of day does not split a line between two files.
    // An explicit path is exempt and stays in use.
    if (!s.explicit_path && today() != s.log_day) s.log_path[0] = '\0';
}

void file_part(const char* format, va_list* args) {
    State& s = state();
    if (s.log_path[0] == '\0') compute_log_path();
    // Still empty means that the path could not be made. The message skips the file, and the next
    // one tries again.
    if (s.log_path[0] == '\0') return;
    if (s.file == nullptr && !open_log_file(false)) return;
    if (s.debug != nullptr) {
        debug_append(format, args);
    } else {
        write_to_file(format, args);
    }
}

// Every writer ends here (invariant 3).
void write_message(LogLevel level, bool echo, const char* format, va_list* args) {
    if (format == nullptr) return;
    State& s = state();
    lock_qxmutex();
    // busy is set and cleared here under the lock, so it is seen set by a call made from within a
    // write, such as a display callback that logs. That message is dropped, which stops the
    // recursion.
    if (s.busy) {
        unlock_qxmutex();
        return;
    }
    s.busy = true;
    // Level 0 is off, whatever the message's level.
    if (s.logging_level != kLogNone && level <= s.logging_level && s.configured_name[0] != '\0') {
        file_part(format, args);
    }
    if (echo && s.display_level != kLogNone && level <= s.display_level) {
        // Called before the console output, for echoed messages that pass the display level.
        if (s.display_callback != nullptr) s.display_callback();
        if (format != nullptr && args != nullptr) {
            va_list copy;
            va_copy(copy, *args);
            console_print_format_v(format, copy);
            va_end(copy);
        } else if (format != nullptr) {
            console_print_string(format);
        }
    }
    s.busy = false;
    unlock_qxmutex();
}

void write_stamp(LogLevel level, bool echo) {
    char stamp[32];
    format_stamp(stamp, sizeof stamp);
    // The stamp has no line end, so the next message continues on its line.
    write_message(level, echo, stamp, nullptr);
}

// Forgets the path; the next message computes it again. A computed path is not
// explicit, so it changes by day again.
void clear_path() {
    State& s = state();
    s.log_path[0] = '\0';
    s.explicit_path = false;
    // While s.debug is set the file stays open.
    if (s.debug == nullptr) close_log_file();
}

}  // namespace

int today() {
    DateTime now{};
    get_datetime(&now);
    return now.date.day;
}

void compute_log_path() {
    State& s = state();
    DateTime now{};
    get_datetime(&now);
    // Recorded with the path, so that write_to_file can tell when the day has changed.
    s.log_day = now.date.day;
    // Only trace level dates the file name.
    int32_t number =
        s.logging_level == kLogTrace ? static_cast<int32_t>(get_datetime_in_seconds(&now)) : 0;
    char folder[kMaxPath] = {};
    char name[kMaxPath] = {};
    int16_t error = 0;
    int rc = create_control_file(nullptr, 5, number, 0, 0, s.configured_name, folder, name, &error);
    if (rc == 0) {
        int n = std::snprintf(s.log_path, sizeof s.log_path, "%s%s", folder, name);
        // A result of the buffer size or more means that the path was cut. It is then discarded,
        // since a shortened path would name another file.
        if (n >= 0 && static_cast<size_t>(n) < sizeof s.log_path) return;
        error = kPathTooLong;
    }
    s.log_path[0] = '\0';
    print_console_stamp();
    console_print_format(" ERROR %d: On create log file: \"%s\"\n", error, s.configured_name);
}

bool open_log_file(bool call_display_callback) {
    State& s = state();
    // The log records user names and hosts: owner-only, and not inherited by children.
    int fd = ::open(s.log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    // Saved at once, because later calls may change errno before it is printed.
    int error = errno;
    if (fd >= 0) {
        s.file = ::fdopen(fd, "a");
        if (s.file != nullptr) return true;
        error = errno;
        ::close(fd);
    }
    if (call_display_callback && s.display_callback != nullptr) s.display_callback();
    print_console_stamp();
    console_print_format(" ERROR %d: On open log file: \"%s\"\n", error, s.log_path);
    // An empty name turns file logging off in write_message, so the error is not repeated for each
    // message. set_logging_stat or reset_logging can turn it on again.
    s.configured_name[0] = '\0';
    return false;
}

void close_log_file() {
    State& s = state();
    if (s.file == nullptr) return;
    std::fclose(s.file);
    // The null pointer makes the next file_part open the file again, and makes a second close do
    // nothing.
    s.file = nullptr;
}

}  // namespace protocol_log

using protocol_log::state;
using protocol_log::State;

void LogFormat(LogLevel level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    protocol_log::write_message(level, false, format, &args);
    va_end(args);
}

void LogString(LogLevel level, const char* text) {
    // The null argument list marks the text as literal, so percent signs are not expanded.
    protocol_log::write_message(level, false, text, nullptr);
}

void LogNow(LogLevel level) {
    protocol_log::write_stamp(level, false);
}

void ProtocolFormat(LogLevel level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    protocol_log::write_message(level, true, format, &args);
    va_end(args);
}

void ProtocolString(LogLevel level, const char* text) {
    protocol_log::write_message(level, true, text, nullptr);
}

void ProtocolNow(LogLevel level) {
    protocol_log::write_stamp(level, true);
}

// For callers that already hold an argument list; a null list makes the format literal text.
void QX_logf(LogLevel level, int echo, const char* format, va_list* args) {
    protocol_log::write_message(level, echo != 0, format, args);
}

void set_logging_stat(const char* name, LogLevel level) {
    State& s = state();
    lock_qxmutex();
    s.logging_level = level;
    if (name == nullptr || name[0] == '\0') {
        s.configured_name[0] = '\0';
        protocol_log::clear_path();
    } else {
        // Compared before the name is replaced. After reset_logging the configured name is the
        // path itself, so passing the same short path here keeps the file in use and changes the
        // level.
        if (std::strcmp(name, s.configured_name) != 0) protocol_log::clear_path();
        const char* slash = std::strrchr(name, '/');
        // Keeps the last path component alone: logs/app becomes app.
        const char* last = slash != nullptr ? slash + 1 : name;
        std::snprintf(s.configured_name, sizeof s.configured_name, "%s", last);
    }
    unlock_qxmutex();
}

void set_logging_level(LogLevel level) {
    lock_qxmutex();
    // Higher levels are held at kLogDebug. A path already computed stays in use, so a switch to or
    // from kLogTrace shows in the file name when the path is next computed.
    state().logging_level = level > kLogDebug ? kLogDebug : level;
    unlock_qxmutex();
}

void set_display_level(LogLevel level) {
    lock_qxmutex();
    state().display_level = level > kLogDebug ? kLogDebug : level;
    unlock_qxmutex();
}

LogLevel get_logging_level() {
    return state().logging_level;
}

LogLevel get_display_level() {
    return state().display_level;
}

void set_display_callback(DisplayCallback callback) {
    lock_qxmutex();
    state().display_callback = callback;
    unlock_qxmutex();
}

int reset_logging(const char* path, LogLevel level) {
    if (path == nullptr) return 0;
    // The scan stops at the buffer size, and a length that reaches it would leave no room for the
    // terminator. The checks from here to the lock return 0 with the logging state unchanged.
    size_t length = strnlen(path, sizeof State::log_path);
    if (length >= sizeof State::log_path) {
        console_print_format(
            " ERROR : On setting log file: \"%s\", name exceeds maximum name size of %d \n", path,
            kLogNameMax + 1);
        return 0;
    }
    if (!quib_exists(path)) {
        // Proves that the file can be made, then leaves no trace.
        int rc = quib_create(path, 0);
        if (rc != 0) {
            const char* text = find_system_message(rc);
            console_print_format(" ERROR %d: On setting log file: Cannot create file \"%s\", %s\n",
                                 rc, path, text != nullptr ? text : "No error text available.");
            return 0;
        }
        quib_delete(path);
    } else if (quib_access_rw(path) != 0) {
        console_print_format(
            " ERROR : On setting log file: Cannot access file \"%s\"\n for read/write.", path);
        return 0;
    }
    State& s = state();
    lock_qxmutex();
    // Closing the old file makes the next message open the new path.
    if (s.debug == nullptr) protocol_log::close_log_file();
    s.logging_level = level;
    std::memcpy(s.log_path, path, length + 1);
    // The configured name keeps the path's first 63 bytes.
    std::snprintf(s.configured_name, sizeof s.configured_name, "%.*s", kLogNameMax, path);
    // Keeps write_to_file from dropping this path when the day changes.
    s.explicit_path = true;
    unlock_qxmutex();
    return 1;
}

const char* GetNow() {
    // One buffer serves all calls, so the text lasts until the next call.
    static char stamp[32];
    protocol_log::format_stamp(stamp, sizeof stamp);
    return stamp;
}

}  // namespace qx
