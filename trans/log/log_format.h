// The byte layout of a write-ahead log file: the file header, the common record head,
// the records of transactions and the fields of every record type. Little-endian;
// positions are byte offsets from the start of the file they lie in. Every offset is
// named here once; readers and writers use these names only.
//
// File: header record at 0, records one after another, then the end mark 0xA3A3
// directly after the last record. A record never spans two files.
#pragma once

#include <cstdint>

namespace qx::logfmt {

inline constexpr uint16_t kStartMark = 0xA1A1;
inline constexpr uint16_t kTrailer = 0xA2A2;
inline constexpr uint16_t kEndMark = 0xA3A3;
inline constexpr int32_t kEndMarkSize = 2;

// Common head of every record.
inline constexpr int kMark = 0;       // u16 0xA1A1
inline constexpr int kType = 2;       // u16 type (flags in the high byte)
inline constexpr int kLength = 4;     // u32 length, trailer included, a multiple of 4
inline constexpr int kPrevious = 8;   // i32 previous record in this file (-1 in the header)
inline constexpr int kHeadSize = 12;  // trailer 0xA2A2 at length - 2
inline constexpr int kMinRecord = 28;

// Records of a transaction continue the head.
inline constexpr int kFirst = 12;      // i32 the transaction's first record in this file
inline constexpr int kTrnPrevious = 16;  // i32 the transaction's previous record, -1
inline constexpr int kField20 = 20;    // i32 by type: stamp, 0, or the last delete
inline constexpr int kSetRecord = 24;  // i32 the set record concerned, -1 none
inline constexpr int kTrnHead = 28;

// Record types (low byte: kind; 0 low byte: not a change).
inline constexpr uint16_t kBegin = 0x0001;
inline constexpr uint16_t kUpdateImage = 0x3002;
inline constexpr uint16_t kNewBlockImage = 0x3003;
inline constexpr uint16_t kDeleteBlockImage = 0x3004;
inline constexpr uint16_t kGrow = 0x0005;
inline constexpr uint16_t kUser = 0x0006;
inline constexpr uint16_t kCreateSet = 0x0008;
inline constexpr uint16_t kRemoveCreatedSet = 0x0009;
inline constexpr uint16_t kDeleteSet = 0x000A;
inline constexpr uint16_t kUndeleteSet = 0x000B;
inline constexpr uint16_t kRenameSet = 0x000C;
inline constexpr uint16_t kBackupSet = 0x000D;
inline constexpr uint16_t kCommit = 0x0200;
inline constexpr uint16_t kAbort = 0x0300;
inline constexpr uint16_t kCheckpoint = 0x0500;
inline constexpr uint16_t kSetRecordType = 0x0600;
inline constexpr uint16_t kHeader = 0x0A00;
// Flags: image records 0x8000 NodeImage, 0x4000 deflated; deletes 0x4000 restorable.
inline constexpr uint16_t kPlainImageFlag = 0x8000;
inline constexpr uint16_t kDeflatedFlag = 0x4000;
inline constexpr uint16_t kRestorableFlag = 0x4000;

// The type without its flags, for the types that carry them.
inline uint16_t base_type(uint16_t type) {
    if ((type & 0x3000) == 0x3000) return type & 0x3FFF;
    if ((type & 0x00FF) == kDeleteSet || (type & 0x00FF) == kUndeleteSet) return type & 0xBFFF;
    return type;
}
inline bool known_type(uint16_t type) {
    switch (base_type(type)) {
        case kBegin: case kUpdateImage: case kNewBlockImage: case kDeleteBlockImage:
        case kGrow: case kUser: case kCreateSet: case kRemoveCreatedSet: case kDeleteSet:
        case kUndeleteSet: case kRenameSet: case kBackupSet: case kCommit: case kAbort:
        case kCheckpoint: case kSetRecordType: case kHeader:
            return true;
        default:
            return false;
    }
}

// begin (36): +28 the caller's value; trailer at +34.
inline constexpr int kBeginValue = 28;
inline constexpr int32_t kBeginLength = 36;

// image records: (coded + 45) & ~3.
inline constexpr int kImageAddress = 28;  // u32 byte position of the block in the set file
inline constexpr int kImageLength = 32;   // u32 block length
inline constexpr int kImageCoded = 36;    // u32 coded length
inline constexpr int kImageData = 40;
inline constexpr int32_t kImageOverhead = 45;

// grow (40): +20 stamp, +28 new size; trailer at +38.
inline constexpr int kGrowSize = 28;
inline constexpr int32_t kGrowLength = 40;

// user ((n + 41) & ~3): +28 kind, +32 n, +36 data.
inline constexpr int kUserKind = 28;
inline constexpr int kUserSize = 32;
inline constexpr int kUserData = 36;
inline constexpr int32_t kUserOverhead = 41;

// file operations ((s + 81) & ~3).
inline constexpr int kFdbDeletionKind = 28;  // u16
inline constexpr int kFdbLink = 32;          // i32 previous delete, -1
inline constexpr int kFdbName = 36;          // 36-byte NUL-terminated name
inline constexpr int kFdbNameSize = 36;
inline constexpr int kFdbStamp = 72;
inline constexpr int kFdbPacked = 76;
inline constexpr int32_t kFdbOverhead = 81;

// commit and abort (28): +20 the last delete record, -1; trailer at +26.
inline constexpr int32_t kEndLength = 28;

// checkpoint (40 + 4n): +12 0, +16 start, +20 time stamp (8), +28 five zero bytes,
// +33 Master flag, +34 u16 n, +36 n positions.
inline constexpr int kChkStart = 16;
inline constexpr int kChkTime = 20;
inline constexpr int kChkMaster = 33;
inline constexpr int kChkCount = 34;
inline constexpr int kChkList = 36;
inline constexpr int32_t kChkOverhead = 40;

// set record ((s + 21) & ~3): +12 stamp, +16 packed descriptor.
inline constexpr int kSetStamp = 12;
inline constexpr int kSetPacked = 16;
inline constexpr int32_t kSetOverhead = 21;

// File header (132 bytes at 0).
inline constexpr int kHdrVersion = 12;   // u16 1
inline constexpr int kHdrFlags = 14;     // u16 bit 0 archive mode, bit 1 backup inside
inline constexpr int kHdrMagic = 16;     // u32
inline constexpr int kHdrRestartId = 20;
inline constexpr int kHdrLogNumber = 24;
inline constexpr int kHdrBackupDb = 56;
inline constexpr int kHdrBackupNumber = 60;
inline constexpr int kHdrBackupDevice = 64;
inline constexpr int kHdrBackupMedium = 68;
inline constexpr int kHdrTime = 72;      // 8-byte time stamp
inline constexpr int kHdrServer = 80;    // 50 bytes, NUL-terminated
inline constexpr int kHdrServerSize = 50;
inline constexpr int32_t kHeaderLength = 132;
inline constexpr uint32_t kMagic = 0x9A5BCD1E;
inline constexpr uint32_t kOldMagic = 0x9A5BCD0E;
inline constexpr uint16_t kVersion = 1;
inline constexpr uint16_t kArchiveFlag = 0x1;
inline constexpr uint16_t kBackupFlag = 0x2;

// Records end 4-aligned: the length for a body of n bytes with this overhead.
inline constexpr int32_t record_length(int32_t n, int32_t overhead) {
    return (n + overhead) & ~3;
}

}  // namespace qx::logfmt
