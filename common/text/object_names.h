// Object names: the names of databases, tables, columns, users, devices and the like.
//
// A name is a NUL-terminated text of at most 31 characters, kept in 32-byte buffers.
// Names are ordered first by length, then without regard to case: every sorted list
// of names puts all shorter names before all longer ones.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

inline constexpr size_t kObjectNameMax = 31;
inline constexpr size_t kObjectNameSize = kObjectNameMax + 1;

// -1 when a is shorter than b, 1 when longer; for equal lengths the case-insensitive
// difference of the first differing characters (0 when equal).
int objname_cmp(const char* a, const char* b);
// Copies at most 31 characters and a NUL into a 32-byte buffer. 0 when the whole name
// fitted, otherwise the first character that was cut off (as unsigned, never 0).
int objname_cpy(char* destination, const char* name);
// ELF hash over the upper-case forms of the characters: names equal but for case hash
// equally.
uint32_t hash(const char* name);

}  // namespace qx
