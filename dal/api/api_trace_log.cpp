/*
 * Appends what a client sends to the running session's log file, found through current.process, so
 * that must be set before a call. Each write is one bracket: log_open empties the buffer and seeks
 * to the end, characters collect in the 256-byte buffer, and log_close flushes and closes. Client
 * text and comments pass through text_ch, which scans them, while literal values use write_plain.
 * The scanner state stays in the ApiLog between brackets, so a quoted run may begin in one call
 * and end in another.
 */
#include "dal/api/api_trace_log.h"

#include <cstdio>
#include <cstring>

#include "common/base/calc_error.h"
#include "common/files/file_switch.h"
#include "common/memory/small_objects.h"
#include "common/settings/control_files.h"
#include "common/time/clock.h"
#include "dal/process/dal_process.h"
#include "values/conversion_matrix.h"
#include "values/type_word.h"

namespace qx::api {

namespace {

DateTime init_time;
// Set by the first log_init and kept, so logs started later carry the same library start time.
bool init_time_set = false;

ApiLog* running_log() {
    return current.process != nullptr ? current.process->api_log : nullptr;
}

void log_flush(ApiLog* log) {
    if (log->fill > 0 && log->open) quib_write(log->file, log->buffer, log->fill);
    // Emptied even when the file is not open; the data is lost, but write_ch can go on storing
    // without running past the buffer.
    log->fill = 0;
}

// Rule 1: opened for each write; a file that cannot be opened loses the write.
void log_open(ApiLog* log) {
    log->fill = 0;
    log->open = quib_open_rw(&log->file, log->file_name) == 0 ? 1 : 0;
    // Without the end position the write would overwrite the start of the log, so a failed seek
    // counts as a failed open.
    if (log->open && quib_seek_eof(log->file) != 0) {
        quib_close(log->file);
        log->open = 0;
    }
}

void log_close(ApiLog* log) {
    log_flush(log);
    if (log->open) quib_close(log->file);
    log->open = 0;
}

void header_line(ApiLog* log, const DateTime& t, const char* what) {
    char line[128];
    std::snprintf(line, sizeof line, "/* *** %d/%d/%d %d:%d:%d.%d *** %s */", t.date.month,
                  t.date.day, t.date.year, t.time.hour, t.time.minute, t.time.second,
                  t.time.hundredths, what);
    // The file is opened and closed here, so a header line must not be written between another
    // log_open and its log_close.
    log_open(log);
    for (const char* c = line; *c != '\0'; ++c) text_ch(log, *c);
    text_ch(log, '\n');
    log_close(log);
}

// Rule 2: an explicit file is made 0600 when missing; an existing one must be writable.
bool make_named_file(const char* name) {
    if (quib_exists(name)) return quib_access_rw(name) == 0;
    return quib_create(name, 0) == 0;
}

bool make_control_file(ApiLog* log) {
    char folder[kMaxPath];
    char name[kMaxPath];
    int16_t error = 0;
    if (create_control_file(nullptr, kControlApiLog, log->id, 0, 0, nullptr, folder, name, &error) != 0)
        return false;
    const int n = std::snprintf(log->file_name, sizeof log->file_name, "%s%s", folder, name);
    // A name that snprintf had to cut is refused, or the log would go to a different file.
    return n > 0 && static_cast<size_t>(n) < sizeof log->file_name;
}

void write_quoted_chars(ApiLog* log, const uint8_t* bytes, size_t n) {
    char one[2] = {0, 0};
    write_plain(log, "\"");
    for (size_t i = 0; i < n; ++i) {
        one[0] = bytes[i] == '\0' ? ' ' : static_cast<char>(bytes[i]);
        write_plain(log, one);
        // A quote inside the value is doubled: a"b is written as "a""b".
        if (one[0] == '"') write_plain(log, one);
    }
    write_plain(log, "\"");
}

void write_comment(ApiLog* log, const char* text) {
    for (; *text != '\0'; ++text) text_ch(log, *text);
}

// A value converted to text by the value layer (DATE, TIME and TIMESTAMP quoted).
void write_converted(ApiLog* log, const Literal* literal, uint32_t code) {
    char text[96];
    const uint8_t null_byte = 0;
    const TypeWord target = to_type(make_type_word(kTypeVarchar, 0, 0), literal->type, 0,
                                    literal_value(literal));
    if (type_code(target) == 0) {
        std::snprintf(text, sizeof text, "/* TO TYPE ERROR: %d. */", calc_error);
        return write_comment(log, text);
    }
    // The converted value is a two-byte count followed by the text, so the buffer must be larger
    // than the text length: a length of 10 gets 18 bytes.
    const size_t size = type_length(target) + 8;
    auto* buffer = static_cast<uint8_t*>(alloc_memory(size));
    if (buffer == nullptr) {
        std::snprintf(text, sizeof text, "/* OUT OF MEMORY (%ld). */", static_cast<long>(size));
        return write_comment(log, text);
    }
    uint8_t result_null = 0;
    const int32_t error =
        convert(target, &result_null, buffer, literal->type, &null_byte, literal_value(literal));
    if (error < 0) {
        std::snprintf(text, sizeof text, "/* CONVERT ERROR: %d. */", error);
        write_comment(log, text);
    } else {
        const size_t n = load_value<uint16_t>(buffer);
        const bool quoted = code == kTypeDate || code == kTypeTime || code == kTypeDatetime;
        char one[2] = {0, 0};
        if (quoted) write_plain(log, "\"");
        for (size_t i = 0; i < n; ++i) {
            one[0] = buffer[2 + i] == '\0' ? ' ' : static_cast<char>(buffer[2 + i]);
            write_plain(log, one);
        }
        if (quoted) write_plain(log, "\"");
    }
    free_memory(buffer);
}

void output_literal(ApiLog* log, const Literal* literal) {
    char text[64];
    const uint32_t code = type_code(literal->type);
    const bool known = (code >= 1 && code <= 16) || code == 20 || code == 31;
    // Tested before the value is looked at, so an unknown type or a reference leaves only a
    // comment in the script.
    if (!known || literal_holds_reference(literal)) {
        std::snprintf(text, sizeof text, "/* ITEM TYPE: %u?! */", code);
        return write_comment(log, text);
    }
    if (literal_is_null(literal)) {
        std::snprintf(text, sizeof text, "$NULL /* TYPE: %u. */", code);
        return write_comment(log, text);
    }
    const uint8_t* value = literal_value(literal);
    if (code == kTypeChar || code == kTypeVarchar || code == kTypeBin || code == kTypeVarbin) {
        const bool counted = code == kTypeVarchar || code == kTypeVarbin;
        // Counted types carry a two-byte length before their bytes; CHAR and BIN use the full
        // length of the type. The two binary bytes 0A FF come out as 0x0AFF.
        const size_t n = counted ? load_value<uint16_t>(value) : type_length(literal->type);
        const uint8_t* bytes = counted ? value + 2 : value;
        if (code == kTypeChar || code == kTypeVarchar) return write_quoted_chars(log, bytes, n);
        write_plain(log, "0x");
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(text, sizeof text, "%02X", bytes[i]);
            write_plain(log, text);
        }
        return;
    }
    write_converted(log, literal, code);
}

}  // namespace

void write_ch(ApiLog* log, char c) {
    log->buffer[log->fill++] = static_cast<uint8_t>(c);
    // Flushed as soon as it is full, so fill is below 256 at each entry and the store above stays
    // in range.
    if (log->fill == static_cast<int32_t>(sizeof log->buffer)) log_flush(log);
}

bool log_active() {
    return running_log() != nullptr;
}

int log_init(const char* name) {
    DalProcess* p = current.process;
    if (p == nullptr) return 0;
    if (!init_time_set) {
        get_datetime(&init_time);
        init_time_set = true;
    }
    // A call without a name does not replace a log that was named explicitly. In other cases the
    // old record goes first, so a failure further on leaves the session without a log.
    if (name == nullptr && p->api_log != nullptr && p->api_log->named) return 1;
    log_exit();
    auto* log = static_cast<ApiLog*>(alloc_memory(sizeof(ApiLog)));
    if (log == nullptr) return 0;
    // The zeroes also give the scanner its starting state: no comment, no open quote, column 0.
    std::memset(log, 0, sizeof *log);
    log->id = p->slot + 1;
    bool made = false;
    if (name != nullptr) {
        const size_t n = std::strlen(name);
        made = n > 0 && n < sizeof log->file_name && make_named_file(name);
        if (made) std::memcpy(log->file_name, name, n + 1);
        log->named = 1;
    } else {
        made = make_control_file(log);
    }
    if (!made) {
        free_memory(log);
        return 0;
    }
    p->api_log = log;
    DateTime now{};
    get_datetime(&now);
    header_line(log, init_time, "LIBRARY STARTED");
    header_line(log, now, "LOG INITIALIZED - CLinit.");
    return 1;
}

void log_exit() {
    DalProcess* p = current.process;
    if (p == nullptr || p->api_log == nullptr) return;
    free_memory(p->api_log);
    p->api_log = nullptr;
}

void log_send_text(const char* text, int32_t length, int newline) {
    ApiLog* log = running_log();
    if (log == nullptr || text == nullptr) return;
    const size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    log_open(log);
    for (size_t i = 0; i < n; ++i) text_ch(log, text[i]);
    if (newline) text_ch(log, '\n');
    log_close(log);
}

void log_send_item(const Literal* literal) {
    ApiLog* log = running_log();
    if (log == nullptr || literal == nullptr) return;
    log_open(log);
    // Asked once for each item, because the call uses up the scanner's expectation; a second call
    // could let the secret through.
    if (log_item_is_secret(log))
        write_mask(log);
    else
        output_literal(log, literal);
    log_close(log);
}

}  // namespace qx::api
