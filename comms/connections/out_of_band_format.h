// OutOfBandRecord: the records sent beside the request and answer stream, as they
// lie in a connection's buffers. Bytes 0-7 are the transport reserve and never
// travel; kind and value are big-endian on the wire.
//
//   0   8 bytes  transport reserve
//   8   i32 BE   kind (below)
//   12  i32 BE   value
//   16  text     kind 2: up to 255 characters and a NUL;
//                kind 4: a length byte and that many bytes; absent for the others
//
// Kinds 0, 1 and 3 are sent as 16 bytes (8 on the wire), kinds 2 and 4 as 17 bytes
// plus the text length.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

inline constexpr size_t kOobRecordSize = 272;
inline constexpr size_t kOobKindOffset = 8;
inline constexpr size_t kOobValueOffset = 12;
inline constexpr size_t kOobTextOffset = 16;
inline constexpr size_t kOobHeaderSize = 16;     // reserve, kind and value
inline constexpr size_t kOobTextMax = 255;       // kind 2 characters before the NUL
inline constexpr size_t kOobWireHeaderSize = 8;  // kind and value after the reserve

inline constexpr int32_t kOobReady = 0;    // server, in-band first message
inline constexpr int32_t kOobReject = 1;   // either side; value the code (0: -12998)
inline constexpr int32_t kOobMessage = 2;  // server; a notice text
inline constexpr int32_t kOobReset = 3;    // client; cancel the current operation
inline constexpr int32_t kOobSignal = 4;   // server; a length-prefixed text

static_assert(kOobTextOffset + 1 + kOobTextMax == kOobRecordSize);

}  // namespace qx
