// Layout of an EnvironmentFile: numbered items stored as chains of 64-byte blocks
// behind a 2432-byte header area. All integers are big-endian.
//
//   0  i16  600 (directory entries in the header area)    2  i16  -1
//   4  i32  4039                                           8  u32  reserved
//  12  u32  magic 0xA9E317EE                              16  u32  reserved x2
//  24  u16  entries in use (the overflow entry included)
//  26  u16  head of the free-block list (0: empty)
//  28  u16  highest block allocated so far (0 in a new file)
//  30  u16  reserved
//  32       600 directory entries {i16 id, u16 first block}, in use first, sorted by
//           ascending signed id; unused entries zero
//
// Block n (from 1) starts at 2368 + 64 n: {i16 owner id (0: free), u16 next block of the
// chain (0: last), u16 bytes used (1..58; 0: free), 58 data bytes}.
//
// Entries beyond the first 600 are the value of item -32768 (4 bytes each, same form),
// which as the smallest signed id is always entry 0.
#pragma once

#include <cstdint>

namespace qx {

inline constexpr int kEnvHeaderSize = 32;
inline constexpr int kEnvHeaderEntries = 600;
inline constexpr int kEnvHeaderAreaSize = kEnvHeaderSize + 4 * kEnvHeaderEntries;  // 2432
inline constexpr int kEnvBlockSize = 64;
inline constexpr int kEnvBlockData = 58;
inline constexpr int kEnvBlockBase = kEnvHeaderAreaSize - kEnvBlockSize;  // block n at base + 64 n
inline constexpr uint32_t kEnvMagic = 0xA9E317EEu;
inline constexpr int32_t kEnvConstant4039 = 4039;
inline constexpr int16_t kEnvOverflowId = -32768;
inline constexpr int kEnvDirectoryStep = 40;

// Header field offsets.
inline constexpr int kEnvOffEntries600 = 0;
inline constexpr int kEnvOffMinusOne = 2;
inline constexpr int kEnvOff4039 = 4;
inline constexpr int kEnvOffReserved8 = 8;
inline constexpr int kEnvOffMagic = 12;
inline constexpr int kEnvOffReserved16 = 16;
inline constexpr int kEnvOffReserved20 = 20;
inline constexpr int kEnvOffCount = 24;
inline constexpr int kEnvOffFreeHead = 26;
inline constexpr int kEnvOffHighest = 28;
inline constexpr int kEnvOffReserved30 = 30;
inline constexpr int kEnvOffDirectory = 32;

// Block field offsets.
inline constexpr int kEnvBlockOffOwner = 0;
inline constexpr int kEnvBlockOffNext = 2;
inline constexpr int kEnvBlockOffUsed = 4;
inline constexpr int kEnvBlockOffData = 6;

// Limits of the format: 16-bit block numbers and the overflow item's 16-bit length.
inline constexpr int kEnvMaxBlock = 65535;
inline constexpr int kEnvMaxEntries = kEnvHeaderEntries + 65534 / 4;  // 16983
inline constexpr uint32_t kEnvMaxLength = 65535;

}  // namespace qx
