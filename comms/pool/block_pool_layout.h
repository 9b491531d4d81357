// Layout of the shared block pool, at offset 123960 of the resource space (525324
// bytes, guarded by semaphore 1). Numbers in host order, read and written through the
// byte helpers.
//
//   0      4        u32 1 once the pool has been laid out (0 in a new space)
//   4      1020     i32 holder of each of the 255 blocks: -1 free, 0 carried by a
//                   queued message, otherwise the pid of the process that holds it
//   1024   4        (reserved)
//   1028   4        u32 next-fit position: the block after the last run allocated
//   1032   4        u32 block size, 2048
//   1036   524288   the blocks, 2048 bytes each; blocks 0 to 254 are the pool's, the
//                   256th holds the identity table of the space (never touched here)
#pragma once

#include <cstddef>
#include <cstdint>

#include "comms/space/space_layout.h"

namespace qx::pool {

inline constexpr size_t kLaidOut = 0;
inline constexpr size_t kHolders = 4;
inline constexpr size_t kHolderSize = 4;
inline constexpr size_t kNextFit = 1028;
inline constexpr size_t kBlockSizeField = 1032;
inline constexpr size_t kBlocks = 1036;

inline constexpr int32_t kBlockCount = 255;
inline constexpr int32_t kBlockSize = 2048;
inline constexpr int32_t kNoBlock = 255;  // "no block" in messages and results
inline constexpr int32_t kMaxRunBytes = kBlockCount * kBlockSize;

// Holder values.
inline constexpr int32_t kFree = -1;
inline constexpr int32_t kCarried = 0;

static_assert(kHolders + kBlockCount * kHolderSize == 1024);
static_assert(kBlocks == space::kPoolBlocks && kBlockSize == space::kPoolBlockSize);
static_assert(kBlocks + 256 * static_cast<size_t>(kBlockSize) == space::kBlockPoolSize);
// The identity table lies beyond the pool's last block.
static_assert(space::kBlockPool + kBlocks + kBlockCount * static_cast<size_t>(kBlockSize) ==
              space::kIdentityTable);

// Blocks of a run of `bytes` (bytes > 0).
inline constexpr int64_t blocks_for(int64_t bytes) {
    return (bytes + kBlockSize - 1) / kBlockSize;
}

}  // namespace qx::pool
