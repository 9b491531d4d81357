// The error cursor: a page answer (type 4) that describes up to three errors as rows,
// followed by its cursor description. The client reads the same bytes; every field is
// little-endian and written through byte_order.h.
//
//   0 .. 39              the answer header (server_answer.h), zeroed, then the page
//                        fields: type 4, data length 336 n, last page 1, plain rows,
//                        n rows of 336 bytes
//   40 .. 40 + 336 n     the rows
//   then 448 bytes       the description: cursor name, row length, columns
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::error_cursor {

inline constexpr size_t kRowLength = 336;
inline constexpr size_t kRows = 40;  // first row, after the page header
inline constexpr size_t kDescriptionSize = 448;
inline constexpr size_t kMaxRows = 3;

// Answer size for n rows: 488 + 336 n.
constexpr size_t answer_size(size_t rows) {
    return kRows + kDescriptionSize + kRowLength * rows;
}

// Page header fields of the cursor (beside server_answer::kType).
inline constexpr size_t kDataLength = 28;  // u32: 336 n
inline constexpr size_t kLastPage = 32;    // u8: 1
inline constexpr size_t kCompressed = 33;  // u8: 0
inline constexpr size_t kRowCount = 34;    // i16: n
inline constexpr size_t kRowSize = 36;     // i32: 336

// The description, from its own start (bytes 0-7 and 45 are 0).
inline constexpr size_t kName = 8;               // object name, 32 bytes NUL-padded
inline constexpr size_t kNameSize = 32;
inline constexpr size_t kDescRowLength = 40;     // i32: 336
inline constexpr size_t kDescKind = 44;          // u8: 2
inline constexpr uint8_t kDescKindValue = 2;
inline constexpr size_t kColumnCount = 46;       // i16: 10
inline constexpr size_t kColumns = 48;           // first column entry
inline constexpr size_t kColumnEntrySize = 40;
// A column entry, from its own start.
inline constexpr size_t kColumnName = 0;         // object name, 32 bytes
inline constexpr size_t kColumnType = 32;        // u32 TypeWord
inline constexpr size_t kColumnData = 36;        // i16: data offset in the row
inline constexpr size_t kColumnNull = 38;        // i16: null-indicator offset in the row

// TypeWords of the columns (scale 0): code | scale << 5 | length << 12.
inline constexpr uint32_t kTypeInteger2 = 0x0000200D;
inline constexpr uint32_t kTypeInteger4 = 0x0000400D;
inline constexpr uint32_t kTypeDatetime8 = 0x0000800A;
inline constexpr uint32_t kTypeVarchar33 = 0x00021007;
inline constexpr uint32_t kTypeVarchar257 = 0x00101007;

// Row offsets: data, null indicator (1 null, 0 value).
inline constexpr size_t kPrimaryError = 0;     // i16
inline constexpr size_t kPrimaryErrorNull = 2;
inline constexpr size_t kSecondaryError = 4;   // i16
inline constexpr size_t kSecondaryErrorNull = 3;
inline constexpr size_t kSystemError = 6;      // i16
inline constexpr size_t kSystemErrorNull = 8;
inline constexpr size_t kTime = 10;            // DateTime, 8 bytes
inline constexpr size_t kTimeNull = 9;
inline constexpr size_t kFunctionName = 18;    // u16 length, text from 20
inline constexpr size_t kFunctionNameNull = 51;
inline constexpr size_t kFunctionNameCapacity = 31;
inline constexpr size_t kDevId = 52;           // i32
inline constexpr size_t kDevIdNull = 56;
inline constexpr size_t kSeekPosition = 60;    // i32
inline constexpr size_t kSeekPositionNull = 59;
inline constexpr size_t kTransferSize = 64;    // i32
inline constexpr size_t kTransferSizeNull = 68;
inline constexpr size_t kDatabaseId = 72;      // i32
inline constexpr size_t kDatabaseIdNull = 71;
inline constexpr size_t kFileName = 76;        // u16 length, text from 78
inline constexpr size_t kFileNameNull = 333;
inline constexpr size_t kFileNameCapacity = 255;
inline constexpr size_t kVarcharText = 2;      // text after the u16 length

struct Column {
    const char* name;
    uint32_t type;
    uint16_t data;
    uint16_t null;
};

inline constexpr size_t kColumnTotal = 10;
inline constexpr Column kColumnList[kColumnTotal] = {
    {"PrimaryError", kTypeInteger2, kPrimaryError, kPrimaryErrorNull},
    {"SecondaryError", kTypeInteger2, kSecondaryError, kSecondaryErrorNull},
    {"SystemError", kTypeInteger2, kSystemError, kSystemErrorNull},
    {"Time", kTypeDatetime8, kTime, kTimeNull},
    {"FunctionName", kTypeVarchar33, kFunctionName, kFunctionNameNull},
    {"DevID", kTypeInteger4, kDevId, kDevIdNull},
    {"SeekPosition", kTypeInteger4, kSeekPosition, kSeekPositionNull},
    {"TransferSize", kTypeInteger4, kTransferSize, kTransferSizeNull},
    {"DatabaseID", kTypeInteger4, kDatabaseId, kDatabaseIdNull},
    {"FileName", kTypeVarchar257, kFileName, kFileNameNull},
};

static_assert(kColumns + kColumnTotal * kColumnEntrySize == kDescriptionSize);
static_assert(kFunctionName + kVarcharText + kFunctionNameCapacity == kFunctionNameNull);
static_assert(kFileName + kVarcharText + kFileNameCapacity == kFileNameNull);
static_assert(kFileNameNull < kRowLength);

inline constexpr const char* kDefaultName = "$errorcursor";

}  // namespace qx::error_cursor
