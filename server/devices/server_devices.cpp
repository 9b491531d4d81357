/*
 * Bridges device rows and the device manager: a type text and 0/1 flags become a descriptor, which
 * is then mounted or exchanged for the one in use. Altering fills unchanged values from the
 * current descriptor, exchanges it, registers a new name, and exchanges back if a step after the
 * first exchange fails. The path check stands apart: neither mounting nor altering calls it, so a
 * caller with a new path runs it beforehand.
 */
#include "server/devices/server_devices.h"

#include <cstring>
#include <strings.h>

#include "common/log/file_errors.h"
#include "datadic/ddl/databases/locations.h"
#include "trans/devices/device_descriptor.h"
#include "trans/devices/device_manager.h"
#include "trans/hooks/server_services.h"

namespace qx {
namespace {

constexpr size_t kMaxDevicePath = 1023;

uint32_t flag_word(int read_only, int remote, int random) {
    return (read_only != 0 ? kDeviceReadOnly : 0) | (remote != 0 ? kDeviceRemoteBit : 0) |
           (random != 0 ? kDeviceRandomBit : 0);
}

// A flag kept (out of 0..1) or set from the argument.
uint32_t merge_flag(uint32_t flags, uint32_t bit, int value) {
    // An argument outside 0 and 1 keeps the current bit. With flags 5 (read-only and random) and
    // arguments 0, 2, 2 the three calls give 0, 0 and 4, so only read-only is cleared.
    if (value != 0 && value != 1) return flags & bit;
    return value != 0 ? bit : 0;
}

}  // namespace

ResultCode drop_ds_device(int32_t id) {
    return dd::unmount_ds_device(id);
}

int device_type_of(const char* text) {
    if (text == nullptr) return 0;
    if (strcasecmp(text, "FileSystem") == 0) return kDeviceFileSystem;
    if (strcasecmp(text, "RawDevice") == 0) return kDeviceRaw;
    if (strcasecmp(text, "QX_FileSystem") == 0) return kDeviceQxFileSystem;
    return 0;
}

Result32 check_device_path(const char* path) {
    const size_t length = path != nullptr ? std::strlen(path) : 0;
    // A null path has length 0 and ends here, before its first character would be read.
    if (length == 0 || length > kMaxDevicePath || path[0] != '/') return make_result(kNoDirectoryAccess);
    for (const char* part = path; *part != '\0';) {
        while (*part == '/') ++part;
        const char* end = part;
        while (*end != '\0' && *end != '/') ++end;
        const size_t size = static_cast<size_t>(end - part);
        // Only whole parts count: "/data/../x" is refused, "/data/a..b" passes. Repeated slashes
        // are skipped and a trailing one leaves an empty part, so both pass.
        if ((size == 1 && part[0] == '.') || (size == 2 && part[0] == '.' && part[1] == '.')) {
            return make_result(kNoDirectoryAccess);
        }
        part = end;
    }
    return 0;
}

Result32 mount_server_device(int32_t id, const char* name, const char* type, int read_only, int remote,
                             int random, uint32_t available, uint32_t usable, uint32_t used,
                             const char* access, const char* path) {
    ResultCode code = 0;
    DeviceDescriptor* descriptor =
        alloc_dev_desc_blk(name, device_type_of(type), flag_word(read_only, remote, random), available, usable, used,
                           access != nullptr ? access : "", path, &code);
    if (descriptor == nullptr) {
        const int32_t registered = reg_prev_device_error(nullptr);
        return registered != 0 ? registered : make_result(code);
    }
    code = dd::mount_ds_device(id, name, descriptor);
    // After a failed mount the descriptor still belongs to this function; after a successful one
    // it stays with the device.
    if (code != 0) free_alloc_dev_desc_blk(descriptor);
    return make_result(code);
}

Result32 alter_server_device(int32_t id, const char* name, const char* type, int read_only, int remote,
                             int random, int64_t available, int64_t usable, int64_t used,
                             const char* access, const char* path) {
    const DeviceDescriptor* current = describe_device(id);
    if (current == nullptr) return make_result(kDeviceNotFound);
    // Only a different path is refused for a device in use; the same path again, or other changes,
    // go through.
    if (path != nullptr && std::strcmp(path, device_path(current)) != 0 && in_use_device(id) != 0) {
        return make_result(kObjectInUse);
    }
    const uint32_t flags = device_flags(current);
    const uint32_t new_flags = merge_flag(flags, kDeviceReadOnly, read_only) |
                               merge_flag(flags, kDeviceRemoteBit, remote) |
                               merge_flag(flags, kDeviceRandomBit, random);
    char old_name[kDeviceNameSize + 1] = {};
    // The buffer is zeroed and one byte longer than the copy, so a name of full length still ends
    // in a zero.
    std::strncpy(old_name, device_name(current), kDeviceNameSize);
    ResultCode code = 0;
    DeviceDescriptor* descriptor = alloc_dev_desc_blk(
        name != nullptr ? name : old_name, type != nullptr ? device_type_of(type) : device_type(current), new_flags,
        available >= 0 ? static_cast<uint32_t>(available) : device_available_space(current),
        usable >= 0 ? static_cast<uint32_t>(usable) : device_useable_space(current),
        used >= 0 ? static_cast<uint32_t>(used) : device_used_space(current),
        access != nullptr ? access : device_access(current), path != nullptr ? path : device_path(current), &code);
    if (descriptor == nullptr) return make_result(code);
    code = alter_device(id, &descriptor);  // descriptor now holds the old one
    if (code != 0) return make_result(code);
    code = dev_access(id, 0, "");
    // The comparison ignores case, so a name that differs only in case is not registered anew.
    const bool renamed = code == 0 && name != nullptr && strcasecmp(name, old_name) != 0;
    if (renamed) {
        dsdb_delete(kNameDevice, id, 0);
        code = dsdb_store_id_name(kNameDevice, id, 0, name);
        // The old registration is already deleted, so it is stored again; code keeps the failure
        // and leads to the exchange below.
        if (code != 0) dsdb_store_id_name(kNameDevice, id, 0, old_name);
    }
    // The second exchange leaves the new descriptor in the pointer, so the free below takes
    // whichever one is out of use.
    if (code != 0) alter_device(id, &descriptor);  // the old one back
    free_alloc_dev_desc_blk(descriptor);
    return make_result(code);
}

}  // namespace qx
