// Files of backups: making a new copy durable with its folders, and deleting a backup's
// folder file by file through the device manager (no shell, no symbolic link
// followed, every scanned name checked like a stored one, never leaving the folder).
#pragma once

#include <cstdint>

#include "common/base/result_code.h"
#include "trans/files/file_descriptor.h"

namespace qx {

// Forces the file's bytes to disk, then the folder that holds it and every folder
// above it on its device (folders a create made are durable too). 0 or the
// failure registered for the file and qualified as -10108.
ResultCode sync_new_file(SystemFile* file);
// Deletes every file under the folder (a backup's name) on the device, its
// sub-folders and then the folder itself, making the deletions durable. A missing
// folder is success. 0 or the first failure (the rest is still tried).
ResultCode delete_backup_folder(int32_t device, int32_t medium, const char* folder);
// delete_backup_folder on every device the backup's data, index and blob locations
// list.
ResultCode delete_backup_files(int32_t database, int32_t backup_number, const char* name);

}  // namespace qx
