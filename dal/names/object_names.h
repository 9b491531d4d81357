// Object names read from texts at run time: identifiers of at most 31 characters and
// qualified names of up to four parts, database "!" owner "." table "." name.
//
// Rules:
// 1. An identifier starts with a letter (a letter class of the character table, the
//    letters above ASCII included), "$" or "_", and goes on with letters, digits, "#"
//    and "_"; 32 characters or more are -12390.
// 2. Parts are separated by "!" (after the first part only) or ".", with white space
//    around them allowed; at most four parts. The last part is the name, the one
//    before it the table, then the owner; the first is the database only when "!"
//    followed it (a four-part name without "!" keeps its last three).
// 3. Errors are raised as run-time errors with the caller's item, else the text cut to
//    a name: an empty text -12391; a text ending after a separator -113; any other
//    flaw, or a part the caller gave no buffer for, -12389 (a part that is no
//    identifier is -113 when the caller gave no item).
// Buffers are kObjectNameSize bytes; a length below 0 means NUL-terminated.
#pragma once

#include <cstdint>

namespace qx::vm {

// Skips blanks and white space; the first other character.
const char* ignor_space(const char* text, const char* end);
// Scans an identifier at text (rule 1) into name when given; the position after it,
// or null when the text does not start with one (*too_long set for rule 1's error).
const char* parse_name(const char* text, const char* end, char* name, bool* too_long);
// Raises code with the item, or the text cut to a name when there is no item, or no
// item when there is no text; returns 0.
int objname_error(int16_t code, const char* text, int32_t length, const char* item);
// One name: leading blanks skipped; empty -12391, 32 characters or more -12390; copied up
// to length characters or a NUL. 1, or 0 after the error.
int ascii_to_name(char* buffer, const char* text, int32_t length, const char* item);
// A qualified name (rules 2 and 3); a null buffer refuses its part. Parts not given are
// emptied. 1, or 0 after the error.
int ascii_to_names(char* database, char* owner, char* table, char* name, const char* text,
                   int32_t length, const char* item);
// Whether the whole text is one identifier; otherwise code is raised when non-zero.
int confirm_id(const char* text, int16_t code);

}  // namespace qx::vm
