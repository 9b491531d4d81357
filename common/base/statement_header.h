// The header of a StatementRecord as it travels (48 bytes, little-endian, the data
// server's order), and the corrections both sides make for the 8-byte transport
// reserve. Statement bodies are laid out by StatementCode from byte 48.
//
// Bytes 0-7 are the transport's and never travel: the sender hands the whole buffer
// to the transport, which sends from byte 8, and the receiver receives into the same
// offsets. The sender corrects the header before any byte-order conversion, the
// receiving data server before it reads the statement; the two corrections undo
// each other. Checks and conversions take the length received from their caller,
// never the header words these corrections move.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::statement_header {

inline constexpr size_t kReserve = 0;          // 8 bytes: the transport's
inline constexpr size_t kReserveSize = 8;
inline constexpr size_t kQueueLink = 8;        // u32: 0 when sent; the receiver's queue link
inline constexpr size_t kRecordedAddress = 12; // u32: base of the image's references, 0 none
inline constexpr size_t kConnection = 16;      // u32: set by the receiver
inline constexpr size_t kLength = 20;          // u32: image length, header included
inline constexpr size_t kAnswerSize = 24;      // u32: bytes held ready for the answer
inline constexpr size_t kCursorId = 28;        // u32: a deferred DESELECT's cursor identifier
inline constexpr size_t kLockWaitLimit = 32;   // u32
inline constexpr size_t kTimeLimit = 36;       // u32: seconds
inline constexpr size_t kSpare40 = 40;         // u32
inline constexpr size_t kRowLocking = 45;      // u8: row-locking request
inline constexpr size_t kStatementCode = 46;   // u8
inline constexpr size_t kSubCode = 47;         // u8
inline constexpr size_t kHeaderSize = 48;
inline constexpr size_t kBody = 48;

}  // namespace qx::statement_header

namespace qx {

// The sender's correction: 8 added to the recorded address when it is not 0, 8 taken
// from the length and from the answer size. The header must be whole (48 bytes).
void correct_reserve_for_sending(uint8_t* statement);

// The receiver's: the reverse of the sender's.
void correct_reserve_after_receiving(uint8_t* statement);

}  // namespace qx
