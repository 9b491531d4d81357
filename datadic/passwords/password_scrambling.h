// The scrambled password field of a login (LoginPasswordField): the client scrambles
// a password into a field of L bytes with a random salt, the data server turns it
// back into the text. The scrambling only keeps the text from lying in the packet as
// it is; anyone holding the program undoes it. It is no encryption.
//
// Layout of a field of L bytes holding a password of n characters:
//   0 .. L-3   random bytes, the scrambled block of k = n + 2 bytes at (L - k - 2) / 2
//   L-2        one's complement of (salt + k), modulo 256
//   L-1        the salt, a random byte
//
// 1. The block stays clear of the two trailer bytes only for k <= L - 2, so a
//    password is cut to L - 4 characters (8 in the 12-byte field of the login packet,
//    28 in its 32-byte field).
// 2. A field whose k lies outside 2 .. L - 2 is not a scrambled block: it is the plain
//    password, its bytes up to the first NUL, at most L - 1.
// 3. Nothing outside the field and the output is read or written, whatever it holds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

// The fields of the login packet.
inline constexpr size_t kLoginPasswordField = 12;
inline constexpr size_t kLongPasswordField = 32;
// Fields the routines accept: 8 .. kMaxPasswordField bytes (byte 7 seeds the block).
inline constexpr size_t kMinPasswordField = 8;
inline constexpr size_t kMaxPasswordField = 64;

// The longest password a field of L bytes holds (invariant 1).
inline constexpr size_t scramble_capacity(size_t field_length) {
    return field_length - 4;
}

// Reverses the first n bytes (n taken modulo 256): the first half exchanged with the
// last, then each half permuted the same way; a middle byte stays.
void enc_swap(uint8_t* buffer, size_t n);

// Scrambles the NUL-terminated password into the field of `length` bytes (client
// side); a field length outside 8 .. 64 leaves the field as it is.
void _mvptr(const char* password, uint8_t* field, size_t length);

// The password text of a field of `length` bytes into out (room for `length` bytes;
// it may be the field itself), NUL-terminated. A field length outside 8 .. 64 gives
// the empty text.
void _copystack(const uint8_t* field, char* out, size_t length);

// Whether the field holds a scrambled block (its k lies in 2 .. L - 2).
bool is_scrambled_field(const uint8_t* field, size_t length);

}  // namespace qx
