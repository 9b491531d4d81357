// The file-system switch: the portable file API (`quib_*`). Each path is resolved
// against the mount table of containers and handed to the driver that holds it; each
// FileHandle names a cell of a mount entry's handle table.
//
// Invariants:
// 1. A FileHandle is (cell << 16) | mount index; the index 1024 is the host file system.
//    A cell above 0xFFFF or a 1025th mount entry cannot be encoded and is refused.
// 2. A free cell holds -1; a handle table exists only while its entry has open files.
// 3. With no entry in the mount table, paths reach the host driver unchanged.
// 4. Mount paths are absolute, normalised and end in "/"; the first entry (lowest
//    index) whose mount path prefixes a path holds it.
// 5. Paths of 1024 bytes or more never reach a driver: calls that return a code give
//    kPathTooLong (quib_stamp and quib_created in *code); quib_exists, quib_readonly
//    and quib_is_path return 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/files/container_slot.h"
#include "common/files/file_api.h"

namespace qx {

// One entry of the mount table.
struct MountEntry {
    int32_t kind;       // kDriverHost, kDriverContainer or kDriverFree
    uint32_t capacity;  // cells of the handle table
    int32_t* handles;   // driver handles, -1 free
    int32_t in_use;     // cells in use
    QxfsMount* mount;   // the container driver's mount record
    char container_path[kMaxPath];
    char mount_path[kMaxPath];  // absolute, normalised, ends in "/"
};

extern MountEntry* envrec_list;
extern int32_t envrec_list_size;

// Resolves path (a buffer of kMaxPath bytes) in place to the path within its file
// system; returns the mount index (1024 for the host file system).
int get_qxfs_index(char* path);

// Path operations.
int quib_open_ro(FileHandle* handle, const char* path);
int quib_open_rw(FileHandle* handle, const char* path);
int quib_open_resource_ro(FileHandle* handle, const char* path);
int quib_open_resource_rw(FileHandle* handle, const char* path);
int quib_access_ro(const char* path);
int quib_access_rw(const char* path);
int quib_exists(const char* path);
int quib_readonly(const char* path);
int quib_is_path(const char* path, int* code);
int quib_create(const char* path, int argument);
int quib_delete(const char* path);
int quib_rename(const char* old_path, const char* new_path);
int quib_get_prop(const char* path, FileProperties* props);
int quib_set_prop(const char* path, FileProperties* props);
uint32_t quib_stamp(const char* path, int* code);
uint32_t quib_created(const char* path, int* code);
int quib_mkdir(const char* path);
int quib_rmdir(const char* path);
int quib_resolve_path(const char* path, int argument);
int quib_scan_dir(const char* path, DirectoryScan* scan, int flags);
// Makes the entries of the folder durable (fsync of the host folder, or of the
// container file that holds it).
int quib_sync_folder(const char* path);

// Handle operations; a stale or invalid handle gives -16001.
int64_t quib_read(FileHandle handle, void* buffer, int64_t maximum, int64_t minimum, int* code);
int quib_write(FileHandle handle, const void* buffer, int64_t size);
int quib_seek(FileHandle handle, int64_t position);
int quib_seek_eof(FileHandle handle);
int quib_set_eof(FileHandle handle, int64_t size);
int64_t quib_eof(FileHandle handle, int* code);
// The driver's code; the cell is freed whatever it answered.
int quib_close(FileHandle handle);
int quib_flush(FileHandle handle);
int quib_grow(FileHandle handle, int64_t size, int fill);
int quib_lock(FileHandle handle, int mode);

// Scan operations, by the driver recorded in the scan. quib_scan_next appends the
// entry's name to the text already in the buffer; 1 while entries remain.
int quib_scan_next(DirectoryScan* scan, int* is_file, char* name, size_t size, int* code);
int quib_scan_reset(DirectoryScan* scan);
void quib_scan_close(DirectoryScan* scan);

// The switch's current directory: the host's working folder until quib_set_cwd
// names another (one inside a container is only recorded; the process stays).
int quib_cwd(char* buffer, size_t size);
int quib_set_cwd(const char* path);
// Forgets the recorded directory, so that the next quib_cwd takes the host's working
// folder again; for code that changed the working folder behind the switch.
void quib_reset_cwd();

// Mounting containers.
int mount_file_system(const char* container_path, const char* mount_path, int read_only);
int unmount_file_system(const char* path);
void unmount(int index);
void unmount_all();

struct AutoMountRecord {
    const char* path;  // null ends the table
    const char* mount_path;
    int read_only;
    int recursive;
};
// One code per record into results; 1 when every record succeeded, else 0.
int auto_mount(const AutoMountRecord* table, int* results);
// Mounts every unlocked container below a host folder at its own path.
int recursive_mount(const char* directory, int read_only);

struct FileSystemInfo {
    char container_path[kMaxPath];
    char mount_path[kMaxPath];
    QxfsInfo info;
};
// Fills at most maximum records; returns the number of container entries.
int file_system_info(FileSystemInfo* records, int maximum);
// Whether a host path is, or lies inside, a container; length of the container part.
int get_file_system_info(const char* path, uint8_t* is_container, int32_t* length);
void activate_gen_script();

}  // namespace qx
