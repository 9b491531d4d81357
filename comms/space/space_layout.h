// Layout of the shared-memory resource space: one System V segment shared by every
// program of the family on the host, its offsets fixed byte for byte.
//
// The segment is 649688 + 396 s + 4648 k bytes (s services, k consoles), numbers in
// host order (little-endian). It is read and written only through the byte helpers
// at these offsets from the attached base; the fields that are read without a
// semaphore (tick counter, ticker pid, identity entries) are aligned 32-bit words
// accessed as relaxed atomics.
//
//   0      12     semaphore set id as decimal text, NUL-terminated (at most 10 digits)
//   12     4      u32 tick base: the monotonic milliseconds at which the count was 0
//   16     8      "QXSPACE" and a NUL: a space laid out by this code
//   24     4      u32 layout version (1)
//   28     4      u32 the key the segment was made for
//   32     4      i32 tick counter (milliseconds), written by the ticker
//   36     4      i32 process id of the ticker, 0 when none
//   40     1024   folder of the wake-up pipes, NUL-terminated
//   1064   4      i32 engines in use
//   1068   98304  1024 EngineRecords of 96 bytes
//   99372  24588  message queue area
//   123960 525324 shared block pool; its unused 256th block (647236, 2048 bytes)
//                 holds the identity table: 256 entries {i32 pid, u32 start stamp}
//   649284 4      i32 s, the maximum number of services
//   649288 2      u16 k, the maximum number of consoles
//   649290 2      (reserved)
//   649292 396 s  ServiceRecords
//   then   4116 k console output rings (capacity 4096)
//   then   532 k  console input rings (capacity 512)
//   then   396    (reserved)
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::space {

// ---- Header (the free bytes of the first 32) ----
inline constexpr size_t kSemIdText = 0;
inline constexpr size_t kSemIdTextSize = 12;
inline constexpr size_t kTickBase = 12;
inline constexpr size_t kMagic = 16;
inline constexpr size_t kMagicSize = 8;
inline constexpr char kMagicText[kMagicSize] = {'Q', 'X', 'S', 'P', 'A', 'C', 'E', '\0'};
inline constexpr size_t kVersion = 24;
inline constexpr uint32_t kLayoutVersion = 1;
inline constexpr size_t kKeyField = 28;

// ---- Fixed area ----
inline constexpr size_t kTickCounter = 32;
inline constexpr size_t kTickerPid = 36;
inline constexpr size_t kPipeFolder = 40;
inline constexpr size_t kPipeFolderSize = 1024;
inline constexpr size_t kEnginesInUse = 1064;
inline constexpr size_t kEngineRecords = 1068;
inline constexpr size_t kEngineRecordSize = 96;
inline constexpr size_t kEngineCount = 1024;
inline constexpr size_t kQueueArea = 99372;
inline constexpr size_t kQueueAreaSize = 24588;
inline constexpr size_t kBlockPool = 123960;
inline constexpr size_t kBlockPoolSize = 525324;
inline constexpr size_t kMaxServices = 649284;
inline constexpr size_t kMaxConsoles = 649288;
inline constexpr size_t kServiceRecords = 649292;

// ---- Identity table in the pool's unused block ----
inline constexpr size_t kPoolBlocks = 1036;  // offset of block 0 within the pool
inline constexpr size_t kPoolBlockSize = 2048;
inline constexpr size_t kIdentityTable = kBlockPool + kPoolBlocks + 255 * kPoolBlockSize;
inline constexpr size_t kIdentityEntrySize = 8;
inline constexpr size_t kIdentityPid = 0;
inline constexpr size_t kIdentityStamp = 4;
inline constexpr size_t kIdentityEntries = 256;

// ---- Variable area ----
inline constexpr size_t kServiceRecordSize = 396;
inline constexpr size_t kOutputRingSize = 4116;
inline constexpr size_t kInputRingSize = 532;
inline constexpr uint16_t kOutputRingCapacity = 4096;
inline constexpr uint16_t kInputRingCapacity = 512;
inline constexpr size_t kTrailingReserve = 396;
inline constexpr size_t kFixedSize = 649688;  // the segment with s = k = 0

// Console ring header.
inline constexpr size_t kRingInUse = 0;
inline constexpr size_t kRingOverwrite = 1;
inline constexpr size_t kRingRead = 2;
inline constexpr size_t kRingWrite = 4;
inline constexpr size_t kRingCapacity = 6;
inline constexpr size_t kRingSignal = 8;
inline constexpr size_t kRingReader = 12;
inline constexpr size_t kRingHeaderSize = 20;

// Bounds of s and k: ids built from them (slot << 16, ring numbers up to 2k) stay
// positive in their 16-bit halves.
inline constexpr int32_t kMaxServicesLimit = 32767;
inline constexpr int32_t kMaxConsolesLimit = 16383;

inline constexpr size_t kSemaphoreCount = 6;

static_assert(kTickCounter == 32 && kTickBase + 4 == kMagic && kVersion + 4 == kKeyField &&
              kKeyField + 4 == kTickCounter);
static_assert(kPipeFolder + kPipeFolderSize == kEnginesInUse);
static_assert(kEngineRecords + kEngineCount * kEngineRecordSize == kQueueArea);
static_assert(kQueueArea + kQueueAreaSize == kBlockPool);
static_assert(kBlockPool + kBlockPoolSize == kMaxServices);
static_assert(kIdentityTable == 647236);
static_assert(kIdentityTable + kIdentityEntries * kIdentityEntrySize == kMaxServices);
static_assert(kMaxConsoles + 4 == kServiceRecords);
static_assert(kOutputRingSize == kRingHeaderSize + kOutputRingCapacity &&
              kInputRingSize == kRingHeaderSize + kInputRingCapacity);
static_assert(kServiceRecords + kTrailingReserve == kFixedSize);
// Every word read without a semaphore sits on a 4-byte boundary of the (page-aligned)
// segment.
static_assert(kTickCounter % 4 == 0 && kTickerPid % 4 == 0 && kIdentityTable % 4 == 0);

// Bytes of a segment for s services and k consoles.
inline constexpr size_t segment_size(int32_t services, int32_t consoles) {
    return kFixedSize + kServiceRecordSize * static_cast<size_t>(services) +
           (kOutputRingSize + kInputRingSize) * static_cast<size_t>(consoles);
}
static_assert(segment_size(60, 40) == 859368 && segment_size(10, 5) == 676888);

inline constexpr size_t output_rings_offset(int32_t services) {
    return kServiceRecords + kServiceRecordSize * static_cast<size_t>(services);
}
inline constexpr size_t input_rings_offset(int32_t services, int32_t consoles) {
    return output_rings_offset(services) + kOutputRingSize * static_cast<size_t>(consoles);
}

}  // namespace qx::space
