// The data server's answer to one request (ServerAnswer), sent as it is to the client
// in the server's byte order (little-endian); clients convert. Every offset named
// once; fields are written only through byte_order.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::server_answer {

// Header: 24 bytes, the minimum answer.
inline constexpr size_t kReserve = 0;        // 8 bytes: the transport's and the client's
inline constexpr size_t kPageLinks = 8;      // two u32 words, 0 from the server
inline constexpr size_t kError = 16;         // u32: primary (low half), secondary (high)
inline constexpr size_t kRolledBack = 20;    // u8: 1 when the user transaction was rolled back
inline constexpr size_t kSent = 21;          // u8: 1 once handed to the network
inline constexpr size_t kType = 22;          // u8: answer type
inline constexpr size_t kUnused23 = 23;
inline constexpr size_t kHeaderSize = 24;

// Answer types.
inline constexpr uint8_t kResResult = 1;
inline constexpr uint8_t kResError = 2;
inline constexpr uint8_t kResLogin = 3;
inline constexpr uint8_t kResPage = 4;
inline constexpr uint8_t kResCount = 5;
inline constexpr uint8_t kResOpenDb = 6;
inline constexpr uint8_t kResBlob = 7;
inline constexpr uint8_t kResItems = 8;
inline constexpr uint8_t kResDd = 20;
inline constexpr uint8_t kResNoData = 21;
inline constexpr uint8_t kResDdTable = 22;
inline constexpr uint8_t kResResize = 23;

// Page answer (type 4).
inline constexpr size_t kPageCursor = 24;       // u32: holder's cursor handle, 0 after the last page
inline constexpr size_t kPageDescription = 28;  // u32: set by the result description
inline constexpr size_t kPageLast = 32;         // u8: last-page mark
inline constexpr size_t kPageCompressed = 33;   // u8: rows are u16 length + row (+ pad when odd)
inline constexpr size_t kPageRowCount = 34;     // u16
inline constexpr size_t kPageRowLength = 36;    // u32
inline constexpr size_t kPageRows = 40;         // first row
inline constexpr size_t kCompressedLength = 2;  // u16 before each compressed row

// Error answer (type 2): the error word at 16 is 0; texts from kErrorTexts + offset
// (offset 0: no text).
inline constexpr size_t kErrorLine = 24;         // u16
inline constexpr size_t kErrorPrimary = 26;      // u16
inline constexpr size_t kErrorSecondary = 28;    // u16
inline constexpr size_t kErrorText1 = 34;        // u16: offset of text 1
inline constexpr size_t kErrorText2 = 36;        // u16: offset of text 2
inline constexpr size_t kErrorTexts = 40;

// Count answer (type 5) and resize answer (type 23).
inline constexpr size_t kCount = 24;       // u32
inline constexpr size_t kResizeNeeded = 24;  // u32: the size needed
inline constexpr size_t kCountSize = 28;

}  // namespace qx::server_answer
