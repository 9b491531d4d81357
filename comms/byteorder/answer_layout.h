// The ServerAnswer fields the byte-order conversion touches, by answer type. Offsets
// are from the start of the answer (the first 8 bytes are the transport reserve).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/server_answer.h"

namespace qx::answer_wire {

inline constexpr size_t kResultCode = server_answer::kError;  // u32, always converted
inline constexpr size_t kType = server_answer::kType;  // u8 answer type, or 0: then byte 23
inline constexpr size_t kTypeAlternate = 23;
inline constexpr size_t kWord24 = 24;

// The answer types are the server's.
using server_answer::kResBlob;
using server_answer::kResCount;
using server_answer::kResDd;
using server_answer::kResDdTable;
using server_answer::kResError;
using server_answer::kResItems;
using server_answer::kResLogin;
using server_answer::kResNoData;
using server_answer::kResOpenDb;
using server_answer::kResPage;
using server_answer::kResResize;
using server_answer::kResResult;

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
