// The folders and containers of a database on the devices of its locations.
//
// 1. delete_all examines entries with lstat: a symbolic link is removed as a link and
//    never followed; names longer than 32 characters are skipped (their folder stays).
// 2. Only ".bin" and ".tmp" files are deleted; a folder that keeps another file stays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/base/result_code.h"

namespace qx::dd {

// What create_file_systems made, so that a failed CREATE takes it back.
struct MadeFolders {
    static constexpr int kCapacity = 24;
    int count = 0;
    bool marked = false;  // the creation marks written (creation_marks.h)
    struct Item {
        int32_t device;
        bool container;
        char path[64];
    } items[kCapacity];
};

inline constexpr size_t kFolderSize = 1024;

// The database's folder for the kind (kFolderSize bytes), "/SysBlobs" appended for blobs.
Result32 folder_of(int32_t database, int kind, char* folder);
// The host path of a name on a device ("" when the device is unknown).
std::string host_path(int32_t device, const std::string& name);
// For each device of the database for the kind, its folder ("/SysBlobs" appended for
// kind 2) when missing: a container where the model uses containers, else a folder.
Result32 create_file_systems(int32_t model, int32_t database, int kind, MadeFolders* made);
// Removes what was made, newest first.
void remove_made(const MadeFolders& made);
// Deletes the database's folder of the kind on each of its devices.
Result32 delete_file_systems(int32_t database, int kind);
Result32 delete_all(int32_t device, const char* directory);

}  // namespace qx::dd
