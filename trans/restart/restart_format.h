// The byte layout of the restart file "RESTART.SQL". Little-endian; positions are byte
// offsets from the start of the file. Every offset is named here once.
//
// File: records one after another from 0, then the end mark 0xA3A3 right after the
// last record (the next record overwrites it). The header record fills 0..171.
//
// Record head (24 bytes), items after it without gaps:
//   0 u16 0xA1A1   2 u16 kind   4 u32 length of the previous record (0 for the first)
//   8 u32 length of this record, head included   12 u32 0   16 8-byte time stamp
// Plain item: u16 tag (0x1000 | n), u16 data length (a multiple of 4), data padded
// with zeros. List: u16 tag (0x2000 | n), u16 0, then entries u16 0x3000, u16 length
// (a multiple of 4), data padded with zeros; an entry of length 0 ends the list.
#pragma once

#include <cstdint>

namespace qx::restartfmt {

inline constexpr uint16_t kStartMark = 0xA1A1;
inline constexpr uint16_t kEndMark = 0xA3A3;
inline constexpr int32_t kEndMarkSize = 2;

// Record head.
inline constexpr int kMark = 0;
inline constexpr int kKind = 2;
inline constexpr int kPreviousLength = 4;
inline constexpr int kLength = 8;
inline constexpr int kZero = 12;
inline constexpr int kTime = 16;
inline constexpr int32_t kHeadSize = 24;

// Record kinds.
inline constexpr uint16_t kHeaderRecord = 1;
inline constexpr uint16_t kCrashRecord = 2;
inline constexpr uint16_t kLogActivated = 3;
inline constexpr uint16_t kLogArchived = 4;
inline constexpr uint16_t kLogDeleted = 5;
inline constexpr uint16_t kCheckpointRecord = 6;
inline constexpr uint16_t kRecoveredRecord = 7;
inline constexpr uint16_t kBackupRecord = 8;
inline constexpr uint16_t kDroppedRecord = 9;
inline constexpr uint16_t kLastKind = 9;

// Item heads.
inline constexpr int kItemTag = 0;
inline constexpr int kItemLength = 2;
inline constexpr int32_t kItemHead = 4;
inline constexpr uint16_t kPlainItem = 0x1000;
inline constexpr uint16_t kListItem = 0x2000;
inline constexpr uint16_t kListEntry = 0x3000;
inline constexpr uint16_t kTagClass = 0xF000;

// Item tags and their data sizes.
inline constexpr uint16_t kItemHeader = 0x1001;    // 144 bytes
inline constexpr uint16_t kItemLog = 0x1002;       // u32 restart id, u32 log number
inline constexpr uint16_t kItemFile = 0x1003;      // packed file descriptor
inline constexpr uint16_t kItemOffset = 0x1004;    // u32 log position
inline constexpr uint16_t kItemLocation = 0x1005;  // see below
inline constexpr uint16_t kItemDatabase = 0x1006;  // u32 database id
inline constexpr uint16_t kItemBackup = 0x1007;    // see below
inline constexpr uint16_t kListDevices = 0x2001;
inline constexpr uint16_t kListDatabases = 0x2003;

inline constexpr int32_t kLogItemSize = 8;
inline constexpr int32_t kOffsetItemSize = 4;
inline constexpr int32_t kDatabaseItemSize = 4;

// 0x1001: bytes 0-23 zero, the server's name from 24 (NUL-terminated), the magic at
// 76, the rest zero.
inline constexpr int32_t kHeaderItemSize = 144;
inline constexpr int kHeaderServer = 24;
inline constexpr int kHeaderServerSize = 52;
inline constexpr int kHeaderMagic = 76;
inline constexpr uint32_t kMagic = 0x9A5AAA0A;
inline constexpr int32_t kHeaderRecordLength = kHeadSize + kItemHead + kHeaderItemSize;  // 172

// 0x1005: u32 database id (restart id for logs), u32 group (log or backup number),
// u16 purpose, u16 file type.
inline constexpr int kLocationDatabase = 0;
inline constexpr int kLocationGroup = 4;
inline constexpr int kLocationPurpose = 8;
inline constexpr int kLocationType = 10;
inline constexpr int32_t kLocationItemSize = 12;

// 0x1007: u32 database id, u32 backup number, 68 bytes of backup description.
inline constexpr int kBackupDatabase = 0;
inline constexpr int kBackupNumber = 4;
inline constexpr int kBackupDescription = 8;
inline constexpr int32_t kBackupDescriptionSize = 68;
// Words of the description: restart id and log number of the backup's log, and the
// position of its first backup record in that log.
inline constexpr int kDescriptionRestartId = 52;
inline constexpr int kDescriptionLogNumber = 56;
inline constexpr int kDescriptionFirst = 60;
inline constexpr int32_t kBackupItemSize = 8 + kBackupDescriptionSize;

// Entry of list 0x2001: a 16-byte part, then the device description, the device's
// name and the location's name, each name NUL-terminated, its length counting the NUL.
inline constexpr int kDeviceId = 0;
inline constexpr int kDeviceMedium = 4;
inline constexpr int kDeviceLocationWord = 8;
inline constexpr int kDeviceDescriptionLength = 10;
inline constexpr int kDeviceNameLength = 12;
inline constexpr int kDeviceLocationNameLength = 13;
inline constexpr int32_t kDeviceEntryHead = 16;

// Entry of list 0x2003: u32 database id, u16 flags, u16 0.
inline constexpr int kDbEntryDatabase = 0;
inline constexpr int kDbEntryFlags = 4;
inline constexpr int32_t kDbEntrySize = 8;

// Data lengths are stored rounded up to 4.
inline constexpr int32_t padded(int32_t n) {
    return (n + 3) & ~3;
}

}  // namespace qx::restartfmt
