// Registering failures of files with their full details: the device manager's
// last failure, the location manager's last failure and a file's own error.
// A file is given as the transaction system's 128-byte file descriptor, which
// this layer only copies: what it names (device and path) comes from the
// transaction system through its two points (device_file_errors.point and
// location_file_errors.point).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "common/log/device_file_errors.h"
#include "common/log/location_file_errors.h"

namespace qx {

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
