// Directories of a container and the path operations of the container driver.
//
// A directory is a container file of 512-byte pages of entries. Its names are cached
// in memory (DirectoryCache) from its first use until it is removed or the container
// unmounted; every change is written to the directory file at once, so a cache is
// never dirty.
//
// Invariants:
// 1. Every page starts with a placeholder entry; no entry crosses a page; the record
//    lengths of a page add up to 512.
// 2. A cache holds exactly the named entries of its directory file, "." and ".."
//    included, sorted by name (strcmp), each with the page that holds it; its
//    directories array holds the subset with the directory flag.
// 3. A cache's room array holds, for each page, the largest slack of one of its entries
//    (record length less used size). Adding an entry reads and writes only the first
//    page with room enough, deleting one only the page its record names; neither reads
//    the rest of the directory file.
// 4. Paths have no leading "/", "" is the root (inode 2), one trailing "/" is ignored.
// 5. The root is never removed or renamed (16), and a directory never moves into its
//    own subtree (22).
// 6. A walk of the tree never enters a directory it is inside: removal keeps the
//    directories from the root down to where it works, the subtree check of a rename
//    detects parents that loop, and unloading takes each cache out of the table before
//    it looks at its subdirectories. An entry or parent that leads back is damage and
//    answers -16000; a name longer than 64 bytes in a directory file is damage too.
// 7. Every cache, record and buffer comes from server memory; a shortage answers -10112
//    before the directory file changes, so the cache and the file stay alike.
// 8. A scan keeps (mount, directory inode, next index) and finds the cache again at
//    each call; a cache that is gone ends the scan.
#pragma once

#include <cstdint>

#include "common/files/file_api.h"
#include "common/container/qxfs_mount.h"

namespace qx {

struct DirRecord {
    uint32_t inode;
    uint32_t page;  // page of the directory file that holds the entry (3)
    uint8_t is_dir;
    char name[kQxfsMaxName + 1];
};

struct DirectoryCache {
    SqlVector<DirRecord> all;   // every named entry, sorted by name
    SqlVector<DirRecord> dirs;  // the directory entries, sorted by name
    SqlVector<uint16_t> room;   // per page, the largest slack of an entry (3)
    size_t last_all = 0;        // entry found last in each array
    size_t last_dir = 0;
    DirectoryCache* next_unload = nullptr;  // caches taken out of the table, to release (6)
};

// Cache of a directory, loaded on first use; null with the code when it cannot be
// loaded (2 when the directory cannot be found, -16000 or -10112).
DirectoryCache* find_dir(QxfsMount* m, uint32_t inode, int* code);
int load_dir(QxfsMount* m, uint32_t inode);
void unload_dir(QxfsMount* m, uint32_t inode);
// Looks a name up in one directory. 0 with the inode (and flag), or 2.
int find_name(QxfsMount* m, uint32_t dir, const char* name, int directories_only, uint32_t* inode,
              uint8_t* is_dir = nullptr);
// The cached record that names an inode, or null with 2.
const DirRecord* get_dir_rec(QxfsMount* m, uint32_t dir, uint32_t inode, int* code);
int add_file_to_dir(QxfsMount* m, int32_t dir_handle, uint32_t dir, const char* name, int is_dir,
                    uint32_t inode);
int delete_file_from_dir(QxfsMount* m, int32_t dir_handle, uint32_t dir, const char* name);

int load_root(QxfsMount* m);
void unload_root(QxfsMount* m);
int create_root(QxfsMount* m);
// Releases every cache of the mount.
void unload_all_dirs(QxfsMount* m);

// Driver slots 0 to 3 and 14 to 32.
int qxfs_open_ro(QxfsMount* m, int32_t* handle, const char* path);
int qxfs_open_rw(QxfsMount* m, int32_t* handle, const char* path);
int qxfs_open_resource_ro(QxfsMount* m, int32_t* handle, const char* path);
int qxfs_open_resource_rw(QxfsMount* m, int32_t* handle, const char* path);
int qxfs_scan_dir(QxfsMount* m, const char* path, DirectoryScan* scan, int flags);
int qxfs_scan_reset(DirectoryScan* scan);
void qxfs_scan_close(DirectoryScan* scan);
int qxfs_scan_next(DirectoryScan* scan, int* is_file, char* name, size_t size, int* code);
int qxfs_access_ro(QxfsMount* m, const char* path);
int qxfs_access_rw(QxfsMount* m, const char* path);
int qxfs_exists(QxfsMount* m, const char* path);
int qxfs_readonly(QxfsMount* m, const char* path);
int qxfs_is_path(QxfsMount* m, const char* path, int* code);
int qxfs_create(QxfsMount* m, const char* path, int argument);
int qxfs_delete(QxfsMount* m, const char* path);
int qxfs_rename(QxfsMount* m, const char* old_path, const char* new_path);
int qxfs_get_prop(QxfsMount* m, const char* path, FileProperties* props);
int qxfs_set_prop(QxfsMount* m, const char* path, FileProperties* props);
uint32_t qxfs_stamp(QxfsMount* m, const char* path, int* code);
uint32_t qxfs_created(QxfsMount* m, const char* path, int* code);
int qxfs_mkdir(QxfsMount* m, const char* path);
int qxfs_rmdir(QxfsMount* m, const char* path);
int qxfs_resolve_path(QxfsMount* m, const char* path, int argument);

}  // namespace qx
