// The reversible encoding of a password in a connect string: two characters of the
// password alphabet (stored_form.h) per byte.
//
// Encoding, byte b at position i (at most 63 bytes; text past them is cut):
//   v = (b + i + 75) mod 256; e = bits 16-19 of x after the step
//   x' = x * 1103515245 + 12345 (mod 2^32), x starting at 0x2545F491 for each call;
//   y = v ^ e ^ (e << 4) as a byte; first character e + 16 * (y >> 6), second y & 63.
// Decoding needs no generator: e is the low four bits of the first character, so
//   y = q + 64 * (bits 4-5 of p), v = y ^ e ^ (e << 4), b = v - i - 75.
// It hides nothing from anyone who holds the program.
#pragma once

#include <cstddef>

#include "common/base/result_code.h"

namespace qx {

inline constexpr size_t kConnectTextMax = 63;

// Encodes (decode 0) or decodes (decode non-zero) the NUL-terminated text in place, in
// a buffer of `size` bytes. Decoding reads pairs until a NUL first character (a NUL
// second character counts 0; a character outside the alphabet is taken as a lower-case
// letter, its value modulo 64). 0, or kInvalidArgument with the buffer as it was when
// the output does not fit.
ResultCode convert_access(char* text, size_t size, int decode);

}  // namespace qx
