// Connection option strings: an optional leading address followed by options of the
// form backslash, one or two option letters and a value, e.g. "host:svc\xalpha\yzbeta".
//
// A text ends at NUL, LF or CR. A value runs to the next single backslash; a doubled
// backslash inside a value stands for one backslash. Option letters match without
// regard to case (callers pass lower-case letters).
#pragma once

#include <cstdint>

namespace qx {

// Position of the value of option `letter` (followed by `second` when that is not 0),
// or null. A doubled backslash is passed over as one literal unit, so an escaped
// backslash inside a value never starts an option.
const char* find_option(const char* text, char letter, char second);
char* find_option(char* text, char letter, char second);

// Copies the value at `position` (at most `size` characters plus a NUL): leading and
// trailing blanks dropped, doubled backslashes undone. 1 when copied; 0 with the buffer
// untouched when the value is empty; 1 without copying when size <= 0 or buffer is null.
int extract_option(const char* position, int size, char* buffer);

// With letter 0 the whole text (up to its first option) is the value; otherwise the
// option's value. `size` counts the NUL. 1 when a non-empty value was found, else 0.
int parse_conn_str(const char* text, char letter, char second, int size, char* buffer);

// The option's value (at most 29 characters) as a decimal number clamped to int32;
// 0 when absent.
int32_t get_int4_option(const char* text, char letter, char second);

// Copies `source` into `destination` (size counts the NUL) doubling every backslash, so
// that it can stand as an option value. A doubled pair is never split. Returns the end.
char* insert_option(char* destination, const char* source, int size);

// Removes the option that starts at `position` (its backslash) up to the next single
// backslash or the end of the text, moving the rest of the text down.
void delete_option(char* position);

// Finds the option and deletes it; 1 when one was removed, else 0.
int remove_option(char* text, char letter, char second);

// Tokenizer of the leading part (one process-wide position; not re-entrant). A token
// is a quoted text ("..." with backslash escapes) or a plain run up to ':' , the end,
// or '.' when asked. The caller's text is never written.
const char* parse_string(const char* text);
const char* current_string();
// Reads the next token into `output` (size counts the NUL) and moves past it and its
// delimiter; null at the end. With `options_end`, a token that (after blanks) starts
// with a backslash and a letter or ':' ends the tokens: output empty, result null.
char* next_string(char* output, int size, bool dot_ends, bool options_end);
// The copying step of next_string: drops a leading quote, stops at a quote or the end,
// a backslash takes the next character literally.
char* extract_escape(char* output, const char* source, int size);
// The reverse: a source holding ':' , '"' (or '.' with `dot`) is written quoted with
// '"' and '\' escaped; otherwise copied. Returns the end of the destination.
char* insert_escape(char* destination, const char* source, int size, bool dot);

// 1 when the user name is the built-in system user ("system", any case).
int ds_confirm(const char* user_name);

}  // namespace qx
