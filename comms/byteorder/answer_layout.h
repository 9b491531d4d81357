// The ServerAnswer fields the byte-order conversion touches, by answer type. Offsets
// are from the start of the answer (the first 8 bytes are the transport reserve).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::answer_wire {

inline constexpr size_t kResultCode = 16;  // u32, always converted
inline constexpr size_t kType = 22;        // u8 answer type, or 0: then byte 23
inline constexpr size_t kTypeAlternate = 23;
inline constexpr size_t kWord24 = 24;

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

// RES_ERROR: eight u16 from 24.
inline constexpr size_t kErrorHalves = 24;
inline constexpr size_t kErrorHalfCount = 8;

// RES_LOGIN.
inline constexpr size_t kLoginHalves[] = {24, 26, 50, 56};
inline constexpr size_t kLoginWords[] = {28, 32, 36, 40, 44, 52};

// RES_PAGE.
inline constexpr size_t kPageDescriptionOffset = 28;  // u32: block at 40 + this, 0 see below
inline constexpr size_t kPageHalf34 = 34;             // u16
inline constexpr size_t kPageWord36 = 36;             // u32
inline constexpr size_t kPageHeaderSize = 40;
// The column-description block.
inline constexpr size_t kBlockWords[] = {0, 4, 40};
inline constexpr size_t kBlockCount = 46;    // u16 n
inline constexpr size_t kBlockEntries = 48;  // n entries of 40 bytes
inline constexpr size_t kBlockEntrySize = 40;
inline constexpr size_t kEntryName = 0;      // 32 bytes
inline constexpr size_t kEntryType = 32;     // TypeWord
inline constexpr size_t kEntryValue = 36;    // u16 value offset
inline constexpr size_t kEntryNull = 38;     // u16 null-indicator offset

// RES_OPEN_DB.
inline constexpr size_t kOpenDbWords[] = {24, 28, 64, 68, 76, 80, 84, 88, 92, 96,
                                          104, 112, 116, 120, 124, 128, 140, 144, 148};
inline constexpr size_t kOpenDbHalves[] = {100, 102, 108, 110};
inline constexpr size_t kOpenDbCleared[] = {132, 136};  // set to 0

// RES_BLOB: when byte 24 is 1, the u32 at 32.
inline constexpr size_t kBlobFlag = 24;
inline constexpr size_t kBlobWord = 32;

// RES_ITEMS.
inline constexpr size_t kItemsHalf = 30;

// A result page: row count, row length, rows.
inline constexpr size_t kPageRowCount = 10;  // u16
inline constexpr size_t kPageRowLength = 12; // u32
inline constexpr size_t kPageRows = 16;

}  // namespace qx::answer_wire
