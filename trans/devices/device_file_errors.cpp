/*
 * Lets the file error registry in common/log ask the transaction system about devices and
 * locations without depending on it. Each install call hands over a set of callbacks, and its
 * uninstall partner takes that set away. The small adapters in between only change types and
 * replace missing values.
 */
#include "trans/devices/device_file_errors.h"

#include <cstdio>
#include <cstring>

#include "common/log/file_errors.h"
#include "trans/devices/device_manager.h"
#include "trans/files/file_names.h"
#include "trans/files/location_manager.h"

namespace qx {

namespace {

// An unknown device gives an empty string rather than null, so the text can be printed as it is.
const char* path_of(int32_t device) {
    const char* path = device_path(describe_device(device));
    return path ? path : "";
}

// The remembered device and the full relative path, else the bare name.
void describe_file(const uint8_t* descriptor, int32_t* device, char* name, size_t size) {
    FileDescriptorBlock fdb;
    // Copied out first because plain bytes need not have the block's alignment.
    std::memcpy(&fdb, descriptor, sizeof(fdb));
    *device = fdb.device;
    if (complete_file_name(&fdb, name, size) != 0 || name[0] == '\0') {
        // The length limit matters because the name may fill its field with no ending zero.
        std::snprintf(name, size, "%.*s", static_cast<int>(strnlen(fdb.name, sizeof(fdb.name))),
                      fdb.name);
    }
}

ResultCode location_error(ResultCode* code, int* has_descriptor, const uint8_t** descriptor) {
    const FileDescriptorBlock* fdb = nullptr;
    ResultCode result = loc_error(code, has_descriptor, &fdb);
    *descriptor = reinterpret_cast<const uint8_t*>(fdb);
    return result;
}

}  // namespace

void install_device_file_errors() {
    register_device_file_errors(
        {.device_error = dev_error, .device_path = path_of, .describe_file = describe_file});
}

void uninstall_device_file_errors() {
    unregister_device_file_errors();
}

void install_location_file_errors() {
    register_location_file_errors({.location_error = location_error});
}

void uninstall_location_file_errors() {
    unregister_location_file_errors();
}

}  // namespace qx
