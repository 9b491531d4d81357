// Devices for host folders that the transaction system mounts itself (restart
// file locations, the page store's swap folder).
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "trans/devices/device_descriptor.h"

namespace qx {

// A type-1 descriptor with flags 4 for the path; null with *error kTransNoMemory (or the
// path's error) when it cannot be made.
DeviceDescriptor* host_fs_dev_desc_blk(const char* name, const char* path, ResultCode* error);
// Mounts the folder under *device, or sets *device to the number of a device
// already mounted on it.
ResultCode mount_system_device(int32_t* device, const char* path);

}  // namespace qx
