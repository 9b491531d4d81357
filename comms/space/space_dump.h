// A copy of the fixed part of the resource space (the first 649688 bytes) in a file,
// for looking at the space after the fact.
#pragma once

#include <cstdint>

namespace qx {

inline constexpr int32_t kDumpSize = 649688;

// With a path: makes a new file (0600, never an existing one) and writes the first
// 649688 bytes while holding semaphores 0 and 1. Without a path: only takes and
// releases them. 1, or 0 when not attached or a step failed.
int dump_shared_space(const char* path);
// Reads 649688 bytes of such a file into a scratch area (dumped_shared_space): 0, an
// errno, or EINVAL for a shorter file.
int16_t read_dumped_shared_space(const char* path);
// The scratch area of the last successful read, null before one.
const uint8_t* dumped_shared_space();

}  // namespace qx
