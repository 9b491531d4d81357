// Reading and writing the data of container files through handles.
//
// Invariants:
// 1. One QxfsOpenFile per open (mount, inode) holds the file's header; every handle of
//    the file reads and changes that one copy, and flush_header writes it. Handles
//    keep only their position, current segment and mode.
// 2. A handle's current segment is trusted only while the file's layout counter is the
//    one it was found under; every change of the segment table raises the counter.
// 3. Bytes that become readable without being written (a gap before a write past the
//    end, slack or new extents exposed by a growth) are zeroed.
// 4. A file deleted while open leaves the (mount, inode) lookup at once; its segments
//    and header extent are freed at its last close, which writes no header.
// 5. Neither a file nor a position inside it reaches 2^32 bytes (28).
#pragma once

#include <cstdint>

#include "common/container/qxfs_inodes.h"
#include "common/container/qxfs_mount.h"

namespace qx {

struct QxfsOpenFile {
    QxfsMount* mount;
    uint32_t inode;
    QxfsHeader header;
    int32_t open_count;
    bool deleted;
    uint32_t layout;  // raised at every change of the segment table (2)
};

inline constexpr int kQxfsReadMode = 1;
inline constexpr int kQxfsWriteMode = 2;

// Opens an inode with mode 1 (read) or 2 (read and write). 0 or a code.
int qxfs_io_open(QxfsMount* m, uint32_t inode, int mode, int32_t* handle);
// The open record of an inode that is not deleted, or null.
QxfsOpenFile* qxfs_find_open_file(QxfsMount* m, uint32_t inode);
// Marks an open inode deleted (4); false when it is not open.
bool qxfs_defer_delete(QxfsMount* m, uint32_t inode);
// Writes the shared header from offset 20 to the end of its table. 0 or a code.
int flush_header(QxfsOpenFile* f);
// Closes every handle of a mount (at its last unmount).
void qxfs_close_mount_handles(QxfsMount* m);
// The open record behind a handle, or null.
QxfsOpenFile* qxfs_handle_file(int32_t handle);

// Driver slots 4 to 13.
int64_t qxfs_read(int32_t handle, void* buffer, int64_t maximum, int64_t minimum, int* code);
int qxfs_write(int32_t handle, const void* buffer, int64_t size);
int qxfs_seek(int32_t handle, int64_t position);
int qxfs_seek_eof(int32_t handle);
int qxfs_set_eof(int32_t handle, int64_t size);
int64_t qxfs_eof(int32_t handle, int* code);
int qxfs_close(int32_t handle);
int qxfs_flush(int32_t handle);
int qxfs_grow(int32_t handle, int64_t size, int fill);
int qxfs_lock(int32_t handle, int mode);

}  // namespace qx
