// Layout of the message queue area, at offset 99372 of the resource space (24588
// bytes, guarded by semaphore 0). Numbers in host order, read and written through the
// byte helpers; the head and the stamp of a slot, which a receiver reads before it
// takes the semaphore, are aligned 16-bit words accessed as atomics everywhere.
// Offsets of messages count from the start of the area, so 0 never names one.
//
//   0      4          u32 1 once laid out
//   4      1024 × 12  queue slots
//   12292  1024 × 12  message records
//   24580  2          u16 offset of the first free message record (0: none)
//   24582  2          u16 number of queues in use
//   24584  2          u16 sequence counter of queue ids
//   24586  2          (reserved)
//
// Queue slot: i32 queue id (slot × 65536 + sequence) at 0; i32 owner pid (0: free) at
// 4; u16 offset of the first message (0: empty) at 8; u16 deadline stamp at 10 (0
// none, 65535 purged).
//
// Message record: i32 value at 0; i32 size in bytes at 4; u16 offset of the next
// message of its queue or of the free list (0: end) at 8; u8 first block at 10 (255:
// none); u8 kind at 11.
#pragma once

#include <cstddef>
#include <cstdint>

#include "comms/space/space_layout.h"

namespace qx::queue {

inline constexpr size_t kLaidOut = 0;
inline constexpr size_t kSlots = 4;
inline constexpr size_t kSlotSize = 12;
inline constexpr int32_t kQueueCount = 1024;
inline constexpr size_t kSlotId = 0;
inline constexpr size_t kSlotOwner = 4;
inline constexpr size_t kSlotHead = 8;
inline constexpr size_t kSlotStamp = 10;

inline constexpr size_t kMessages = 12292;
inline constexpr size_t kMessageSize = 12;
inline constexpr int32_t kMessageCount = 1024;
inline constexpr size_t kMessageValue = 0;
inline constexpr size_t kMessageBytes = 4;
inline constexpr size_t kMessageNext = 8;
inline constexpr size_t kMessageBlock = 10;
inline constexpr size_t kMessageKind = 11;

inline constexpr size_t kFreeHead = 24580;
inline constexpr size_t kQueuesInUse = 24582;
inline constexpr size_t kSequence = 24584;
inline constexpr size_t kAreaSize = 24588;

// Stamp values with a meaning of their own.
inline constexpr uint16_t kStampNone = 0;
inline constexpr uint16_t kStampPurged = 65535;

static_assert(kSlots + kQueueCount * kSlotSize == kMessages);
static_assert(kMessages + kMessageCount * kMessageSize == kFreeHead);
static_assert(kAreaSize == space::kQueueAreaSize);
// Every message offset fits the u16 links.
static_assert(kMessages + (kMessageCount - 1) * kMessageSize <= UINT16_MAX);
// Head and stamp words are aligned (the area starts on a 4-byte boundary).
static_assert(space::kQueueArea % 4 == 0 && (kSlots + kSlotHead) % 4 == 0 && kSlotSize % 4 == 0 &&
              (kSlots + kSlotStamp) % 2 == 0);

inline constexpr size_t slot_offset(int32_t slot) {
    return kSlots + static_cast<size_t>(slot) * kSlotSize;
}
inline constexpr uint16_t message_offset(int32_t record) {
    return static_cast<uint16_t>(kMessages + static_cast<size_t>(record) * kMessageSize);
}

}  // namespace qx::queue
