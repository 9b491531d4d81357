// What the block-file operations share: header checks, registered item errors and
// the block range check.
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "isam/blocks/block_file.h"

// Test builds: a broken rule of the callers (invariant 6) stops the program; other
// builds log the assertion and go on.
#define QX_BLOCK_CHECK(condition) \
    ((condition) ? (void)0 : ::qx::block_check_failed(#condition, "isam/blocks", __LINE__))

namespace qx {

void block_check_failed(const char* what, const char* file, int line);

// Whether G is a granule size the file format admits (invariant 1).
inline bool valid_granule(uint32_t granule) {
    return granule >= 16 && granule <= 32768 && (granule & (granule - 1)) == 0;
}
// block1: G rounded up to a multiple of 512.
inline uint32_t block1_size(uint32_t granule) {
    return (granule + 511) & ~uint32_t{511};
}
inline uint8_t granule_shift(uint32_t granule) {
    return static_cast<uint8_t>(__builtin_ctz(granule));
}

// Whether the counters fit a file of that granule: end >= block1 + 512, the granules in
// use cover block 1 and end within end.
bool counters_fit(uint32_t granule, uint32_t used, uint32_t end);
// Whether a 512-byte header may be opened: flags bit 0, kind 0, a valid G, block-1
// payload block1 - 9 and counters that fit.
bool header_valid(const uint8_t* header);
// Loads G, kind, block-1 payload, counters, units and end from a valid header.
void load_handle(BlockFile* file, const uint8_t* header);

// Registers the code against the file's set at (offset, length); the registered id.
ResultCode item_error(const BlockFile* file, ResultCode code, uint64_t offset, uint64_t length);

// The offset of a block that lies inside the file (its first granule before end,
// reloading the counters once when it seems not to); else the registered -11706.
ResultCode checked_offset(BlockFile* file, uint32_t block, uint64_t* offset);

// Whether an item with the length field, starting at the block, is whole inside the
// granules in use (invariant 2).
bool item_in_use(const BlockFile* file, uint32_t block, uint32_t length_field);

}  // namespace qx
