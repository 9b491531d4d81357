// Host-file operations with guarantees: an open that only ever opens a regular file
// and never waits, a rename that never replaces an existing name, and a flush that
// always reaches the disk whatever the flushing switch says (for logs and restart
// files).
#pragma once

#include <cstdint>

#include "common/files/file_api.h"

namespace qx {

// Opens an existing host file with `access` O_RDONLY or O_RDWR, close-on-exec, without
// following a final symbolic link (ELOOP) and without waiting: a FIFO or device is
// opened non-blocking, seen by fstat and closed again. Anything but a regular file is
// answered kFileNotRegular. 0 with the descriptor in *fd (-1 on failure), or the code.
int stdfs_open_regular(const char* path, int access, int32_t* fd);
// Renames only when the new name does not exist (17 when it does). Where the file
// system refuses the no-replace flag, an existence test guards the rename.
int stdfs_rename_noreplace(QxfsMount* mount, const char* old_path, const char* new_path);
// Creates a new empty file 0600 with O_CREAT | O_EXCL | O_NOFOLLOW (17 when the
// name exists); neither mode nor owner comes from the folder.
int stdfs_create_exclusive(QxfsMount* mount, const char* path);
// fdatasync of the descriptor, regardless of quib_set_flushing.
int stdfs_force_flush(int32_t handle);

}  // namespace qx
