// What the older-log fixture holds, shared by its generator and the tests that read
// it: restart id 3, log 7, magic 0x9A5BCD0E (version 1), the first checkpoint at 132,
// then one transaction: begin, the set record of its set, one update image in the
// ImageDelta coding and its commit, then the end mark.
#pragma once

#include <cstdint>

#include "common/base/byte_order.h"

namespace qx::test::older_log {

inline constexpr const char* kFixture = "trans/older.log";  // under tests/data
inline constexpr int32_t kRestartId = 3;
inline constexpr int32_t kLogNumber = 7;
inline constexpr uint32_t kOldMagic = 0x9A5BCD0E;
inline constexpr int32_t kCheckpoint = 132;
inline constexpr int32_t kBegin = 172;
inline constexpr int32_t kSetRecord = 208;
inline constexpr int32_t kImage = 260;
inline constexpr int32_t kCommit = 324;
inline constexpr int32_t kEnd = 352;
inline constexpr int32_t kBlockLength = 64;
inline constexpr uint32_t kBlockAddress = 8192;
inline constexpr uint32_t kSetStamp = 0x1234;
inline constexpr int32_t kSetDatabase = 7;
inline constexpr const char* kSetFile = "older.dat";

// The block before the change: word i holds 0x100 + i.
inline void first_image(uint8_t* block) {
    for (int i = 0; i < kBlockLength / 2; ++i) store_le16(block + 2 * i, static_cast<uint16_t>(0x100 + i));
}
// After it: words 3 to 5 and word 30 changed.
inline void second_image(uint8_t* block) {
    first_image(block);
    for (int i = 3; i <= 5; ++i) store_le16(block + 2 * i, static_cast<uint16_t>(0xE000 + i));
    store_le16(block + 60, 0);
}

}  // namespace qx::test::older_log
