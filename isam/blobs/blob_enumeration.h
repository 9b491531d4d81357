// Enumeration of the blob files of a database (backups and restores copy them): every
// file under the database's blob folder ("<database folder>/SysBlobs/") on each open
// device of the location, one at a time, sub-folders depth first. A folder is read
// whole into its entry array before anything below it is scanned, so no directory
// stays open between calls. Symbolic links are neither returned nor entered; a path
// longer than 1023 bytes is skipped and logged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"
#include "common/files/file_api.h"

namespace qx {

struct DeviceList;

inline constexpr size_t kBlobEntryNameSize = 64;

// One entry of a folder (68 bytes): its name and whether it is a file.
struct BlobFolderEntry {
    char name[kBlobEntryNameSize];
    int32_t is_file;
};
static_assert(sizeof(BlobFolderEntry) == 68);

// One folder being walked: where it is (its path ends in "/") and its entries.
struct BlobFolderScan {
    int32_t device;
    int32_t medium;
    char path[kMaxPath];
    BlobFolderEntry* entries;
    int32_t count;
    int32_t next;
};

struct BlobEnumeration {
    int32_t database;
    int32_t group;
    int purpose;
    int type;
    DeviceList* devices;    // the open devices of the location
    int32_t device_index;   // the next device to start
    BlobFolderScan* stack;  // folders being walked, the innermost last
    int32_t depth;
    int32_t capacity;
};

// Starts an enumeration of the location's files (type 2 for blobs); 0 or an error.
ResultCode enum_blobs(BlobEnumeration* state, int purpose, int32_t database, int32_t group, int type);
// 1 with the next file's device, medium and path relative to the device; 0 at the end
// (everything freed) or on an error (*error set).
int enum_next_blob(BlobEnumeration* state, int32_t* device, int32_t* medium, char* path, size_t size,
                   ResultCode* error);
// Back to the first device: the folder scans are freed, the device list kept.
void enum_blobs_reset(BlobEnumeration* state);
// Frees the folder scans and the device list.
void enum_blobs_free(BlobEnumeration* state);

}  // namespace qx
