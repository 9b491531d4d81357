// Bounded string routines: no copy runs past its buffer.
//
// Sizes count the terminating NUL. A size below 1 leaves the destination untouched.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

// Copies the source cut to size - 1 characters and a NUL; returns the destination.
char* max_strcpy(int64_t size, char* destination, const char* source);
// Appends the source so that the buffer holds at most size - 1 characters and a NUL;
// a buffer already holding size characters or more is neither changed nor read past
// size. Returns the buffer.
char* max_strcat(int64_t size, char* buffer, const char* source);
// strncpy into size bytes (copies at most size - 1 characters, fills the rest with
// NULs) that always stores a NUL at size - 1. A null source gives an empty destination
// and the result null; a null destination does nothing. Otherwise returns the
// destination.
char* strmcpy(char* destination, const char* source, int64_t size);
// Length of the string, at most maximum; reads no further than maximum bytes.
size_t strnlen(const char* string, size_t maximum);
// Appends at most count bytes of the source (up to its NUL), cut so that the buffer
// holds at most size - 1 characters and a NUL; nothing when the buffer's string
// already reaches size.
void add_string(char* buffer, int64_t size, const char* source, size_t count);

// Length-prefixed ("Pascal") texts, converted in place. A text longer than 255
// characters keeps its first 255.
inline constexpr size_t kPascalTextMax = 255;
void c_to_p_str(char* text);
void p_to_c_str(char* text);

}  // namespace qx
