// Raising the limit of open files.
#pragma once

#include <cstdint>

namespace qx {

// Raises the soft limit of open files to the hard limit and returns the new soft
// limit (at most INT32_MAX); 0 after printing the host error when the limit cannot
// be read.
int32_t set_max_file_handles();

}  // namespace qx
