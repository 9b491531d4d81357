/*
 * Supplies the file-error registry with device details through three callbacks.
 */
#include "trans/device_file_errors.h"

#include "common/log/file_errors.h"
#include "trans/device_manager.h"
#include "trans/file_names.h"

#include <cstring>

namespace qx {

namespace {

const char* path_of(int32_t device) {
    const char* path = device_path(describe_device(device));
    // A device without a path gives an empty string, never null.
    return path ? path : "";
}

ResultCode name_of(const uint8_t* descriptor, char* destination, size_t size) {
    FileDescriptorBlock fdb;
    // The descriptor comes as plain bytes of any alignment, so it is copied into a real structure;
    // it must hold at least sizeof(fdb) bytes.
    std::memcpy(&fdb, descriptor, sizeof(fdb));
    return complete_file_name(&fdb, destination, size);
}

}  // namespace

void register_device_error_source() {
    FileErrorSource source;
    source.device_error = dev_error;
    source.device_path = path_of;
    source.complete_file_name = name_of;
    register_file_error_source(source);
}

void unregister_device_error_source() {
    unregister_file_error_source();
}

}  // namespace qx
