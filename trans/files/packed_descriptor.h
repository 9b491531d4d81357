// The packed form of a file descriptor inside log records and restart-file
// items. Little-endian; database, device and medium travel by their registered
// names so that a descriptor read elsewhere resolves to the ids valid there.
//
//   0  u32  reserved, zero
//   4  i32  database id
//   8  i32  group
//  12  u32  object id
//  16  u8   purpose
//  17  u8   file type
//  18  u8   reserved, zero
//  19  u8   zero
//  20  u8   offset of the database name in the text area, 0 = not stored
//  21  u8   offset of the device name
//  22  u8   offset of the medium name
//  23  u8   offset of the description
//  24       text area, at most 225 bytes: the file name and the stored texts,
//           each NUL-terminated
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "trans/files/file_descriptor.h"

namespace qx {

inline constexpr size_t kPackedFdbHead = 24;
inline constexpr size_t kPackedFdbText = 225;
inline constexpr size_t kPackedFdbMax = kPackedFdbHead + kPackedFdbText;

namespace packed_fdb {
inline constexpr size_t kDatabase = 4;
inline constexpr size_t kGroup = 8;
inline constexpr size_t kObjectId = 12;
inline constexpr size_t kPurpose = 16;
inline constexpr size_t kType = 17;
inline constexpr size_t kDatabaseName = 20;
inline constexpr size_t kDeviceName = 21;
inline constexpr size_t kMediumName = 22;
inline constexpr size_t kDescription = 23;
}  // namespace packed_fdb

// Packs the descriptor into buffer + 4 and stores the packed length in the
// buffer's first (little-endian) word; the buffer holds 4 + kPackedFdbMax bytes.
// Returns the packed length.
int32_t sizeof_log_fdb(const FileDescriptorBlock* fdb, uint8_t* buffer);
// Copies the packed bytes of such a buffer to the destination.
void to_log_fdb(uint8_t* destination, const uint8_t* buffer);
// Unpacks `available` bytes. 0, or 22 with a zeroed descriptor when the bytes
// are not a well-formed packed descriptor.
ResultCode from_log_fdb(const uint8_t* packed, size_t available, FileDescriptorBlock* fdb);
// The device and medium names inside a packed descriptor ("" when not stored).
void log_fdb_names(const uint8_t* packed, const char** device, const char** medium);

}  // namespace qx
