// The login answer (ConnectReply, 192 bytes; 128 without the character-set name) as
// the data server writes it and the SQL client reads it. Offsets from the first byte
// of the answer; the header (error, type) is common/base/server_answer.h's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::connect_reply {

inline constexpr size_t kSize = 192;
inline constexpr size_t kShortSize = 128;
inline constexpr size_t kErrorClass = 12;   // u8: the class of a failed exchange
inline constexpr size_t kError = 16;        // i16 primary, i16 secondary at 18
inline constexpr size_t kFormat = 21;       // u8: 1 in the little-endian order
inline constexpr size_t kType = 22;         // u8: 0 means the type is byte 23
inline constexpr size_t kTypeAlt = 23;
inline constexpr size_t kResult = 24;       // u32: answer type 1's result
inline constexpr size_t kLevel = 26;        // u16: privilege level (type 2: primary)
inline constexpr size_t kConnection = 28;   // u32: connection id (type 2: secondary)
inline constexpr size_t kVersion = 32;      // u32: server version
inline constexpr size_t kLoginTime = 56;    // 8 bytes: DateTime
inline constexpr size_t kBrand = 64;        // char[32]
inline constexpr size_t kServerName = 96;   // char[32]
inline constexpr size_t kCharset = 128;     // char[64]
inline constexpr size_t kNameSize = 32;
inline constexpr size_t kCharsetSize = 64;

}  // namespace qx::connect_reply
