/*
 * Builds descriptors for host folders and mounts them, sharing one device among callers that name
 * the same folder.
 */
#include "trans/devices/system_devices.h"

#include "trans/devices/device_manager.h"

namespace qx {

DeviceDescriptor* host_fs_dev_desc_blk(const char* name, const char* path, ResultCode* error) {
    ResultCode code = 0;
    DeviceDescriptor* descriptor =
        alloc_dev_desc_blk(name, kDeviceFileSystem, 4, 0, 0, 0, "", path, &code);
    if (descriptor == nullptr) {
        *error = code == kTransNoMemory ? kTransNoMemory : code;
    }
    return descriptor;
}

ResultCode mount_system_device(int32_t* device, const char* path) {
    ResultCode code = 0;
    DeviceDescriptor* descriptor = host_fs_dev_desc_blk("", path, &code);
    if (descriptor == nullptr) {
        return code;
    }
    int32_t found = find_device(descriptor);
    if (found != 0) {
        // The existing device serves, so the new descriptor, still owned here, is freed. The
        // caller's number is used only when find_device returns 0.
        free_alloc_dev_desc_blk(descriptor);
        *device = found;
        return 0;
    }
    return mount_device(*device, descriptor);
}

}  // namespace qx
