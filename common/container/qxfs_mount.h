// Mounting qxfs containers: creation, recognition, the mount list and the driver's
// record of a mounted container.
//
// Invariants:
// 1. A mounted container's host file holds this process's whole-file lock (shared for a
//    read-only mount, exclusive otherwise) for as long as the mount lasts; opening and
//    closing other descriptors of the file (the container test) never drops it.
// 2. One QxfsMount per container and process: the mount list matches a record by its
//    normalised path and by (st_dev, st_ino), before the container test runs.
// 3. Nothing read from the file is trusted: N, U, every inode slot, header extent and
//    segment is checked before use; a failed check ends the mount with -16000.
// 4. The free list lives only in memory and is rebuilt from the file headers at every
//    mount; the stored copy and the clean byte are written and never read.
#pragma once

#include <cstdint>
#include <vector>

#include "common/base/byte_order.h"
#include "common/files/container_slot.h"
#include "common/files/file_api.h"
#include "common/container/qxfs_allocator.h"
#include "common/container/qxfs_format.h"

namespace qx {

struct QxfsExtent {
    uint32_t offset;
    uint32_t length;
};

struct DirectoryCache;
struct QxfsOpenFile;

struct QxfsLoadedDir {
    uint32_t inode;
    DirectoryCache* cache;
};

// The driver's record of a mounted container (in memory only).
struct QxfsMount {
    int32_t fd = -1;             // host file descriptor
    int64_t host_position = -1;  // host file position after the last transfer; -1 unknown
    bool header_dirty = false;   // header and inode table must be written back
    bool sync_needed = false;    // data written since the last fsync
    bool read_only = false;
    SqlVector<uint8_t> header;            // container header and inode table, 88 + 4N bytes
    SqlVector<QxfsLoadedDir> dirs;        // loaded directories, sorted by inode
    SqlVector<QxfsExtent> free_list;      // free extents sorted by offset
    uint8_t leak = 0;                     // an extent could not be recorded as free
    int64_t host_size = 0;                // size of the host file
    SqlVector<QxfsOpenFile*> open_files;  // shared header records of open inodes
};

// Header and inode-table fields of a mount.
inline uint32_t qxfs_inodes(const QxfsMount* m) {
    return load_le32(m->header.data() + kQxfsInodesAt);
}
inline uint32_t qxfs_unit(const QxfsMount* m) {
    return load_le32(m->header.data() + kQxfsUnitAt);
}
inline int64_t qxfs_data_start(const QxfsMount* m) {
    return qxfs_data_start(qxfs_inodes(m));
}
inline uint32_t qxfs_slot(const QxfsMount* m, uint32_t inode) {
    return load_le32(m->header.data() + qxfs_inode_at(inode));
}
inline void qxfs_set_slot(QxfsMount* m, uint32_t inode, uint32_t value) {
    store_le32(m->header.data() + qxfs_inode_at(inode), value);
    m->header_dirty = true;
}
inline uint32_t qxfs_in_use(const QxfsMount* m) {
    return load_le32(m->header.data() + kQxfsInUseAt);
}
void qxfs_add_in_use(QxfsMount* m, int64_t delta);

// Creates a container file (0 for N, U and the initial size take the defaults, 0 for
// the limit means none). 0 or a code; a failure after the file was made deletes it.
// test_qxfs_file_system, mount_qxfs_file_system, unmount_qxfs_file_system and
// get_qxfs_info are declared with the switch's container slot.
int create_qxfs_file_system(const char* path, uint32_t inodes, uint32_t limit,
                            uint32_t initial_size, uint32_t unit);
// Deletes the container file; the caller has unmounted it.
int delete_qxfs_file_system(const char* path);

// The mount list's reference count of a mount; 0 when it is not in the list.
int qxfs_mount_references(const QxfsMount* mount);

}  // namespace qx
