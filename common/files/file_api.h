// Records of the portable file API shared by the switch and its drivers. Its fixed
// codes (kFileNotFound, kFileEndOfFile, ...) are among the named codes of codes.h.
//
// A driver is a table of 34 operations in a fixed slot order; `iofuncs` holds driver 0
// (host files, through the file driver seam of file_driver.point) and driver 1
// (containers). Paths are "/"-separated host paths of at most
// 1023 bytes. Positions and sizes are 64-bit inside the process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/base/result_code.h"

namespace qx {

inline constexpr size_t kMaxPath = 1024;  // path buffers; paths hold at most 1023 bytes

// Handle of the switch: (cell << 16) | mount index; index 1024 is the host file system.
using FileHandle = int32_t;
inline constexpr int kHostMountIndex = 1024;

// Driver kinds of a mount entry and of a scan.
inline constexpr int kDriverHost = 0;
inline constexpr int kDriverContainer = 1;
inline constexpr int kDriverFree = 2;

// The container driver's record of a mounted container; null for host files.
struct QxfsMount;

// A directory listing owned by the caller.
struct DirectoryScan {
    int32_t count = 0;       // entries, "." and ".." not counted
    void* cursor = nullptr;  // host: the DIR stream; container: the entry list
    char* path = nullptr;    // host: the scanned directory with a trailing "/"
    int32_t next = -1;       // container: index of the next entry, -1 after close
    uint8_t reserved[8] = {};
    uint8_t driver = 0;       // chosen by quib_scan_dir from the mount entry
    uint8_t stamp_flags = 0;  // 1 creation time, 2 modification time, 4 permission text of each entry
    uint32_t created = 0;     // of the last entry returned (seconds)
    uint32_t modified = 0;    // of the last entry returned (seconds)
    char permission[10] = {};  // of the last entry returned: "rwxr-x---", empty when unknown
};

// Properties of a file: 24 words; word 0 holds the request bits on entry and the
// answered bits on return.
struct FileProperties {
    uint32_t word[24];
};

// The 34 operations of a driver, in slot order.
struct FileSystemDriver {
    int (*open_ro)(QxfsMount* mount, int32_t* handle, const char* path);           // 0
    int (*open_rw)(QxfsMount* mount, int32_t* handle, const char* path);           // 1
    int (*open_resource_ro)(QxfsMount* mount, int32_t* handle, const char* path);  // 2
    int (*open_resource_rw)(QxfsMount* mount, int32_t* handle, const char* path);  // 3
    int64_t (*read)(int32_t handle, void* buffer, int64_t maximum, int64_t minimum,
                    int* code);                                                           // 4
    int (*write)(int32_t handle, const void* buffer, int64_t size);                       // 5
    int (*seek)(int32_t handle, int64_t position);                                        // 6
    int (*seek_eof)(int32_t handle);                                                      // 7
    int (*set_eof)(int32_t handle, int64_t size);                                         // 8
    int64_t (*eof)(int32_t handle, int* code);                                            // 9
    int (*close)(int32_t handle);                                                         // 10
    int (*flush)(int32_t handle);                                                         // 11
    int (*grow)(int32_t handle, int64_t size, int fill);                                  // 12
    int (*lock)(int32_t handle, int mode);                                                // 13
    int (*scan_dir)(QxfsMount* mount, const char* path, DirectoryScan* scan, int flags);  // 14
    int (*scan_reset)(DirectoryScan* scan);                                               // 15
    void (*scan_close)(DirectoryScan* scan);                                              // 16
    int (*scan_next)(DirectoryScan* scan, int* is_file, char* name, size_t size,
                     int* code);                                                  // 17
    int (*access_ro)(QxfsMount* mount, const char* path);                         // 18
    int (*access_rw)(QxfsMount* mount, const char* path);                         // 19
    int (*exists)(QxfsMount* mount, const char* path);                            // 20
    int (*readonly)(QxfsMount* mount, const char* path);                          // 21
    int (*is_path)(QxfsMount* mount, const char* path, int* code);                // 22
    int (*create)(QxfsMount* mount, const char* path, int argument);              // 23
    int (*remove)(QxfsMount* mount, const char* path);                            // 24 delete
    int (*rename)(QxfsMount* mount, const char* old_path, const char* new_path);  // 25
    int (*get_prop)(QxfsMount* mount, const char* path, FileProperties* props);   // 26
    int (*set_prop)(QxfsMount* mount, const char* path, FileProperties* props);   // 27
    uint32_t (*stamp)(QxfsMount* mount, const char* path, int* code);             // 28
    uint32_t (*created)(QxfsMount* mount, const char* path, int* code);           // 29
    int (*mkdir)(QxfsMount* mount, const char* path);                             // 30
    int (*rmdir)(QxfsMount* mount, const char* path);                             // 31
    int (*resolve_path)(QxfsMount* mount, const char* path, int argument);        // 32
    // Makes the folder's entries (creates, renames, deletes) durable.
    int (*sync_folder)(QxfsMount* mount, const char* path);                       // 33
};

// Driver 0 (host files: the calling functions of the file driver seam) and driver 1
// (containers).
extern const FileSystemDriver iofuncs[2];

}  // namespace qx
