// The description of one file of the transaction system: which database and
// partition or backup it belongs to, its purpose and type, the device it was last
// found on. It holds no pointers and is copied whole.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

enum FilePurpose : uint8_t {
    kCurrentStorage = 0,
    kFutureStorage = 1,
    kCurrentBackup = 2,
    kFutureBackup = 3,
};

enum FileType : uint8_t {
    kFileData = 0,
    kFileIndex = 1,
    kFileBlob = 2,
    kFileLog = 3,
    kFileRestart = 4,
    kFileVm = 5,
};

inline constexpr uint16_t kFdbMarker = 0xA92E;
inline constexpr size_t kFdbNameSize = 36;
inline constexpr size_t kFdbDescriptionSize = 64;

struct FileDescriptorBlock {
    char name[kFdbNameSize];  // 0: file name without folder, NUL-terminated
    int32_t database;         // 36: database id (log files: the restart id)
    int32_t group;            // 40: partition or backup number (log files: log number)
    uint8_t purpose;          // 44: FilePurpose
    uint8_t type;             // 45: FileType
    uint8_t reserved1[2];     // 46
    int32_t device;           // 48: device last found or made on, 0 = none
    int32_t medium;           // 52: medium on that device
    uint16_t marker;          // 56: kFdbMarker
    uint8_t reserved2[2];     // 58
    uint32_t object_id;       // 60: table number, or blob id
    char description[kFdbDescriptionSize];  // 64: owner.table for table files
};

static_assert(sizeof(FileDescriptorBlock) == 128);
static_assert(offsetof(FileDescriptorBlock, database) == 36);
static_assert(offsetof(FileDescriptorBlock, group) == 40);
static_assert(offsetof(FileDescriptorBlock, purpose) == 44);
static_assert(offsetof(FileDescriptorBlock, type) == 45);
static_assert(offsetof(FileDescriptorBlock, device) == 48);
static_assert(offsetof(FileDescriptorBlock, medium) == 52);
static_assert(offsetof(FileDescriptorBlock, marker) == 56);
static_assert(offsetof(FileDescriptorBlock, object_id) == 60);
static_assert(offsetof(FileDescriptorBlock, description) == 64);

struct DeviceFile;

// A file in use: its description, the open device file and the stamp read from it.
struct SystemFile {
    FileDescriptorBlock fdb;
    DeviceFile* file;
    uint32_t stamp;
};

// Zeroes the descriptor, sets the fields and the marker; a name of more than 35
// bytes is left out. Returns the file type.
int set_fdb(FileDescriptorBlock* fdb, const char* name, int32_t database, int32_t group,
            int purpose, int type);

}  // namespace qx
