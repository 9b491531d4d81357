// The message catalogue: the one English text of each result code.
//
// The catalogue is a fixed table (message_catalogue.def); codes it does not know are
// handed to the host's error texts. Returned texts are static: callers copy them and
// never change or free them. Texts may hold "%s" placeholders (no other conversion)
// that the reporting caller fills; the catalogue never formats and no text ends with
// a newline.
#pragma once

#include <cstdint>

namespace qx {

// The catalogue text of a code, or null. The 32-bit code is compared whole: callers
// pass a sign-extended 16-bit code (52643 has no entry, -12893 has). The text of
// -12670 depends on the running program kind (sql_what_am_i).
const char* get_quarlinde_message(int32_t code);

// The catalogue text; else the host's text of the code; else that of its negation (the
// form in which some layers return host errors); else null.
const char* get_error_message(int32_t code);

// The host's text of the code, else of its negation, else null.
const char* get_system_message(int32_t code);

// The host's text of an error number, or null when the host has none. The file API's
// own numbers 2, 17, 24, 28, 29 and 30 read as its texts ("End of file" for 29), not
// as the host's.
const char* find_system_message(int error_number);

// Copies the host's text of the code (taken as signed 16-bit) into the buffer of the
// given size (taken as 16-bit), cut to size - 1 characters and a NUL; 1. Without a
// text 0, and the buffer is left as it was.
int get_system_error(int32_t code, char* buffer, int32_t size);

// Never null: the text of get_error_message, else kNoErrorText. Use it wherever a
// code's text is printed.
inline constexpr const char* kNoErrorText = "Description of error code is not available";
const char* error_text_or_default(int32_t code);

// Clears the write-result word of the environment strings and returns 0; it writes
// nothing.
int write_environment_strings();

}  // namespace qx
