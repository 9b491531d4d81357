// The records of the web gateway's request protocol, as they travel (NetSend and its
// answer). Fields are in the sender's byte order: ours (little-endian) for requests,
// the peer's for answers; with a peer of the other order the listed fields are
// swapped (gateway_byte_order.h).
//
// Request record:
//   12  u32  total length of the record
//   16  u32  size of the answer buffer the sender provides
//   20  u32  ping: the sender's process id
//   39  u8   record type: 8 ping, 5 announcement of a long request, 23 buffer resized
//   40  u32  type 5: length of the request that follows; type 23: the resize's result
//            (0, or 55424 when the larger buffer could not be had)
//   46  u16  (swapped as such)
//   48  14 x u32 (swapped as such)
// The ping is 252 bytes; announcements and resize records are the first 44 bytes.
//
// Answer record:
//   15  u8   answer type: 1 error, 2 short error, 9 done, 23 a larger answer buffer
//            is needed
//   16  i32  type 1: the error code; type 23: the answer-buffer size needed
//   18  u16  type 2: the error code
//   24  u16, 26 u16, 28 12 x u32, 76 u32 (swapped as such)
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::syslib {

inline constexpr size_t kRequestLength = 12;
inline constexpr size_t kRequestAnswerSize = 16;
inline constexpr size_t kRequestProcessId = 20;
inline constexpr size_t kRequestType = 39;
inline constexpr size_t kRequestValue = 40;
inline constexpr size_t kRequestShort = 46;
inline constexpr size_t kRequestWords = 48;
inline constexpr size_t kRequestWordCount = 14;

inline constexpr uint8_t kRequestPing = 8;
inline constexpr uint8_t kRequestAnnounce = 5;
inline constexpr uint8_t kRequestResized = 23;

inline constexpr uint32_t kPingLength = 252;
inline constexpr uint32_t kMessageLength = 44;  // announcements and resize records
inline constexpr uint32_t kPingAnswerSize = 184;  // in the ping until sending sets its own

// The answer buffer a request provides, the longest record sent as it is, and the
// largest answer buffer a peer may ask for.
inline constexpr uint32_t kAnswerBufferSize = 49232;
inline constexpr uint32_t kLongestPlainRequest = 49152;
inline constexpr uint32_t kLargestAnswerBuffer = 16u << 20;
// The resize result when the larger buffer cannot be had: -10112 as an unsigned code.
inline constexpr uint32_t kResizeFailed = 55424;

inline constexpr size_t kAnswerType = 15;
inline constexpr size_t kAnswerCode = 16;
inline constexpr size_t kAnswerShortCode = 18;
inline constexpr size_t kAnswerShorts[] = {24, 26};
inline constexpr size_t kAnswerWords = 28;
inline constexpr size_t kAnswerWordCount = 12;
inline constexpr size_t kAnswerLastWord = 76;

inline constexpr uint8_t kAnswerError = 1;
inline constexpr uint8_t kAnswerShortError = 2;
inline constexpr uint8_t kAnswerDone = 9;
inline constexpr uint8_t kAnswerResize = 23;

// Swaps the listed fields of a request or an answer in place, those that lie within
// the first `length` bytes.
void swap_request_fields(uint8_t* record, size_t length);
void swap_answer_fields(uint8_t* record, size_t length);

}  // namespace qx::syslib
