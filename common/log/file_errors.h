// Registering failures of files with their full details: the device manager's
// last failure, the location manager's last failure and a file's own error.
// The transaction system registers the sources at its start; until then there is
// no device error, device paths are empty, file names are the bare names and there
// is no location error.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

inline constexpr ResultCode kNoDeviceCandidate = -12601;

// The 128-byte file descriptor: name at 0 (36 bytes), device at 48.
inline constexpr size_t kFileDescriptorName = 0;
inline constexpr size_t kFileDescriptorDevice = 48;

struct FileErrorSource {
    // The last device failure, then cleared (the device manager's dev_error).
    ResultCode (*device_error)(ResultCode* code, int* present, int32_t* device, int* operation,
                               int64_t* position, int64_t* size, const char** path,
                               const char** name) = nullptr;
    // The folder of a device number; "" when unknown.
    const char* (*device_path)(int32_t device) = nullptr;
    // The full relative path of a described file.
    ResultCode (*complete_file_name)(const uint8_t* descriptor, char* destination,
                                     size_t size) = nullptr;
};

// The last location failure, then cleared: code, whether a descriptor copy is
// attached, and that copy (the caller copies it at once).
using LocationErrorSource = ResultCode (*)(ResultCode* code, int* has_descriptor,
                                           const uint8_t** descriptor);

void register_file_error_source(const FileErrorSource& source);
void unregister_file_error_source();
void register_location_error_source(LocationErrorSource source);
void unregister_location_error_source();

// Registers the code as a failure of the operation on the described file; the
// registered id (or the code while no registry exists). A code that is already a
// registered id is returned unchanged.
int32_t reg_file_error(ResultCode code, int operation, const uint8_t* descriptor);
// Registers the device manager's last failure with the descriptor; 0 when none.
int32_t reg_prev_device_error(const uint8_t* descriptor);
// Registers the location manager's last failure: a device failure with the
// location manager's descriptor copy; -12601 unregistered when no device was
// tried; the location code itself when the device record is gone; 0 when none.
int32_t reg_prev_location_error();

}  // namespace qx
