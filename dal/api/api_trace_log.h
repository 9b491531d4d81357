// The API trace log: everything a client sends to a session through the call-level
// API, written as a DAL script (texts as they come, values as DAL literals, "go" at
// each execution, comments with each error query and stop).
//
// Rules:
// 1. Every write opens the file, appends and closes it: a session killed at any point
//    leaves every line written before. A file that cannot be opened loses that write
//    and nothing else.
// 2. Files open through the regular-file open (no FIFO, no final symbolic link); a
//    new file is made 0600; a name holding a NUL is refused.
// 3. Lines wrap at the first blank or tab written after column 100, never inside a
//    quoted run; a NUL is written as a blank.
// 4. Secrets never reach the file: the literal (quoted run or value item) after the
//    word PASSWORD, every literal inside the parentheses of $pop3login, and the value
//    of option \sq inside any quoted run are written as five asterisks between their
//    quotes. The scanner keeps its state across texts, which may be split anywhere;
//    nothing is held back, so no literal is ever buffered whole.
#pragma once

#include <cstdint>

#include "common/files/file_api.h"
#include "values/literal.h"

namespace qx {

// The writer's scanner state between texts (rule 4).
struct LogScanner {
    uint8_t comment;        // 0 none, 1 block, 2 line
    int16_t comment_depth;  // of nested block comments
    char previous;          // the last character seen outside quoted runs
    char word[12];          // the word being read, upper case
    uint8_t word_length;    // 0xFF: longer than any word looked for
    uint8_t mask_next;      // PASSWORD came: the next literal is a secret
    uint8_t pop3_named;     // $pop3login came: its "(" is next
    int16_t pop3_depth;     // inside its parentheses
    uint8_t masking;        // inside a quoted run written masked
    uint8_t close_pending;  // a masked run's quote came: doubled or closing
    uint8_t option;         // \sq scanning inside a quoted run: 0-4
};

struct ApiLog {
    char file_name[kMaxPath];
    int32_t named;  // 1: an explicit file; 0: the session's control file of kind 7
    int32_t id;     // the session number (slot + 1)
    FileHandle file;
    int32_t open;
    uint8_t buffer[256];
    int32_t fill;
    int32_t column;  // since the last line end
    char quote;      // of the open quoted run, 0 when none
    LogScanner scan;
};

}  // namespace qx

namespace qx::api {

// Starts the running session's log (null: its control file of kind 7); 1, or 0 when
// the file cannot be made (the session then has no log).
int log_init(const char* name);
// Frees the running session's log record; the file stays.
void log_exit();
// Appends text (length -1: up to the NUL), then a line end when asked.
void log_send_text(const char* text, int32_t length, int newline);
// Appends a value as a DAL literal, without a line end.
void log_send_item(const Literal* literal);
// The session keeps a log.
bool log_active();

// The writer (trace_text_writer.cpp): one character of text through the scanner; one
// character into the buffer; whether a value item stands for a secret (consuming the
// scanner's expectation); a masked value; text counted in columns but never wrapped.
void text_ch(ApiLog* log, char c);
void write_ch(ApiLog* log, char c);
bool log_item_is_secret(ApiLog* log);
void write_mask(ApiLog* log);
void write_plain(ApiLog* log, const char* text);

}  // namespace qx::api
