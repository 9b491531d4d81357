// TcpFrameHeader: the 4-byte word sent big-endian in front of every message of the
// "tcp" module. Its top three bits give the type, its low 30 bits the body length.
//
//   type  bits 31-29  word for a body of n bytes
//   0     000         n                    data (in-band message)
//   1     010         n | 0x40000000       out-of-band message
//   2     100         n | 0x80000000       accepted and skipped (no body is read)
//   3     101         0xA0A0A0A0           keep-alive; every byte is 0xA0, so a tail of
//                                          one reads as the start of another
//   4     110         0xC0000000           terminate: the peer closes the channel
//
// Bit 29 belongs both to the length and to the type test, so a body of 0x20000000
// bytes or more cannot be read back: senders refuse such bodies.
#pragma once

#include <cstdint>

namespace qx {

inline constexpr int32_t kTcpHeaderSize = 4;
// Byte of the header inside a buffer that carries the transport reserve.
inline constexpr int32_t kTcpReserveHeaderOffset = 4;

inline constexpr int32_t kTcpData = 0;
inline constexpr int32_t kTcpOutOfBand = 1;
inline constexpr int32_t kTcpSkipped = 2;
inline constexpr int32_t kTcpKeepAlive = 3;
inline constexpr int32_t kTcpTerminate = 4;

inline constexpr uint32_t kTcpKeepAliveWord = 0xA0A0A0A0u;
inline constexpr uint8_t kTcpKeepAliveByte = 0xA0;
inline constexpr uint32_t kTcpTerminateWord = 0xC0000000u;
// The result of forming or reading a header that has no valid form.
inline constexpr uint32_t kTcpInvalidHeader = 0x3FFFFFFFu;
inline constexpr uint32_t kTcpLengthMask = 0x3FFFFFFFu;
// Bodies from this length on cannot be read back.
inline constexpr uint32_t kTcpUnreadableLength = 0x20000000u;

// The header word (host order; the caller stores it big-endian) for a body of
// `length` bytes of `type`; kTcpInvalidHeader for a length above 0x3FFFFFFE or a type
// above 4.
uint32_t form_tcp_header(uint32_t length, int32_t type);

// Splits a header word: 0 with the length (low 30 bits) and the type, or
// kTcpInvalidHeader for a type pattern not in the table (the type then reads -1).
uint32_t interpret_tcp_header(uint32_t word, uint32_t* length, int32_t* type);

// True when the first byte of a header marks a keep-alive (top three bits 101).
inline bool is_keep_alive_start(uint8_t first) {
    return (first >> 5) == 5;
}

}  // namespace qx
