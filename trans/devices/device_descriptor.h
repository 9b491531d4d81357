// The description of a device: a host folder (type 1), a raw device (2) or a
// folder inside a container (3). The descriptor is its own byte image, written
// whole by the restart file; everything is little-endian:
//
//   0  u16  total size of the block
//   2  u16  type
//   4  32   name, NUL-terminated, zero-filled
//  36  u32  flags: 1 read-only; 2 and 4 the data server's; bits 28-30 the
//           cached answer of test_device
//  40  u32  available space     44 u32 usable space     48 u32 used space
//  52  u16  offset of the access text in the text area
//  54  u16  offset of the path in the text area, always 0
//  56  32   zero
//  88       text area: the path ending in "/" and its NUL, then the access text
//           and its NUL at roundup4(path length + 1); other bytes zero
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

inline constexpr int kDeviceFileSystem = 1;
inline constexpr int kDeviceRaw = 2;
inline constexpr int kDeviceQxFileSystem = 3;

inline constexpr uint32_t kDeviceReadOnly = 1;
inline constexpr uint32_t kDeviceTested = 0x10000000;
inline constexpr uint32_t kDeviceMissing = 0x20000000;
inline constexpr uint32_t kDeviceWritable = 0x40000000;
inline constexpr uint32_t kDeviceTestBits = 0x70000000;

inline constexpr size_t kDeviceNameSize = 32;
inline constexpr size_t kDeviceFixedSize = 88;
inline constexpr size_t kDeviceMaxPath = 1023;

namespace dev_desc {
inline constexpr size_t kSize = 0;
inline constexpr size_t kType = 2;
inline constexpr size_t kName = 4;
inline constexpr size_t kFlags = 36;
inline constexpr size_t kAvailable = 40;
inline constexpr size_t kUsable = 44;
inline constexpr size_t kUsed = 48;
inline constexpr size_t kAccessOffset = 52;
inline constexpr size_t kPathOffset = 54;
inline constexpr size_t kText = 88;
}  // namespace dev_desc

// The image bytes; the block is dev_desc_blk_size bytes long.
struct DeviceDescriptor {
    uint8_t fixed[kDeviceFixedSize];
};

// A new descriptor (name cut to 31 characters, "/" added to the path), or null
// with *code -12589 (no memory), 36 (path over 1023 bytes) or 22 (empty path or
// a type outside 1-3).
DeviceDescriptor* alloc_dev_desc_blk(const char* name, int type, uint32_t flags, uint32_t available,
                                     uint32_t usable, uint32_t used, const char* access,
                                     const char* path, ResultCode* code = nullptr);
void free_alloc_dev_desc_blk(DeviceDescriptor* descriptor);
// A validated copy of an image of `available` bytes, bits 28-30 cleared; null
// with *code 22 for a malformed image, -12589 without memory.
DeviceDescriptor* load_dev_desc_blk(const uint8_t* image, size_t available, ResultCode* code);

size_t dev_desc_blk_size(const DeviceDescriptor* descriptor);
const char* device_name(const DeviceDescriptor* descriptor);
int device_type(const DeviceDescriptor* descriptor);
uint32_t device_flags(const DeviceDescriptor* descriptor);
void set_device_flags(DeviceDescriptor* descriptor, uint32_t flags);
uint32_t device_available_space(const DeviceDescriptor* descriptor);
uint32_t device_useable_space(const DeviceDescriptor* descriptor);
uint32_t device_used_space(const DeviceDescriptor* descriptor);
const char* device_access(const DeviceDescriptor* descriptor);
const char* device_path(const DeviceDescriptor* descriptor);
void set_dev_desc_blk_name(DeviceDescriptor* descriptor, const char* name);
// 0 when the access texts are equal and the paths equal apart from a trailing "/".
int cmp_dd(const DeviceDescriptor* a, const DeviceDescriptor* b);

}  // namespace qx
