// Layout of the error registry's ring.
//
// The ring is 4096 bytes of blocks that tile it exactly. It lives only in memory,
// but its record sizes fix how many records it holds (170 plain, 22 described with
// empty texts), so every field sits at a fixed offset and is read and written
// through the little-endian helpers; text references are 32-bit offsets from the
// record start, never native pointers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::error_ring {

inline constexpr size_t kRingSize = 4096;
inline constexpr size_t kIdTableSize = 128;

// Block header, at the start of every block.
inline constexpr size_t kMagic = 0;   // u16: kBlockMagic
inline constexpr size_t kLength = 2;  // u16: block length in bytes, a multiple of 8
inline constexpr size_t kTag = 4;     // u16: kTagRecord or kTagFree
inline constexpr size_t kId = 6;      // s16: registered id of a record, 0 until registered
inline constexpr size_t kHeaderSize = 8;

inline constexpr uint16_t kBlockMagic = 0xFEDC;
inline constexpr uint16_t kTagRecord = 0xF1D2;
inline constexpr uint16_t kTagFree = 0xABCD;

// Record fields, from the start of the block.
inline constexpr size_t kTime = 8;        // 8 bytes: u16 year, u8 month, day, hour, minute,
                                          // second, hundredths
inline constexpr size_t kPrimary = 16;    // s16: primary code
inline constexpr size_t kSecondary = 18;  // s16: secondary code, 0 when none
inline constexpr size_t kDescribed = 20;  // u32: 1 when the fields below are present
inline constexpr size_t kPlainSize = 24;  // a record without description ends here

inline constexpr size_t kSystem = 24;           // s16: host errno of the failed operation
inline constexpr size_t kOperation = 26;        // u16: operation code of the device manager
inline constexpr size_t kDevice = 28;           // s32: device number
inline constexpr size_t kOffset = 32;           // s32: file offset of the operation
inline constexpr size_t kBytes = 36;            // s32: byte count, or the file size for GROW
inline constexpr size_t kDevicePathRef = 40;    // u32: offset of the device path text
inline constexpr size_t kFileNameRef = 44;      // u32: offset of the file name text
inline constexpr size_t kDescriptor = 48;       // 128 bytes: copy of the file descriptor
inline constexpr size_t kDescriptorSize = 128;  //
inline constexpr size_t kTexts = 176;           // device path, NUL, file name, NUL
inline constexpr size_t kDescribedFixedSize = kTexts;

// Longest texts kept in a record, so that a record always fits the ring.
inline constexpr size_t kMaxDevicePath = 1023;
inline constexpr size_t kMaxFileName = 63;

// Block lengths are rounded up to this.
inline constexpr size_t kAlign = 8;

static_assert(kDescriptor + kDescriptorSize == kTexts);
static_assert(kDescribedFixedSize + kMaxDevicePath + 1 + kMaxFileName + 1 + kAlign <= kRingSize);

}  // namespace qx::error_ring
