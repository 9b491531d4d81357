// Connection option texts as the transports build them (ConnectionOptionString of
// common/text/option_strings.h): the protocol an option names, and joining option
// texts into one buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

// Buffers of a protocol name (31 characters and the NUL).
inline constexpr size_t kProtocolNameSize = 32;

// The protocol name normalised by its number: "mem", "adsp", "tcp" or "ppc" for
// numbers 0 to 3 ("internal" gives "mem", "local" "ppc"); any other name unchanged.
void match_protocol(const char* name, char* out, size_t size);
// The normalised value of option p (up to 31 characters), or an empty text.
void extract_protocol(char* out, size_t size, const char* options);
// The bytes a text adds to an option buffer: its length, plus 2 when it does not begin
// with an option (a backslash followed by anything but a backslash); 0 for null or empty.
size_t options_len(const char* text);
// Appends a text to an option buffer: a text that does not begin with an option becomes
// option o ("\o" in front); then white space at the end of the buffer is removed. A
// null or empty text adds nothing. The buffer holds size bytes (options_len counts
// what a text needs).
void add_options(char* buffer, size_t size, const char* text);

}  // namespace qx
