// The switch's entry to the container file system: driver 1 of `iofuncs` and the four
// mount services below. Only the switch uses them.
#pragma once

#include <cstdint>

#include "common/files/file_api.h"

namespace qx {

// Facts of a mounted container.
struct QxfsInfo {
    uint32_t version;
    uint32_t read_only;
    uint32_t unit;
    int64_t host_size;
    int64_t bytes_in_use;
    int64_t free_total;
    uint32_t free_count;
    int64_t free_largest;
    uint32_t slots;
    uint32_t files;
};

// 1 when the file at path is a container; either out pointer may be null.
int test_qxfs_file_system(const char* path, int* opened_read_only, int* locked);
// Mounts the container, or adds a reference to its existing mount; 0 or a code.
int mount_qxfs_file_system(const char* path, int read_only, QxfsMount** mount);
// Drops one reference of a mount.
void unmount_qxfs_file_system(QxfsMount* mount);
// Fills the facts of a mounted container.
void get_qxfs_info(QxfsMount* mount, QxfsInfo* info);

}  // namespace qx
