// Layout of a ServiceRecord (396 bytes, one per service slot of the resource space,
// guarded by semaphore 3) and of the 72-byte entries of get_service_list. Numbers in
// host order, read and written through the byte helpers.
//
//   0    i32        slot number, 1-based; 0 when the slot is free
//   4    i32        pid of the publisher (0 once it is known to be gone)
//   8    i32        -1 when the service is added; not used otherwise
//   12   i32        message queue id of the publisher, -1 until set
//   16   u8         type: the protocol index it was published under (4 "ipc", 10 "adm",
//                   2 the communications process), 7 the data server's own service
//   17   u8         (reserved)
//   18   u16        number of engines
//   20   u32        round-robin counter of engine choice
//   24   128 × u16  engine numbers
//   280  32         name, NUL-terminated (at most 31 characters)
//   312  32         brand, NUL-terminated (at most 31 characters)
//   344  i32        pid of the attached console program, 0 when none
//   348  i32        number of the console input ring, 0 when none
//   352  i32        number of the console output ring, 0 when none
//   356  40         (not used; stays zero)
#pragma once

#include <cstddef>
#include <cstdint>

#include "comms/space/space_layout.h"

namespace qx::service {

inline constexpr size_t kSlot = 0;
inline constexpr size_t kPublisher = 4;
inline constexpr size_t kAddedMark = 8;
inline constexpr size_t kQueueId = 12;
inline constexpr size_t kType = 16;
inline constexpr size_t kEngineCount = 18;
inline constexpr size_t kRoundRobin = 20;
inline constexpr size_t kEngines = 24;
inline constexpr int32_t kMaxEngines = 128;
inline constexpr size_t kName = 280;
inline constexpr size_t kBrand = 312;
inline constexpr size_t kNameSize = 32;
inline constexpr size_t kNameMax = 31;
inline constexpr size_t kConsolePid = 344;
inline constexpr size_t kInputRing = 348;
inline constexpr size_t kOutputRing = 352;
inline constexpr size_t kUnused = 356;
inline constexpr size_t kRecordSize = 396;

static_assert(kEngines + kMaxEngines * 2 == kName && kName + kNameSize == kBrand);
static_assert(kBrand + kNameSize == kConsolePid && kUnused + 40 == kRecordSize);
static_assert(kRecordSize == space::kServiceRecordSize);

// An entry of get_service_list.
inline constexpr size_t kListName = 0;
inline constexpr size_t kListBrand = 32;
inline constexpr size_t kListType = 64;
inline constexpr size_t kListTable = 68;
inline constexpr size_t kListEntrySize = 72;
static_assert(kListTable + 4 == kListEntrySize);

// The type of the data server's own service.
inline constexpr int32_t kDataServerType = 7;

}  // namespace qx::service
