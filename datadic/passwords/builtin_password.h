// The password of the built-in user "system" for this run of the program: the setting
// QUARLINDE_SYSTEM_PASSWORD when it is given (1 to 28 characters), else 28 hexadecimal
// characters from 14 random bytes, made at the first call. Kept in memory only, never
// written to a file, a log or an answer. The console's system and background sessions
// log in with it over "mem", and an administrator at the console with the setting; the
// login accepts it only on a connection of this process.
#pragma once

#include <cstddef>

#include "common/base/result_code.h"

namespace qx {

inline constexpr size_t kBuiltinPasswordLength = 28;
inline constexpr const char* kSystemPasswordVariable = "QUARLINDE_SYSTEM_PASSWORD";

// Writes the password and its NUL into the buffer of `size` bytes. 0, or
// kInvalidArgument (nothing written) when it does not fit or the setting is longer
// than 28 characters; kSystemIoError when the host gives no random bytes (then no
// password exists and nothing is written).
ResultCode mpw(char* buffer, size_t size);

}  // namespace qx
