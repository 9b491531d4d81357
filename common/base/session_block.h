// The ConnectionSessionBlock: 62 words the data server keeps per client connection,
// written by the login and read wherever the server asks who a connection is. It
// lives in memory only; fields are read and written at the offsets below through
// byte_order.h, never by casting.
//
// 1. Word 0 is the connection's user transaction (255: none).
// 2. Bytes 56..247 are the login packet from its byte 48 on, except that its 12-byte
//    password field (block 100..111) holds the stored form of the password and its
//    NUL: no password text is ever kept here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::session_block {

inline constexpr size_t kTransaction = 0;    // i32: TransactionHandle, 255 none
inline constexpr size_t kPrivilege = 4;      // i16: 1 administrator, 2 Master user, 0 other
inline constexpr size_t kUserId = 8;         // i32: user id in the Master (0 unknown)
inline constexpr size_t kUserName = 12;      // char[32]: the user name
inline constexpr size_t kAbortTime = 44;     // i32: seconds
inline constexpr size_t kLoginTime = 48;     // 8 bytes: DateTime of the login
inline constexpr size_t kPacket = 56;        // the login packet from its byte 48 on
inline constexpr size_t kPacketFrom = 48;    // first byte of the packet copied
inline constexpr size_t kPacketBytes = 192;  // packet bytes 48..239
inline constexpr size_t kLoginName = 68;     // char[32] (packet 60)
inline constexpr size_t kStoredPassword = 100;  // char[12]: stored form and NUL (packet 92)
inline constexpr size_t kClientVersion = 112;   // u32 (packet 104)
inline constexpr size_t kWorkstation = 116;     // char[32] (packet 108)
inline constexpr size_t kApplication = 148;     // char[32] (packet 140)
inline constexpr size_t kZone = 180;            // char[32] (packet 172)
inline constexpr size_t kInformation = 212;     // char[32] (packet 204)
inline constexpr size_t kNameSize = 32;
inline constexpr size_t kUserNameSize = kNameSize;
inline constexpr size_t kSize = 248;

inline constexpr uint32_t kNoTransactionWord = 255;

static_assert(kPacket + kPacketBytes == kSize);

}  // namespace qx::session_block

namespace qx {

struct ConnectionSessionBlock {
    alignas(4) uint8_t bytes[session_block::kSize];
};
static_assert(sizeof(ConnectionSessionBlock) == 62 * 4);

}  // namespace qx
