// The host-file driver: driver 0 of the file API, carried out with POSIX calls.
//
// Rules:
// 1. Every descriptor the driver opens is close-on-exec: an inherited one would keep a
//    lock alive in a launched program after the server ends.
// 2. New files are created 0600 and folders 0700 without following a symbolic link; no
//    mode is ever copied. As root the new name takes its folder's owner and group.
// 3. Locks are whole-file open-file-description locks kept by host_locks.h, so any
//    descriptor may lock and closing one descriptor ends only its own holding.
// 4. A write either writes every byte or fails.
// 5. Codes are host errno values (positive), or the fixed codes of file_api.h.
// 6. An open takes only a regular file, without following a final symbolic link, and
//    never waits on a FIFO or device (kFileNotRegular).
// 7. In test builds a write fails with ENOSPC, writing nothing, while the file named by
//    QX_WRITE_FAULT exists (a full disk on demand for tests of the whole server); when
//    that file holds a text, only writes to files whose paths contain it fail.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/files/file_api.h"

namespace qx {

// Open host files and directory scans of this driver.
extern int32_t stdfs_files_in_use;

// Test builds only: the environment variable naming a file while whose existence every
// write fails with ENOSPC.
inline constexpr const char* kWriteFaultVariable = "QX_WRITE_FAULT";

// Physical flushing (fsync) is on at start; 0 turns it off process-wide.
void quib_set_flushing(int flag);
int quib_get_flushing();

// Driver slots (the mount argument is ignored).
int stdfs_open_ro(QxfsMount* mount, int32_t* handle, const char* path);
int stdfs_open_rw(QxfsMount* mount, int32_t* handle, const char* path);
int stdfs_open_resource_ro(QxfsMount* mount, int32_t* handle, const char* path);
int stdfs_open_resource_rw(QxfsMount* mount, int32_t* handle, const char* path);
// One read of up to maximum bytes; fewer than minimum gives 0 with 29 (or the errno).
int64_t stdfs_read(int32_t handle, void* buffer, int64_t maximum, int64_t minimum, int* code);
int stdfs_write(int32_t handle, const void* buffer, int64_t size);
int stdfs_seek(int32_t handle, int64_t position);
int stdfs_seek_eof(int32_t handle);
int stdfs_set_eof(int32_t handle, int64_t size);
int64_t stdfs_eof(int32_t handle, int* code);
int stdfs_close(int32_t handle);
int stdfs_flush(int32_t handle);
// Extends the file to at least size bytes with one zero byte at size - 1; never shortens.
int stdfs_grow(int32_t handle, int64_t size, int fill);
// Mode 0 locks the whole file (waiting for another process), mode 1 unlocks; else -1.
int stdfs_lock(int32_t handle, int mode);
int stdfs_scan_dir(QxfsMount* mount, const char* path, DirectoryScan* scan, int flags);
int stdfs_scan_reset(DirectoryScan* scan);
void stdfs_scan_close(DirectoryScan* scan);
int stdfs_scan_next(DirectoryScan* scan, int* is_file, char* name, size_t size, int* code);
int stdfs_access_ro(QxfsMount* mount, const char* path);
int stdfs_access_rw(QxfsMount* mount, const char* path);
int stdfs_exists(QxfsMount* mount, const char* path);
int stdfs_readonly(QxfsMount* mount, const char* path);
int stdfs_is_path(QxfsMount* mount, const char* path, int* code);
// Creates the file or empties an existing one.
int stdfs_create(QxfsMount* mount, const char* path, int argument);
int stdfs_delete(QxfsMount* mount, const char* path);
int stdfs_rename(QxfsMount* mount, const char* old_path, const char* new_path);
int stdfs_get_prop(QxfsMount* mount, const char* path, FileProperties* props);
int stdfs_set_prop(QxfsMount* mount, const char* path, FileProperties* props);
uint32_t stdfs_stamp(QxfsMount* mount, const char* path, int* code);
uint32_t stdfs_created(QxfsMount* mount, const char* path, int* code);
int stdfs_mkdir(QxfsMount* mount, const char* path);
int stdfs_rmdir(QxfsMount* mount, const char* path);
int stdfs_resolve_path(QxfsMount* mount, const char* path, int argument);
// fsync of the folder (opened read-only as a folder), whatever the process-wide
// switch says: entries of log, restart and set files must reach the disk. 0 or errno.
int stdfs_sync_folder(QxfsMount* mount, const char* path);

// Creates a new file that must not exist yet (17 when it does); for the device manager.
int stdfs_create_new(QxfsMount* mount, const char* path);

// The process's current directory, cached after the first call; at most size - 1 bytes.
int stdfs_cwd(QxfsMount* mount, char* buffer, size_t size);
// Empties the cache and changes the process's current directory.
int stdfs_set_cwd(QxfsMount* mount, const char* path);
// 1 when another process holds a lock on the file; 0 when nobody or this process does.
int stdfs_is_locked(int32_t handle);
// Host files have no attributes: the byte is 0, the result 0.
int stdfs_get_attributes(QxfsMount* mount, const char* path, uint8_t* attributes);

}  // namespace qx
