// The devices of the data server as the SysDevices rows describe them: mounting with
// the name registered, altering a mounted device, and the host paths a session may
// name.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

// The flags of a descriptor: bit 0 read-only, bit 1 remote, bit 2 random access.
inline constexpr uint32_t kDeviceRemoteBit = 2;
inline constexpr uint32_t kDeviceRandomBit = 4;

// The name registration removed and the device unmounted (unmount_ds_device).
ResultCode drop_ds_device(int32_t id);

// A device type text: 1 "FileSystem", 2 "RawDevice", 3 "QX_FileSystem"; 0 unknown.
int device_type_of(const char* text);

// A descriptor of the type text and flags, mounted with mount_ds_device; a failing
// descriptor answers the device manager's last error (reg_prev_device_error).
Result32 mount_server_device(int32_t id, const char* name, const char* type, int read_only, int remote,
                             int random, uint32_t available, uint32_t usable, uint32_t used,
                             const char* access, const char* path);
// Values of "no change": null texts, flags below 0 or above 1, spaces below 0.
Result32 alter_server_device(int32_t id, const char* name, const char* type, int read_only, int remote,
                             int random, int64_t available, int64_t usable, int64_t used,
                             const char* access, const char* path);
// A device path: absolute, without "." or ".." parts, at most 1023 bytes; else -12380.
Result32 check_device_path(const char* path);

}  // namespace qx
