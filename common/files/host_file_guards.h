// Host-file operations with guarantees the plain driver slots do not give: a
// rename that never replaces an existing name, and a flush that always reaches
// the disk whatever the flushing switch says (for logs and restart files).
#pragma once

#include <cstdint>

#include "common/files/file_api.h"

namespace qx {

// Renames only when the new name does not exist (17 when it does). Where the file
// system refuses the no-replace flag, an existence test guards the rename.
int stdfs_rename_noreplace(QxfsMount* mount, const char* old_path, const char* new_path);
// Creates a new empty file 0600 with O_CREAT | O_EXCL | O_NOFOLLOW (17 when the
// name exists); neither mode nor owner comes from the folder.
int stdfs_create_exclusive(QxfsMount* mount, const char* path);
// fsync of the descriptor, regardless of quib_set_flushing.
int stdfs_force_flush(int32_t handle);

}  // namespace qx
