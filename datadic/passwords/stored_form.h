// The stored form of a password: what SysUsers rows and session blocks hold and what
// every comparison uses. A one-way derivation, so that SysUsers, its backups and copies
// of its files give no password away:
//
//   key  = PBKDF2-HMAC-SHA-256(password bytes without the NUL,
//                              salt "QXPW" + the login name mapped through cupper_sql,
//                              4096 iterations, 9 bytes)
//   form = the first 66 bits of key, six at a time from the most significant, as
//          characters of the alphabet "A"-"Z" 0-25, "a"-"z" 26-51, "0"-"9" 52-61,
//          "*" 62, "+" 63: 11 characters.
//
// 1. Salt, iterations and alphabet are format constants: changing one makes every
//    stored form unusable.
// 2. Login names equal but for case give the same form; the empty password has one.
// 3. Two forms match only when both are 11 characters long and equal; the comparison
//    takes the same time whatever the bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

inline constexpr size_t kStoredFormLength = 11;
inline constexpr size_t kStoredFormSize = kStoredFormLength + 1;  // with its NUL
inline constexpr uint32_t kStoredFormIterations = 4096;
inline constexpr char kStoredFormSaltPrefix[] = "QXPW";

// The character of a six-bit value (0..63) in the alphabet above.
char password_alphabet(unsigned value);

// Replaces the NUL-terminated password in `text` (a buffer of `size` bytes) by its
// stored form for the login name, in place, NUL-terminated. kInvalidArgument (the
// text unchanged) when the buffer holds fewer than 12 bytes.
ResultCode _lookup(char* text, size_t size, const char* login_name);

// Invariant 3: whether two stored forms of the given lengths match.
bool stored_forms_equal(const char* a, size_t a_length, const char* b, size_t b_length);

}  // namespace qx
