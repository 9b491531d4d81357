// Layout of an EngineRecord (96 bytes; 1024 of them from offset 1068 of the resource
// space, engine number n being record n - 1; guarded by semaphore 5) and of the
// 64-byte entries of get_engine_info_list. Numbers in host order, read and written
// through the byte helpers.
//
//   0   i32  pid of the service owner (the engine's parent)
//   4   i32  pid of the engine; 0 when the record is free
//   8   i32  the engine's message queue id
//   12  i32  signal bits: 2 the service was withdrawn; 11 to 15, assigned whole, a
//            failed connect attempt; any non-zero value keeps the engine from being chosen
//   16  i32  last-alive tick; while sleeping, the tick at which it fell asleep
//   20  u8   in use
//   21  u8   sleeping
//   22  2    (reserved)
//   24  i32  open connections
//   28  i32  activity (set by the engine)
//   32  i32  queue size (set by the engine)
//   36  i32  round-robin stamp
//   40  i32  start time (seconds of time())
//   44  i32  TCP port
//   48  i32  service id of the engine's service
//   52  12   (reserved)
//   64  32   statistics area
#pragma once

#include <cstddef>
#include <cstdint>

#include "comms/space/space_layout.h"

namespace qx::engine {

inline constexpr size_t kOwnerPid = 0;
inline constexpr size_t kEnginePid = 4;
inline constexpr size_t kQueueId = 8;
inline constexpr size_t kSignal = 12;
inline constexpr size_t kAliveTick = 16;
inline constexpr size_t kInUse = 20;
inline constexpr size_t kSleeping = 21;
inline constexpr size_t kConnections = 24;
inline constexpr size_t kActivity = 28;
inline constexpr size_t kQueueSize = 32;
inline constexpr size_t kRoundRobin = 36;
inline constexpr size_t kStartTime = 40;
inline constexpr size_t kPort = 44;
inline constexpr size_t kServiceId = 48;
inline constexpr size_t kStats = 64;
inline constexpr size_t kStatsSize = 32;
inline constexpr size_t kRecordSize = 96;
static_assert(kStats + kStatsSize == kRecordSize && kRecordSize == space::kEngineRecordSize);

inline constexpr int32_t kMaxEngines = 1024;
static_assert(kMaxEngines == static_cast<int32_t>(space::kEngineCount));

// An entry of get_engine_info_list.
inline constexpr size_t kInfoPid = 0;
inline constexpr size_t kInfoPort = 4;
inline constexpr size_t kInfoNumber = 8;
inline constexpr size_t kInfoActivity = 12;
inline constexpr size_t kInfoQueueSize = 16;
inline constexpr size_t kInfoConnections = 20;
inline constexpr size_t kInfoSecondsAsleep = 24;
inline constexpr size_t kInfoSignal = 28;
inline constexpr size_t kInfoStats = 32;
inline constexpr size_t kInfoEntrySize = 64;
static_assert(kInfoStats + kStatsSize == kInfoEntrySize);

// Signal bit of a withdrawn service.
inline constexpr int32_t kSignalWithdrawn = 2;

inline constexpr size_t record_offset(int32_t number) {
    return space::kEngineRecords + static_cast<size_t>(number - 1) * kRecordSize;
}

}  // namespace qx::engine
