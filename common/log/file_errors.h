// Registering failures of files with their full details: the device manager's
// last failure, the location manager's last failure and a file's own error.
// A file is given as the transaction system's 128-byte file descriptor, which
// this layer only copies: what it names (device and path) comes from the
// transaction system. It registers both sides at its start; until then (and after
// the unregister calls) there is no device error, device paths are empty, a
// descriptor names no device and no file, and there is no location error.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

struct DeviceFileErrorServices {
    // The last device failure, then cleared (the device manager's dev_error).
    ResultCode (*device_error)(ResultCode* code, int* present, int32_t* device, int* operation,
                               int64_t* position, int64_t* size, const char** path,
                               const char** name) = nullptr;
    // The folder of a device number; "" when unknown.
    const char* (*device_path)(int32_t device) = nullptr;
    // What a file descriptor names: the device the file was last found on (0:
    // none) and its path relative to that device, else at least its bare name.
    void (*describe_file)(const uint8_t* descriptor, int32_t* device, char* name,
                          size_t size) = nullptr;
};

struct LocationFileErrorServices {
    // The last location failure, then cleared: code, whether a descriptor copy
    // is attached, and that copy (the caller copies it at once).
    ResultCode (*location_error)(ResultCode* code, int* has_descriptor,
                                 const uint8_t** descriptor) = nullptr;
};

void register_device_file_errors(const DeviceFileErrorServices& services);
void unregister_device_file_errors();
void register_location_file_errors(const LocationFileErrorServices& services);
void unregister_location_file_errors();

// Registers the code as a failure of the operation on the described file; the
// registered id (or the code while no registry exists). A code that is already a
// registered id is returned unchanged.
int32_t reg_file_error(ResultCode code, int operation, const uint8_t* descriptor);
// The same with the position and the length of the failed transfer.
int32_t reg_file_error_at(ResultCode code, int operation, int64_t position, int64_t length,
                          const uint8_t* descriptor);
// Registers the device manager's last failure with the descriptor; 0 when none.
int32_t reg_prev_device_error(const uint8_t* descriptor);
// Registers the location manager's last failure: a device failure with the
// location manager's descriptor copy; -12601 unregistered when no device was
// tried; the location code itself when the device record is gone; 0 when none.
int32_t reg_prev_location_error();

}  // namespace qx
