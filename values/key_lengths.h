// Effective lengths of index key values: how many bytes of a key take part in
// comparisons.
#pragma once

#include <cstddef>
#include <cstdint>

#include "values/type_word.h"

namespace qx {

// 16-bit units before the first zero unit, at most length / 2. Reads nothing
// beyond `length` bytes.
size_t unicode_keylen(const void* text, size_t length);
// Bytes before the first zero byte (at most length), trailing blanks not counted.
size_t alpha_keylen(const char* text, size_t length);
// Effective key length in bytes: Unicode (codes 1, 22) up to a zero unit, CHAR
// (6, 23, 25) without trailing blanks, VARCHAR (7, 24) its host-order 16-bit
// count plus 2; others the type's length. Never more than the type's length.
size_t BTkeylen(const void* key, TypeWord type);

}  // namespace qx
